// HDMI listener: the payload rules message by message, and the thread against
// a played HDMI bridge driver.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "monitor/hdmi_in.h"
#include "monitor/monitor.h"
#include "core/orvdsp_export.h"
#include "monitor/netlink_sender.h"
#include "orvhost/netlink.h"
#include "testing/dsp_state.h"
#include "testing/host_root.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using orvhost::qelvo::commands;
namespace netlink = orvhost::netlink;

constexpr auto kWait = 10s;
const std::string kWaiting = "hdmi_in receiving messages from lt9611....";

// A datagram as the bridge sends it: the header (zeros: it is not looked at)
// and the payload.
std::string msg(const std::string &payload) { return std::string(16, '\0') + payload; }

// Exactly `bytes`, on the heap, so that a read past them shows under ASan.
void handle(const std::string &bytes) {
    std::unique_ptr<char[]> copy(new char[bytes.size()]);
    memcpy(copy.get(), bytes.data(), bytes.size());
    hdmi_handle_message(copy.get(), bytes.size());
}

class Hdmi : public ::testing::Test {
protected:
    void SetUp() override { orvdsp_test::reset_library_state(); }
    void TearDown() override { orvhost::logcapture::end(); }
    orvdsp_test::HostRoot root_;
};

TEST_F(Hdmi, PayloadRulesAndStatus) {
    struct Case {
        const char *name;
        int hp_jack, hdmi_jack, hdmistatus;  // before
        std::vector<std::string> datagrams;
        int hdmi_jack_after, hdmistatus_after;
        std::vector<std::string> sent;
    } cases[] = {
            {"on, headphone out", 0, 0, 0, {msg("on")}, 1, 1, {"hdmistatus 1"}},
            {"on, headphone in", 1, 0, 0, {msg("on")}, 1, 0, {}},
            {"off, headphone out", 0, 1, 1, {msg("off")}, 0, 0, {"hdmistatus 0"}},
            {"off, headphone in", 1, 1, 0, {msg("off")}, 0, 0, {}},
            {"two on in a row", 0, 0, 0, {msg("on"), msg("on")}, 1, 1, {"hdmistatus 1"}},
            {"off then on", 0, 1, 1, {msg("off"), msg("on")}, 1, 1,
             {"hdmistatus 0", "hdmistatus 1"}},
            {"on with trailing bytes", 0, 0, 0, {msg("onwards\n")}, 1, 1, {"hdmistatus 1"}},
            {"on with its NUL", 0, 0, 0, {msg(std::string("on\0", 3))}, 1, 1, {"hdmistatus 1"}},
            {"of and another byte", 0, 1, 1, {msg("ofX")}, 1, 1, {}},
            {"of alone", 0, 1, 1, {msg("of")}, 1, 1, {}},
            {"o alone", 0, 0, 0, {msg("o")}, 0, 0, {}},
            {"case matters", 0, 0, 0, {msg("ON")}, 0, 0, {}},
            {"empty payload still derives the first status", 0, 0, -1, {msg("")}, 0, 0,
             {"hdmistatus 0"}},
            {"shorter than the header", 0, 0, -1, {std::string("on")}, 0, 0, {"hdmistatus 0"}},
            // The headphone was pulled on another thread: the next message of
            // any kind passes it on.
            {"headphone change seen on any message", 0, 1, 0, {msg("??")}, 1, 1, {"hdmistatus 1"}},
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        hp_jack = c.hp_jack;
        hdmi_jack = c.hdmi_jack;
        hdmistatus = c.hdmistatus;
        for (const std::string &d : c.datagrams) handle(d);
        EXPECT_EQ(hdmi_jack, c.hdmi_jack_after) << c.name;
        EXPECT_EQ(hdmistatus, c.hdmistatus_after) << c.name;
        EXPECT_EQ(hp_jack, c.hp_jack) << c.name;  // only read here
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << c.name;
    }
}

size_t open_fds() {
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

sockaddr_nl hdmi_address() {
    sockaddr_nl addr = {};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = kHdmiPortId;
    return addr;
}

TEST_F(Hdmi, SocketThatCannotBeBoundIsClosed) {
    int holder = netlink::open_endpoint(kHdmiNetlinkProtocol, kHdmiPortId);
    ASSERT_GE(holder, 0);
    const size_t before = open_fds();
    EXPECT_EQ(open_netlink_socket_hdmi(hdmi_address()), -1);
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(orvdsp_test::dsp_lines("bind socket failed").size(), 1u);
    close(holder);
    int fd = open_netlink_socket_hdmi(hdmi_address());
    EXPECT_GE(fd, 0);
    close(fd);
}

// The thread ends itself when it has no socket; nothing else of the library stops.
TEST_F(Hdmi, ListenerEndsWithoutItsSocket) {
    const struct {
        const char *name;
        bool driver_loaded;
        const char *failure;
    } cases[] = {{"driver not loaded", false, "create socket failed"},
                 {"port taken", true, "bind socket failed"}};
    for (const auto &c : cases) {
        orvdsp_test::HostRoot fresh;
        orvdsp_test::reset_library_state();
        netlink::set_available(kHdmiNetlinkProtocol, c.driver_loaded);
        int holder = netlink::open_endpoint(kHdmiNetlinkProtocol, kHdmiPortId);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, hdmi_in, dsp_status_arg(7)), 0);
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 10;
        void *result = &deadline;
        ASSERT_EQ(pthread_timedjoin_np(thread, &result, &deadline), 0) << c.name;
        EXPECT_EQ(result, nullptr) << c.name;
        netlink::set_available(kHdmiNetlinkProtocol, true);
        if (holder >= 0) close(holder);

        std::vector<std::string> seen;
        for (const auto &l : orvhost::logcapture::lines()) {
            if (l.tag != "orv_dsp") continue;
            seen.push_back(l.msg);
            if (l.msg != "Entry hdmi netlink thread ret 7") {
                EXPECT_EQ(l.prio, 6) << l.msg;
            }
        }
        EXPECT_THAT(seen, ElementsAreArray({std::string("Entry hdmi netlink thread ret 7"),
                                            std::string(c.failure),
                                            std::string("control hdmi: open_netlink_socket failed "
                                                        "netlink_socket_hdmi = -1"),
                                            std::string("control: exit!")}))
                << c.name;
    }
}

