// The DSP driver channel with its receiver thread, against a played DSP
// control driver. One receiver per process, as on the device: it first finds
// no driver, then a port in use, then opens; every test here uses the open link.
#include <cutils/properties.h>
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hostlink/vorthclient.h"
#include "monitor/dsp_netlink.h"
#include "monitor/monitor.h"
#include "orvhost/netlink.h"
#include "testing/dsp_netlink_messages.h"
#include "testing/dsp_state.h"
#include "testing/host_root.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using orvdsp_test::as_message;
using orvdsp_test::channel_lines;
using orvdsp_test::device_field;
using orvdsp_test::dsp_message;
using orvdsp_test::padded_device;
using orvhost::logcapture::Line;
using orvhost::qelvo::commands;
namespace netlink = orvhost::netlink;

// kWait and kWaitMs are one ten-second bound, given in the two forms that logcapture::wait_for and
// recv_from take.
constexpr auto kWait = 10s;
constexpr int kWaitMs = 10000;
// This is passed to the receiver as ORV_DSP_NETLINK_RETRY_MS so its failed attempts repeat
// quickly. The first test checks that at least this long passed between them.
constexpr unsigned kRetryMs = 20;

class DspChannel : public ::testing::Test {
protected:
    // The whole opening sequence runs once for the suite, because the one receiver thread lives
    // for the rest of the process. It goes: no driver (two failures), then the port held by
    // another endpoint (bind failure, third failure), then the driver's endpoint at port 0 (the
    // link opens).
    static void SetUpTestSuite() {
        root_ = new orvdsp_test::HostRoot();
        // This is set before the thread starts, so the receiver sees it on its first retry.
        setenv("ORV_DSP_NETLINK_RETRY_MS", std::to_string(kRetryMs).c_str(), 1);
        // Capture begins before the thread exists, so the opening lines checked by the first test
        // are all recorded.
        orvhost::logcapture::begin();

        // No driver yet.
        netlink::set_available(kDspNetlinkProtocol, false);
        // Timing starts before the thread is created. The interval to the second failure then
        // spans at least one retry wait.
        const auto start = std::chrono::steady_clock::now();
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, dsp_process_netlink, nullptr), 0);
        pthread_detach(thread);
        // Two failure lines mean the first attempt and one retry both found no driver.
        ASSERT_TRUE(wait_failures(2));
        first_retry_ = std::chrono::steady_clock::now() - start;

        // The driver is there, but someone holds our port.
        int holder = netlink::open_endpoint(kDspNetlinkProtocol, kDspPortId);
        ASSERT_GE(holder, 0);
        // The protocol is made available only after port 200 is held, so the next attempt gets a
        // socket but cannot bind it.
        netlink::set_available(kDspNetlinkProtocol, true);
        ASSERT_TRUE(orvhost::logcapture::wait_for("", "welba_dsp:bind socket failed", 1, kWait));
        // The counts given to wait_failures are running totals: the third failure is the bind
        // attempt's.
        ASSERT_TRUE(wait_failures(3));
        // Releasing port 200 lets the next attempt bind.
        close(holder);

        // The driver's endpoint sits at the kernel port id 0, where the receiver sends its echoes
        // and host sets.
        driver_ = netlink::open_endpoint(kDspNetlinkProtocol, kKernelPortId);
        ASSERT_GE(driver_, 0);
        ASSERT_TRUE(orvhost::logcapture::wait_for("", "net id:200,waitting recv...", 1, kWait));
        // The log is copied at the moment the link first reported waiting. The first test then
        // sees exactly the opening, not lines from later tests.
        opening_ = new std::vector<Line>(orvhost::logcapture::lines());
    }
    // The receiver outlives the suite, as it outlives everything on the device;
    // the root and the driver's endpoint stay for it.

    static bool wait_failures(size_t n) {
        // Untagged lines (tag "") are the channel's, since the driver channel logs carry no tag.
        return orvhost::logcapture::wait_for(
                "", "dsp_process_netlink: welba_dsp:open_netlink_socket failed:200,netlink_socket = -1",
                n, kWait);
    }

    void SetUp() override {
        // If the suite setup failed, driver_ stays -1, and every test stops here instead of using
        // a dead endpoint.
        ASSERT_GE(driver_, 0);
        orvdsp_test::reset_library_state();
        orvdsp_test::reset_dsp_netlink();
        char stale[64];
        // A timeout of 0 drains messages left over from the previous test, such as a late echo,
        // without waiting. Otherwise they would be read as this test's first message.
        while (netlink::recv_from(driver_, stale, sizeof(stale), nullptr, 0) >= 0) {
        }
    }
    void TearDown() override { orvdsp_test::reset_dsp_netlink(); }

    // Bytes sent from the driver's endpoint to port 200 arrive as a report from the kernel. A
    // failed ASSERT here returns only from report; the calling test continues.
    static void report(const std::string &bytes) {
        ASSERT_EQ(netlink::send_to(driver_, kDspNetlinkProtocol, kDspPortId, bytes.data(),
                                   bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // One message at the driver: its bytes ("" after the wait).
    static std::string receive(int timeout_ms = kWaitMs) {
        // The buffer is larger than the 40-byte message, so an oversized datagram shows up as a
        // wrong size rather than being cut to 40.
        char buffer[128];
        uint32_t from = 12345;
        ssize_t n = netlink::recv_from(driver_, buffer, sizeof(buffer), &from, timeout_ms);
        // A timeout returns "". Tests pass a short timeout (50 ms) when they expect nothing to
        // arrive.
        if (n < 0) return "";
        EXPECT_EQ(from, static_cast<uint32_t>(kDspPortId));
        return std::string(buffer, static_cast<size_t>(n));
    }

    static orvdsp_test::HostRoot *root_;
    static int driver_;
    static std::vector<Line> *opening_;
    static std::chrono::steady_clock::duration first_retry_;
};

orvdsp_test::HostRoot *DspChannel::root_ = nullptr;
int DspChannel::driver_ = -1;
std::vector<Line> *DspChannel::opening_ = nullptr;
std::chrono::steady_clock::duration DspChannel::first_retry_{};

// An unset key reads as "" because that is the default passed to property_get.
std::string property(const char *key) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "");
    return value;
}

