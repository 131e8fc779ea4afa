// The real uacbridge binary under a temporary host root, with this test
// playing the gadget driver, the stream-state FIFO's reader and the writers
// of the command FIFO.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <orvhost/netlink.h>
#include <orvhost/scoped_root.h>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using Records = std::vector<std::string>;

// Short waits so the suite never sleeps through the product's delays.
const char *kDelays =
        "UACBRIDGE_DELAYS=pcm_open_retry=20,params_retry=5,idle_wait=200,buffer_wait=50,"
        "release_idle=200,release_grace=60,reopen_pause=20,chmod_pause=20";

class DaemonTest : public ::testing::Test {
protected:
    void start(bool with_fifo = true, const char *delays = kDelays) {
        uacsim::DaemonOptions opts;
        opts.binary = UACBRIDGE_BIN;
        opts.env = {delays, "ORV_LOG_LEVEL=D"};
        opts.log_path = root_.path() + "/uacbridge.log";
        opts.create_stream_fifo = with_fifo;
        ASSERT_TRUE(sim_.start(opts));
        uint32_t len = 0, port = 0, pid = 0;
        std::vector<uint8_t> raw;
        ASSERT_EQ(sim_.wait_driver_message(5s, &len, &port, &pid, &raw), "uacstart");
        EXPECT_EQ(len, 144u);
        EXPECT_EQ(port, 101u);
        EXPECT_EQ(pid, 101u);
        EXPECT_EQ(reinterpret_cast<const nlmsghdr *>(raw.data())->nlmsg_len, 144u);
        for (size_t i = 16 + 8; i < raw.size(); ++i) ASSERT_EQ(raw[i], 0) << "payload byte " << i;
        // Start-up is over once the command FIFO's mode has been fixed.
        ASSERT_TRUE(wait_log("Have confirmed as fifo type", 2));
    }
    // Waits until the daemon's log holds `n` lines containing `needle`.
    bool wait_log(const std::string &needle, size_t n, std::chrono::milliseconds timeout = 3s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::string text = log();
            size_t count = 0;
            for (size_t pos = text.find(needle); pos != std::string::npos;
                 pos = text.find(needle, pos + 1)) {
                ++count;
            }
            if (count >= n) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    std::string log() { return uacsim::read_text(root_.path() + "/uacbridge.log"); }
    void dump_log_on_failure() {
        if (HasFailure()) ADD_FAILURE() << "daemon log:\n" << log();
    }
    void TearDown() override { dump_log_on_failure(); }

    orvhost::ScopedHostRoot root_;
    uacsim::Harness sim_;
};

TEST_F(DaemonTest, EventsBecomeRecordsAndSigtermEndsWithZero) {
    start();
    ASSERT_TRUE(sim_.send_state(1));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_pstart"});
    // Both open: playback already runs, so capture starts.
    ASSERT_TRUE(sim_.send_state(3));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_cstart"});
    // Repeat of the current state: nothing.
    ASSERT_TRUE(sim_.send_state(3));
    ASSERT_TRUE(sim_.send_state(2));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_pstop"});
    // The capture stop comes from the release thread after its grace.
    ASSERT_TRUE(sim_.send_state(0));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_cstop"});
    EXPECT_EQ(sim_.signal_and_wait(SIGTERM, 3s), 0);
    EXPECT_NE(log().find("control_1: Do_nothing"), std::string::npos);
}

TEST_F(DaemonTest, StartOfBothDirectionsActsOnPlaybackFirst) {
    start();
    ASSERT_TRUE(sim_.send_state(3));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_pstart"});
    // The pending capture start is taken by the next event that passes.
    ASSERT_TRUE(sim_.send_state(3));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_cstart"});
    EXPECT_EQ(sim_.signal_and_wait(SIGINT, 3s), 0);
}

TEST_F(DaemonTest, CaptureStopWithdrawnByQuickStart) {
    start();
    ASSERT_TRUE(sim_.send_state(2));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_cstart"});
    ASSERT_TRUE(sim_.send_state(0));
    ASSERT_TRUE(sim_.send_state(2));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_cstart"});
    std::this_thread::sleep_for(300ms);  // well past the shortened grace
    EXPECT_TRUE(sim_.drain_records().empty());
    EXPECT_EQ(log().find("pcm release procedure execute.."), std::string::npos);
    EXPECT_EQ(sim_.signal_and_wait(SIGTERM, 3s), 0);
}

TEST_F(DaemonTest, MalformedEventsCauseNoAction) {
    start();
    std::vector<std::string> bad = {
            "",
            "STREAM_STATE=1",
            "STREAM_STATE=13,STREAM_CONFIG=1",
            "STREAM_STATE=1,STREAM_CONFIG=2",
            "STREAM_STATE=1,STREAM_CONFIG=99999999999999999999999",
            "stream_state=1,stream_config=1",
            std::string("STREAM_STATE=\x01,STREAM_CONFIG=1", 30),
            std::string(128, 'A'),
            "STREAM_STATE=x,STREAM_CONFIG=1",
    };
    for (const std::string &text : bad) ASSERT_TRUE(sim_.send_event(text));
    // A full 144-byte message without any terminator.
    std::string full(144, 'S');
    memcpy(&full[16], "STREAM_STATE=1,STREAM_CONFIG=1", 30);
    ASSERT_TRUE(sim_.send_raw(full.data(), full.size()));
    // Short datagrams, below the header size.
    ASSERT_TRUE(sim_.send_raw("ab", 2));
    std::this_thread::sleep_for(300ms);
    // The unterminated full message parses as configuration 1 + trailing
    // bytes: it is well formed up to its end and starts playback.
    EXPECT_EQ(sim_.drain_records(), Records{"uac_pstart"});
    EXPECT_TRUE(sim_.running());
    EXPECT_EQ(sim_.signal_and_wait(SIGTERM, 3s), 0);
}

// Any local process can send to port 101; only the driver (the kernel, port
// id 0) is heard.
TEST_F(DaemonTest, EventsFromOthersThanTheDriverAreDropped) {
    start();
    int rogue = orvhost::netlink::open_endpoint(orvhost::netlink::kProtoUacGadget, 555);
    ASSERT_GE(rogue, 0);
    std::string event(144, '\0');
    memcpy(&event[16], "STREAM_STATE=1,STREAM_CONFIG=1", 30);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(orvhost::netlink::send_to(rogue, orvhost::netlink::kProtoUacGadget, 101, event.data(),
                                            event.size()),
                  static_cast<ssize_t>(event.size()));
    }
    ASSERT_TRUE(wait_log("control: dropped 1 netlink message(s) not from the kernel, last from port 555", 1));
    ASSERT_TRUE(sim_.send_state(2));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_cstart"});
    EXPECT_TRUE(sim_.drain_records().empty());
    EXPECT_EQ(sim_.signal_and_wait(SIGTERM, 3s), 0);
    close(rogue);
}