bool wait_line(const std::string &exact, size_t n = 1) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t found = 0;
        for (const auto &l : orvhost::logcapture::lines()) {
            found += l.tag == "orv_dsp" && l.msg == exact;
        }
        if (found >= n) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The thread stays for the rest of this process, as on the device.
TEST_F(Hdmi, ListenerFollowsTheBridgeDriver) {
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, hdmi_in, dsp_status_arg(0)), 0);
    pthread_detach(thread);
    ASSERT_TRUE(wait_line("Entry hdmi netlink thread ret 0"));
    // Nothing received yet: the payload part of the line is empty.
    ASSERT_TRUE(wait_line(kWaiting));

    int bridge = netlink::open_endpoint(kHdmiNetlinkProtocol, 0);
    ASSERT_GE(bridge, 0);
    auto send = [&](const std::string &bytes) {
        ASSERT_EQ(netlink::send_to(bridge, kHdmiNetlinkProtocol, kHdmiPortId, bytes.data(),
                                   bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    };

    send(msg("on"));
    ASSERT_TRUE(orvhost::qelvo::wait_for("hdmistatus 1", 1, kWait));
    ASSERT_TRUE(wait_line(kWaiting + "on"));
    EXPECT_EQ(orv_load(hdmi_jack), 1);

    // An empty datagram is a failed receive; the loop goes on.
    send("");
    ASSERT_TRUE(wait_line("hdmi_in: revice failed"));
    ASSERT_TRUE(wait_line(kWaiting, 2));

    // Longer than the buffer and unterminated: cut to 144 bytes, and the line
    // shows those 128 payload bytes and nothing past them.
    send(msg(std::string(200, 'x')));
    ASSERT_TRUE(wait_line(kWaiting + std::string(128, 'x')));

    send(msg("off"));
    ASSERT_TRUE(orvhost::qelvo::wait_for("hdmistatus 0", 1, kWait));
    EXPECT_EQ(orv_load(hdmi_jack), 0);
    EXPECT_THAT(commands(), ElementsAreArray({"hdmistatus 1", "hdmistatus 0"}));

    // Another process on the device can send to port 150 too; it is not the
    // bridge. Its datagrams change nothing and do not flood the log.
    int rogue = socket(AF_NETLINK, SOCK_RAW, kHdmiNetlinkProtocol);
    ASSERT_GE(rogue, 0);
    sockaddr_nl to = hdmi_address();
    const std::string on = msg("on");
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(sendto(rogue, on.data(), on.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
                  static_cast<ssize_t>(on.size()));
    }
    // The bridge's word after them is still heard.
    send(msg("offline"));
    ASSERT_TRUE(wait_line(kWaiting + "offline"));
    EXPECT_EQ(orv_load(hdmi_jack), 0);
    EXPECT_THAT(commands(), ElementsAreArray({"hdmistatus 1", "hdmistatus 0"}));
    const auto drops = orvdsp_test::dsp_lines("hdmi_in: dropped ");
    ASSERT_GE(drops.size(), 1u);
    EXPECT_LT(drops.size(), 50u);
    EXPECT_EQ(drops[0].msg, "hdmi_in: dropped 1 netlink message(s) not from the kernel, last from port " +
                                    std::to_string(getpid()));
    EXPECT_EQ(drops[0].prio, 5);
    close(rogue);
    close(bridge);
}

// The first drop is logged at once, then one line a second at most, with the
// count since the line before.
TEST(KernelSender, OnlyPortZeroIsTheKernelAndDropsAreRateLimited) {
    orvdsp_test::reset_library_state();
    auto from = [](uint32_t port, sa_family_t family = AF_NETLINK) {
        sockaddr_nl a = {};
        a.nl_family = family;
        a.nl_pid = port;
        return a;
    };
    KernelSenderCheck check("orv_dsp", "test");
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    EXPECT_TRUE(check.accept(from(0), sizeof(sockaddr_nl), t0));
    EXPECT_FALSE(check.accept(from(0), 0, t0));  // no address: nobody vouches for it
    EXPECT_FALSE(check.accept(from(0, AF_UNIX), sizeof(sockaddr_nl), t0));
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(check.accept(from(150), sizeof(sockaddr_nl), t0 + 900ms));
    EXPECT_FALSE(check.accept(from(4242), sizeof(sockaddr_nl), t0 + 1s));
    EXPECT_TRUE(check.accept(from(0), sizeof(sockaddr_nl), t0 + 1s));
    EXPECT_FALSE(check.accept(from(7), sizeof(sockaddr_nl), t0 + 1500ms));
    std::vector<std::string> seen;
    for (const auto &l : orvdsp_test::dsp_lines("test: dropped ")) seen.push_back(l.msg);
    EXPECT_THAT(seen, ElementsAreArray({
                              "test: dropped 1 netlink message(s) not from the kernel, last from port 0",
                              "test: dropped 12 netlink message(s) not from the kernel, last from port 4242",
                      }));
}

}  // namespace