// Header of every message we send: the payload size, our port id, zeros.
void expect_header(const dsp_netlink_msg &m, uint32_t length, const std::string &where) {
    // The length is a parameter because dsp_netlink_send_msg puts its caller's length here. Every
    // other sender uses the 24-byte payload size, not the 40-byte message size.
    EXPECT_EQ(m.header.nlmsg_len, length) << where;
    EXPECT_EQ(m.header.nlmsg_type, 0) << where;
    EXPECT_EQ(m.header.nlmsg_flags, 0) << where;
    EXPECT_EQ(m.header.nlmsg_seq, 0u) << where;
    EXPECT_EQ(m.header.nlmsg_pid, static_cast<uint32_t>(kDspPortId)) << where;
}

// Only the channel's untagged lines are compared. Priorities are Android log levels: 4 info, 6
// error.
TEST_F(DspChannel, OpensOnceTheDriverIsThereRetryingMeanwhile) {
    ASSERT_NE(opening_, nullptr);
    std::vector<std::pair<int, std::string>> seen;
    for (const Line &l : *opening_) {
        if (l.tag.empty()) seen.emplace_back(l.prio, l.msg);
    }
    ASSERT_GE(seen.size(), 8u);
    EXPECT_EQ(seen[0], std::make_pair(6, std::string("dsp_process_netlink:welba_dsp:pthread:200 ")));
    const std::string failed =
            "dsp_process_netlink: welba_dsp:open_netlink_socket failed:200,netlink_socket = -1";
    EXPECT_EQ(seen[1], std::make_pair(6, "welba_dsp:create socket failed -1:" +
                                                 std::to_string(EPROTONOSUPPORT)));
    EXPECT_EQ(seen[2], std::make_pair(6, failed));
    // The last attempts: a socket that cannot be bound, and the one that opens.
    size_t n = seen.size();
    EXPECT_EQ(seen[n - 1], std::make_pair(4, std::string("dsp_process_netlink:welba_dsp:net id:200,waitting recv...")));
    // The descriptor printed in the success line must equal the one in the "socket =" line just
    // before it. That ties both lines to the same attempt.
    const std::string &opened = seen[n - 2].second;
    EXPECT_EQ(seen[n - 2].first, 6);
    const std::string prefix = "dsp_process_netlink:welba_dsp:open_netlink_socket successful:200,netlink_socket = ";
    ASSERT_EQ(opened.rfind(prefix, 0), 0u) << opened;
    const std::string fd = opened.substr(prefix.size());
    EXPECT_EQ(seen[n - 3], std::make_pair(4, "welba_dsp:socket = " + fd));
    EXPECT_EQ(seen[n - 4], std::make_pair(6, failed));
    EXPECT_EQ(seen[n - 5], std::make_pair(6, std::string("welba_dsp:bind socket failed-1")));
    // Only the prefix is checked here, because the bound-to-fail socket's descriptor is closed and
    // need not match the final one.
    EXPECT_EQ(seen[n - 6].second.rfind("welba_dsp:socket = ", 0), 0u);
    // Not at once: the retry waits between attempts.
    EXPECT_GE(first_retry_, std::chrono::milliseconds(kRetryMs));
}