TEST_F(DaemonTest, WorksWithoutTheStreamFifo) {
    start(/*with_fifo=*/false);
    ASSERT_TRUE(sim_.send_state(1));
    ASSERT_TRUE(sim_.send_state(0));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(sim_.running());
    EXPECT_EQ(log().find("reopen pcm"), std::string::npos);  // the reopen lines, not the counters
    EXPECT_NE(log().find("control_1: start pc->glass_1"), std::string::npos);
    EXPECT_EQ(sim_.signal_and_wait(SIGTERM, 3s), 0);
}

TEST_F(DaemonTest, SurvivesAReaderThatLeavesAndGetsTheNextRecordsAfterItReturns) {
    start();
    ASSERT_TRUE(sim_.send_state(1));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_pstart"});
    sim_.close_record_reader();
    // Writes to a FIFO without a reader fail (EPIPE): the daemon lives on.
    ASSERT_TRUE(sim_.send_state(0));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(sim_.running());
    ASSERT_TRUE(sim_.open_record_reader());
    ASSERT_TRUE(sim_.send_state(1));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_pstart"});
    EXPECT_EQ(sim_.signal_and_wait(SIGTERM, 3s), 0);
}

TEST_F(DaemonTest, OtaFreezesEventsUntilAbortThenTheLatestStateActs) {
    start();
    ASSERT_TRUE(sim_.send_command("ota_start", 3s));
    ASSERT_TRUE(wait_log("OTA START, UAC STOP", 1));
    ASSERT_TRUE(sim_.send_state(1));
    ASSERT_TRUE(sim_.send_state(3));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sim_.drain_records().empty());
    // Events are still parsed and logged meanwhile.
    EXPECT_NE(log().find("config_1: cap_state = 1, play_state = 1"), std::string::npos);
    ASSERT_TRUE(sim_.send_command("ota_abort", 3s));
    ASSERT_TRUE(wait_log("OTA ABORT, UAC RESUME", 1));
    ASSERT_TRUE(sim_.send_state(3));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_pstart"});
    EXPECT_EQ(sim_.signal_and_wait(SIGTERM, 3s), 0);
}

