// The device's own durations, ports and protocol numbers. Every other suite
// shortens the delays, so this table is what keeps them: the values as the
// design gives them, against what the daemon uses when nothing overrides it
// (as on the device).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <orv_stream_fifo.h>

#include "delays.h"
#include "gadget_netlink.h"

namespace {

using namespace std::chrono_literals;

TEST(DeviceConstants, DaemonUsesTheDevicesValues) {
    unsetenv("UACBRIDGE_DELAYS");
    uac_reset_delays();
    const struct {
        const char *what;
        UacDelay delay;
        std::chrono::milliseconds value;
    } delays[] = {
            {"PCM open attempts, 1 s apart", UacDelay::kPcmOpenRetry, 1s},
            {"PCM parameter retries, 300 ms apart", UacDelay::kParamsRetry, 300ms},
            {"direction thread's idle wait, 10 s", UacDelay::kIdleWait, 10s},
            {"wait for a buffer while streaming, 1 s", UacDelay::kBufferWait, 1s},
            {"control's poll of the netlink socket, 200 ms", UacDelay::kPollTimeout, 200ms},
            {"release thread's idle wait, 10 s", UacDelay::kReleaseIdle, 10s},
            {"capture stop's grace for a withdrawing start, 200 ms", UacDelay::kReleaseGrace, 200ms},
            {"pause before reopening a PCM after a read error, 1 s", UacDelay::kReopenPause, 1s},
            {"pause after fixing the command FIFO's mode, 1 s", UacDelay::kChmodPause, 1s},
            {"track renewal timer, 45 days (3,888,000 s)", UacDelay::kTrackRenewal, 3888000s},
            {"first glitch counter sample, alarm(1)", UacDelay::kGlitchFirst, 1s},
            {"glitch counter period, alarm(10)", UacDelay::kGlitchPeriod, 10s},
    };
    for (const auto &d : delays) EXPECT_EQ(uac_delay(d.delay), d.value) << d.what;

    const struct {
        const char *what;
        long long used, value;
    } numbers[] = {
            {"gadget driver's netlink protocol", kNetlinkUacGadget, 17},
            {"our port id in configuration 1", kGadgetPortBase + 1, 101},
            {"our port id in configuration 2", kGadgetPortBase + 2, 102},
            {"the kernel's port id", kKernelPortId, 0},
            {"stream-state record size", ORV_STREAM_RECORD_SIZE, 20},
    };
    for (const auto &n : numbers) EXPECT_EQ(n.used, n.value) << n.what;
}

}  // namespace