// Each case is a driver report; the default callback applies it and the receiver echoes the value
// it returns. Trace: -768/256 is -3, not positive, so the command is "micvoldb -3". -12800/256 is
// -50, at or below -50, so it becomes -255. 2560/256 is 10, positive, so it gives 9; 9 exceeds the
// stored -255, so "spkmute 0" follows.
TEST_F(DspChannel, ReportsAreAppliedAndEchoed) {
    struct Case {
        const char *device;
        uint8_t type;
        int16_t value;
        int control;
        std::vector<std::string> sent;
    } cases[] = {
            {"MIC", 1, 1, DSP_MIC_MUTE, {"micmute 1"}},
            {"MIC", 2, -768, DSP_MIC_VOLUME, {"micvoldb -3"}},
            {"SPEAKER", 1, 1, DSP_SPK_MUTE, {"spkmute 1"}},
            {"SPEAKER", 2, -50 * 256, DSP_SPK_VOLUME, {"spkvoldb -255"}},
            {"SPEAKER", 2, 2560, DSP_SPK_VOLUME, {"spkvoldb 9", "spkmute 0"}},
    };
    for (const Case &c : cases) {
        std::string where = std::string(c.device) + " " + std::to_string(c.type) + " " +
                            std::to_string(c.value);
        // SetUp runs once per test, not per case, so each case resets the state itself.
        orvdsp_test::reset_library_state();
        orvdsp_test::reset_dsp_netlink();
        report(dsp_message(c.device, c.type, c.value));
        std::string echo = receive();
        ASSERT_EQ(echo.size(), kDspMsgSize) << where;
        dsp_netlink_msg m = as_message(echo);
        expect_header(m, kDspPayloadSize, where);
        EXPECT_EQ(device_field(m), padded_device(c.device)) << where;
        EXPECT_EQ(m.payload.type, c.type) << where;
        EXPECT_EQ(m.payload.reserved, 0) << where;
        EXPECT_EQ(m.payload.value, c.value) << where;
        EXPECT_EQ(m.payload.size, kDspPayloadSize) << where;

        const std::string done = std::string("parse_data: welba_dsp:dsp_recv:") + c.device +
                                 " type=" + std::to_string(c.type) +
                                 ",set value=" + std::to_string(c.value) + "\n";
        // The checks below wait for the report's dsp_recv log line. Seeing the echo does not show
        // that the receiver has finished handling the report.
        ASSERT_TRUE(orvhost::logcapture::wait_for("", done, 1, kWait)) << where;
        // A sentinel value, so an output that dsp_get_control left untouched is visible.
        int out = -777;
        EXPECT_EQ(dsp_get_control(static_cast<dsp_control_type>(c.control), &out), 1) << where;
        EXPECT_EQ(out, c.value) << where;
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << where;
        // Exactly one send log line per case: the echo is sent once.
        EXPECT_EQ(channel_lines("dsp_netlink_send_msg:welba_dsp:dsp_netlink_send_msg=" +
                                std::string(c.device) + ",type:" + std::to_string(c.type) +
                                ",value:" + std::to_string(c.value) + ",size:24")
                          .size(),
                  1u)
                << where;
    }
}

TEST_F(DspChannel, MicMuteReachesTheFramework) {
    report(dsp_message("MIC", 1, 1));
    ASSERT_EQ(receive().size(), kDspMsgSize);
    ASSERT_TRUE(orvhost::logcapture::wait_for("", "dsp_recv:MIC type=1,set value=1\n", 1, kWait));
    // Read only after the dsp_recv line, so the callback has already stored the value.
    EXPECT_EQ(mic_mute, 1);
    EXPECT_EQ(channel_lines("welba_log :Mic muted\n").size(), 1u);
    auto sent = orvhost::vorthclient::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, 123u);
    EXPECT_EQ(sent[0].type, static_cast<uint32_t>(FRWK));
    EXPECT_THAT(sent[0].ints, ElementsAreArray({1}));
}