TEST_F(DaemonTest, RandomBytesOnTheCommandFifoNeitherCrashNorHang) {
    start();
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    // A few writers, each with many writes of random length, so reads see
    // records cut and joined every way; never the one command that ends the
    // daemon.
    for (int writer = 0; writer < 8; ++writer) {
        std::string burst;
        for (int i = 0; i < 25; ++i) {
            std::string junk(next() % 64 + 1, '\0');
            for (char &c : junk) c = static_cast<char>(next() >> 24);
            burst += junk;
        }
        if (burst.find("SYSTEM_DORMANT") != std::string::npos) continue;
        ASSERT_TRUE(sim_.send_command(burst, 3s));
    }
    // Still listening to both of its inputs.
    ASSERT_TRUE(sim_.send_state(1));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_pstart"});
    ASSERT_TRUE(sim_.send_command("ota_start", 3s));
    EXPECT_EQ(sim_.signal_and_wait(SIGTERM, 3s), 0);
}

// "SYSTEM_DORMANT" ends the daemon in order, and every stream it leaves is
// reported stopped before "uacexit": the DSP library must not go on
// believing the PC plays or records. A capture stop still in its grace
// (3 s here) is one of them.
struct DormantCase {
    const char *name;
    std::vector<int> states;
    Records started, stopped;
};

void PrintTo(const DormantCase &c, std::ostream *os) { *os << c.name; }

class DormantTest : public DaemonTest, public ::testing::WithParamInterface<DormantCase> {};

TEST_P(DormantTest, ReportsEveryStreamItLeavesThenSendsUacexit) {
    const DormantCase &c = GetParam();
    start(true,
          "UACBRIDGE_DELAYS=pcm_open_retry=20,params_retry=5,idle_wait=200,buffer_wait=50,"
          "release_idle=200,release_grace=3000,reopen_pause=20,chmod_pause=20");
    for (int state : c.states) {
        ASSERT_TRUE(sim_.send_state(state));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(sim_.wait_records(c.started.size(), 3s), c.started);
    ASSERT_TRUE(sim_.send_command("SYSTEM_DORMANT", 3s));
    EXPECT_EQ(sim_.wait_driver_message(5s), "uacexit");
    // Written before "uacexit" went out: all there by now.
    EXPECT_EQ(sim_.drain_records(), c.stopped);
    EXPECT_EQ(sim_.wait_exit(5s), 0);
    EXPECT_NE(log().find("control_1: exit!"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
        Streams, DormantTest,
        ::testing::Values(DormantCase{"Idle", {}, {}, {}},
                          DormantCase{"Playback", {1}, {"uac_pstart"}, {"uac_pstop"}},
                          DormantCase{"Capture", {2}, {"uac_cstart"}, {"uac_cstop"}},
                          DormantCase{"CaptureStopInItsGrace", {2, 0}, {"uac_cstart"}, {"uac_cstop"}},
                          DormantCase{"Both", {3, 3}, {"uac_pstart", "uac_cstart"}, {"uac_pstop", "uac_cstop"}}),
        [](const ::testing::TestParamInfo<DormantCase> &info) { return std::string(info.param.name); });

}  // namespace
