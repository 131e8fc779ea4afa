// uacbridge and liborvdsp meet only on the stream-state FIFO. Here both run
// for real, each in its own process under one host root: this test plays the
// USB gadget driver for uacbridge, and the host-process stand-in loads
// liborvdsp and waits for what the PC's streams should cause.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <orv_stream_fifo.h>
#include <orvhost/scoped_root.h>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

const char *kDelays =
        "UACBRIDGE_DELAYS=pcm_open_retry=20,params_retry=5,idle_wait=200,buffer_wait=50,"
        "release_idle=200,release_grace=60,reopen_pause=20,chmod_pause=20";

// What the library must have done, in this order, before the script goes on.
// The LED code is stored after its announcement: running the LED rule from
// the script waits for the reader's run to finish (and changes nothing).
const char kScript[] = R"(wait qelvo_in_biz_command("actualuacstatus 1") 20000
wait qelvo_in_biz_command("actualuacstatus 2") 20000
wait ["12 1"] 20000
update_led_status
expect led_status 12
wait ["12 0"] 20000
update_led_status
expect led_status 1
expect actualuac_status 0
expect uac_recording 0
quit
)";

// A non-blocking writer gets in only once a reader has the FIFO open.
int wait_for_reader(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = open(ORV_STREAM_FIFO_PATH, O_WRONLY | O_NONBLOCK);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

void expect_in_order(const std::string &out, const std::vector<std::string> &lines) {
    size_t pos = 0;
    for (const std::string &l : lines) {
        size_t at = out.find(l, pos);
        ASSERT_NE(at, std::string::npos) << "missing after offset " << pos << ": " << l << "\n--- output:\n"
                                         << out;
        pos = at + l.size();
    }
}

TEST(StreamFifoLink, PcStreamsReachTheDspAndTheLed) {
    orvhost::ScopedHostRoot root;
    const std::string script = root.path() + "/script.txt";
    const std::string out_path = root.path() + "/hostproc.out";
    const std::string lib_log = root.path() + "/hostproc.log";
    std::ofstream(script) << kScript;

    // The library first: its reader makes the FIFO and waits for writers.
    const std::string cmd = "ORV_LOG_LEVEL=I " + std::string(ORV_HOSTPROC_PATH) + " --fast --root " +
                            root.path() + " --script " + script + " >" + out_path + " 2>" + lib_log;
    FILE *hostproc = popen(cmd.c_str(), "r");
    ASSERT_NE(hostproc, nullptr);
    int probe = wait_for_reader(10s);
    ASSERT_GE(probe, 0) << "the library's reader never opened the FIFO\n" << uacsim::read_text(lib_log);

    uacsim::Harness sim;
    uacsim::DaemonOptions opts;
    opts.binary = UACBRIDGE_BIN;
    opts.env = {kDelays};
    opts.log_path = root.path() + "/uacbridge.log";
    opts.create_stream_fifo = false;  // the library is the reader
    ASSERT_TRUE(sim.start(opts));
    // "uacstart" comes after uacbridge has opened its writer; from then on it
    // holds the FIFO and the probe may go.
    ASSERT_EQ(sim.wait_driver_message(5s), "uacstart");
    close(probe);

    // The PC plays, stops, records, stops. The capture stop reaches the FIFO
    // from uacbridge's release thread, after its grace.
    for (int state : {1, 0, 2, 0}) {
        ASSERT_TRUE(sim.send_state(state));
        std::this_thread::sleep_for(100ms);
    }

    const int status = pclose(hostproc);
    const std::string out = uacsim::read_text(out_path);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << out << "\n--- library log:\n"
            << uacsim::read_text(lib_log) << "\n--- uacbridge log:\n"
            << uacsim::read_text(opts.log_path);
    expect_in_order(out, {
                                 "qelvo: qelvo_in_biz_command(\"actualuacstatus 1\")",
                                 "qelvo: qelvo_in_biz_command(\"actualuacstatus 0\")",
                                 "qelvo: qelvo_in_biz_command(\"actualuacstatus 2\")",
                                 "vorthclient: send_notification_v2 T:FRWK S:UACD E:128 dir:4 tag:0 kind:3 "
                                 "count:1 [\"12 1\"]",
                                 "led_status = 12 as expected",
                                 "qelvo: qelvo_in_biz_command(\"actualuacstatus 0\")",
                                 "vorthclient: send_notification_v2 T:FRWK S:UACD E:128 dir:4 tag:0 kind:3 "
                                 "count:1 [\"12 0\"]",
                                 "led_status = 1 as expected",
                         });
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
    // Every start and stop was accepted: nothing was refused on the way.
    const std::string log = uacsim::read_text(lib_log);
    EXPECT_EQ(log.find("Refuse"), std::string::npos) << log;
    for (const char *record : {"uac_pstart", "uac_pstop", "uac_cstart", "uac_cstop"}) {
        EXPECT_NE(log.find(std::string("orvfifo recv mesg ") + record), std::string::npos) << record;
    }
    EXPECT_EQ(sim.signal_and_wait(SIGTERM, 3s), 0);
}

}  // namespace