TEST_F(DspChannel, SpeakerVolumeIsStored) {
    report(dsp_message("SPEAKER", 2, -50 * 256));
    ASSERT_EQ(receive().size(), kDspMsgSize);
    // The property is written as decimal text of the dB value after the -50 dB floor is applied.
    EXPECT_EQ(property("persist.vendor.audio.spkvoldb"), "-255");
    report(dsp_message("SPEAKER", 2, 2560));
    ASSERT_EQ(receive().size(), kDspMsgSize);
    EXPECT_EQ(property("persist.vendor.audio.spkvoldb"), "9");
    ASSERT_TRUE(orvhost::logcapture::wait_for("", "set value=2560\n", 1, kWait));
    // The second report rises from -255 to 9 dB, so the default callback adds the unmute command.
    EXPECT_THAT(commands(), ElementsAreArray({"spkvoldb -255", "spkvoldb 9", "spkmute 0"}));
}

// Cases alternate between the two exports because dsp_welba_control forwards to dsp_set_control.
// For 70000 (0x11170), the low 16 bits are 0x1170, which is 4464. Reserved types 5 and 16 pass the
// range check, but find_control finds nothing, so the zeroed payload from make_header goes out.
TEST_F(DspChannel, HostSetsReachTheDriver) {
    struct Case {
        int type;
        int value;
        bool through_welba;
        const char *device;  // nullptr: nothing is sent
        uint8_t msg_type;
        int16_t wire_value;
        int32_t size;
    } cases[] = {
            {DSP_MIC_MUTE, 1, false, "MIC", 1, 1, 24},
            {DSP_MIC_VOLUME, -768, true, "MIC", 2, -768, 24},
            {DSP_SPK_MUTE, 0, false, "SPEAKER", 1, 0, 24},
            // Only the low 16 bits travel.
            {DSP_SPK_VOLUME, 70000, true, "SPEAKER", 2, static_cast<int16_t>(70000 & 0xffff), 24},
            // Reserved types: an all-zero payload.
            {5, 1234, false, "", 0, 0, 0},
            {16, 1, true, "", 0, 0, 0},
            // Out of range: refused.
            {0, 1, false, nullptr, 0, 0, 0},
            {19, 1, false, nullptr, 0, 0, 0},
            {-1, 1, true, nullptr, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string where = "type " + std::to_string(c.type) + " value " + std::to_string(c.value);
        const auto type = static_cast<dsp_control_type>(c.type);
        int rc = c.through_welba ? dsp_welba_control(type, c.value) : dsp_set_control(type, c.value);
        if (c.device == nullptr) {
            EXPECT_EQ(rc, 0) << where;
            // Refused types return before any send, so a short wait is enough to show that nothing
            // arrived.
            EXPECT_EQ(receive(50), "") << where;
            continue;
        }
        EXPECT_EQ(rc, static_cast<int>(kDspMsgSize)) << where;
        std::string bytes = receive();
        ASSERT_EQ(bytes.size(), kDspMsgSize) << where;
        dsp_netlink_msg m = as_message(bytes);
        expect_header(m, kDspPayloadSize, where);
        EXPECT_EQ(device_field(m), padded_device(c.device)) << where;
        EXPECT_EQ(m.payload.type, c.msg_type) << where;
        EXPECT_EQ(m.payload.reserved, 0) << where;
        EXPECT_EQ(m.payload.value, c.wire_value) << where;
        EXPECT_EQ(m.payload.size, c.size) << where;
    }
    // Two lines, one per reserved case. Out-of-range types return before logging, so they add
    // none.
    EXPECT_EQ(channel_lines("dsp_netlink_send_msg:welba_dsp:dsp_netlink_send_msg=,type:0,value:0,size:0")
                      .size(),
              2u);

    // No driver at the kernel's port: the send result says so.
    close(driver_);
    // With no endpoint at port 0, sendto fails, and dsp_set_control passes its -1 straight
    // through.
    EXPECT_EQ(dsp_set_control(DSP_MIC_MUTE, 0), -1);
    // The driver's endpoint is reopened so later tests, and SetUp's check of driver_, find it.
    driver_ = netlink::open_endpoint(kDspNetlinkProtocol, kKernelPortId);
    ASSERT_GE(driver_, 0);
}

// A host set stores the value but not the received bit. Before any report, the read returns 0 and
// leaves out at -777. After the 512 report sets the bit, it stays set, so the host's later 1024
// reads back.
TEST_F(DspChannel, HostValueIsReadableOnlyAfterAReport) {
    int out = -777;
    EXPECT_EQ(dsp_welba_control(DSP_SPK_VOLUME, 2560), static_cast<int>(kDspMsgSize));
    ASSERT_EQ(receive().size(), kDspMsgSize);
    EXPECT_EQ(dsp_get_control(DSP_SPK_VOLUME, &out), 0);
    EXPECT_EQ(out, -777);

    report(dsp_message("SPEAKER", 2, 512));
    ASSERT_EQ(receive().size(), kDspMsgSize);
    ASSERT_TRUE(orvhost::logcapture::wait_for("", "set value=512\n", 1, kWait));
    EXPECT_EQ(dsp_get_control(DSP_SPK_VOLUME, &out), 1);
    EXPECT_EQ(out, 512);

    // From now on the host's own value is what reads back.
    EXPECT_EQ(dsp_set_control(DSP_SPK_VOLUME, 1024), static_cast<int>(kDspMsgSize));
    ASSERT_EQ(receive().size(), kDspMsgSize);
    EXPECT_EQ(dsp_get_control(DSP_SPK_VOLUME, &out), 1);
    EXPECT_EQ(out, 1024);
}

// Atomic because the callback runs on the receiver thread while the test thread reads the count.
std::atomic<int> g_calls{0};
int plus_one(dsp_control_type, int value) {
    ++g_calls;
    return value + 1;
}

TEST_F(DspChannel, ReplacedCallbackDecidesWhatIsEchoed) {
    g_calls = 0;
    ASSERT_EQ(dsp_register_netlinkCallback(plus_one), 1);
    // A null callback is refused, and plus_one stays registered.
    EXPECT_EQ(dsp_register_netlinkCallback(nullptr), 0);
    report(dsp_message("MIC", 2, 100));
    std::string echo = receive();
    ASSERT_EQ(echo.size(), kDspMsgSize);
    // The echo carries the callback's return value, 100 + 1, not the reported value.
    EXPECT_EQ(as_message(echo).payload.value, 101);
    ASSERT_TRUE(orvhost::logcapture::wait_for("", "dsp_recv:MIC type=2,set value=101\n", 1, kWait));
    EXPECT_EQ(g_calls.load(), 1);
    int out = 0;
    EXPECT_EQ(dsp_get_control(DSP_MIC_VOLUME, &out), 1);
    EXPECT_EQ(out, 101);  // the echo stored what it sent
    // No commands: the default callback, which issues them, was replaced.
    EXPECT_TRUE(commands().empty());
}

TEST_F(DspChannel, PreparedMessageGoesOutAsGiven) {
    dsp_netlink_payload payload = {};
    memcpy(payload.device, "SPEAKER", 8);
    payload.type = 2;
    payload.reserved = 9;
    payload.value = 0x1234;
    payload.size = 24;
    // 33 goes into nlmsg_len unchanged, while the datagram is still the full 40 bytes. The
    // reserved byte 9 survives because the whole 24-byte payload is copied.
    EXPECT_EQ(dsp_netlink_send_msg(reinterpret_cast<unsigned char *>(&payload), 33, 0),
              static_cast<int>(kDspMsgSize));
    std::string bytes = receive();
    ASSERT_EQ(bytes.size(), kDspMsgSize);
    dsp_netlink_msg m = as_message(bytes);
    expect_header(m, 33, "prepared");
    EXPECT_EQ(memcmp(&m.payload, &payload, sizeof(payload)), 0);
    // 0x1234 appears in decimal as 4660.
    EXPECT_EQ(channel_lines("dsp_netlink_send_msg=SPEAKER,type:2,value:4660,size:24").size(), 1u);
}

TEST_F(DspChannel, OddDatagramsAreNotEchoed) {
    // An empty datagram makes the receiver log a failed receive and carry on.
    report("");  // a failed receive
    ASSERT_TRUE(orvhost::logcapture::wait_for("", "dsp_process_netlink:welba_dsp:revice failed", 1,
                                              kWait));
    report(dsp_message("HDMI", 1, 1));
    report(dsp_message("MIC", 7, 1));
    ASSERT_TRUE(orvhost::logcapture::wait_for("", "MIC Invalid string:type=7\n", 1, kWait));
    // The receiver handles datagrams in order on one thread. Once the type-7 line is logged, the
    // HDMI report before it has been handled as well, and neither was echoed.
    EXPECT_EQ(receive(50), "");
    EXPECT_EQ(channel_lines("parse_data: welba_dsp:dsp_recv:device:HDMI\n").size(), 1u);
    // The loop goes on.
    report(dsp_message("MIC", 1, 0));
    EXPECT_EQ(receive().size(), kDspMsgSize);
    EXPECT_TRUE(orvhost::logcapture::wait_for("", "dsp_recv:MIC type=1,set value=0\n", 1, kWait));
}

// Any process may send to port 200; only the driver (the kernel, port id 0)
// sets a control.
TEST_F(DspChannel, ReportsFromOthersThanTheDriverAreDropped) {
    // Port 777 is an ordinary endpoint. The driver's SPEAKER report sent after it acts as a
    // marker: once that report is handled, the rogue one has been seen.
    int rogue = netlink::open_endpoint(kDspNetlinkProtocol, 777);
    ASSERT_GE(rogue, 0);
    const std::string bytes = dsp_message("MIC", 1, 1);
    ASSERT_EQ(netlink::send_to(rogue, kDspNetlinkProtocol, kDspPortId, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    report(dsp_message("SPEAKER", 1, 1));
    ASSERT_EQ(receive().size(), kDspMsgSize);
    ASSERT_TRUE(orvhost::logcapture::wait_for("", "dsp_recv:SPEAKER type=1,set value=1\n", 1, kWait));
    int out = -777;
    EXPECT_EQ(dsp_get_control(DSP_MIC_MUTE, &out), 0);
    // The rogue mute reached neither the stored value nor mic_mute. Only the driver's SPEAKER
    // report produced a command.
    EXPECT_EQ(mic_mute, 0);
    EXPECT_THAT(commands(), ElementsAreArray({"spkmute 1"}));
    auto drops = channel_lines("dsp_process_netlink: dropped ");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].msg,
              "dsp_process_netlink: dropped 1 netlink message(s) not from the kernel, last from port 777");
    // Priority 5 is a warning.
    EXPECT_EQ(drops[0].prio, 5);
    char echo[64];
    // The receiver sends no echo back to the rogue endpoint.
    EXPECT_EQ(netlink::recv_from(rogue, echo, sizeof(echo), nullptr, 50), -ETIMEDOUT);
    close(rogue);
}

// Host sets and echoes share the socket from two threads: every message
// arrives whole, and each thread's own messages keep their order.
TEST_F(DspChannel, HostSetsAndEchoesDoNotMix) {
    // Host values 1000 to 1099 and echo values 0 to 99 both fit in int16. Sorting by device tells
    // the two threads' messages apart.
    constexpr int kEach = 100;
    std::thread host([] {
        for (int i = 0; i < kEach; ++i) dsp_welba_control(DSP_MIC_MUTE, 1000 + i);
    });
    std::thread driver([] {
        for (int i = 0; i < kEach; ++i) report(dsp_message("SPEAKER", 1, static_cast<int16_t>(i)));
    });
    std::vector<int> from_host, echoes;
    // Exactly 200 messages: each host set and each echo is one whole 40-byte datagram.
    for (int i = 0; i < 2 * kEach; ++i) {
        std::string bytes = receive();
        ASSERT_EQ(bytes.size(), kDspMsgSize) << "message " << i;
        dsp_netlink_msg m = as_message(bytes);
        if (device_field(m) == padded_device("MIC")) {
            from_host.push_back(m.payload.value);
        } else {
            ASSERT_EQ(device_field(m), padded_device("SPEAKER"));
            echoes.push_back(m.payload.value);
        }
    }
    host.join();
    driver.join();
    std::vector<int> want_host, want_echoes;
    for (int i = 0; i < kEach; ++i) {
        want_host.push_back(1000 + i);
        want_echoes.push_back(i);
    }
    EXPECT_EQ(from_host, want_host);
    EXPECT_EQ(echoes, want_echoes);
    // Waiting for the last report's log line lets the receiver finish with it before TearDown
    // resets the state.
    EXPECT_TRUE(orvhost::logcapture::wait_for(
            "", "dsp_recv:SPEAKER type=1,set value=" + std::to_string(kEach - 1) + "\n", 1, kWait));
}

}  // namespace
