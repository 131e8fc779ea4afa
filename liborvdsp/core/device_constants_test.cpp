// The device's own durations, ports and protocol numbers. Every other suite
// shortens the waits, so this table is what keeps them: the values as the
// design gives them, against what the library uses when nothing overrides it
// (as on the device).
#include <gtest/gtest.h>

#include "core/timing.h"
#include "monitor/dsp_netlink.h"
#include "monitor/hdmi_in.h"
#include "monitor/netlink_sender.h"

namespace {

TEST(DeviceConstants, LibraryUsesTheDevicesValues) {
    const orvdsp::Timing device;
    const struct {
        const char *what;
        long long used, value;
    } table[] = {
            {"dsp_main's wait before starting the DSP, 5 s (ms)", device.start_delay_ms, 5000},
            {"dsp_main's monitor period, 20 s (ms)", device.monitor_period_ms, 20000},
            {"reboot query period, 3 s (ms)", device.reboot_poll_ms, 3000},
            {"stream FIFO reader's start delay, 20 s (ms)", device.fifo_start_delay_ms, 20000},
            {"stream FIFO reader's pause after setting the mode, 1 s (ms)", device.chmod_pause_ms, 1000},
            {"DSP driver channel's wait between opens, 3 s (ms)", device.netlink_retry_ms, 3000},
            {"HDMI bridge's netlink protocol", kHdmiNetlinkProtocol, 25},
            {"HDMI listener's port id", kHdmiPortId, 150},
            {"HDMI receive buffer", static_cast<long long>(kHdmiMsgSize), 144},
            {"DSP control driver's netlink protocol", kDspNetlinkProtocol, 31},
            {"DSP channel's port id", kDspPortId, 200},
            {"DSP driver message", static_cast<long long>(kDspMsgSize), 40},
            {"the kernel's port id (DSP peer)", kKernelPortId, 0},
            {"the kernel's port id (accepted senders)", kNetlinkKernelPortId, 0},
    };
    for (const auto &t : table) EXPECT_EQ(t.used, t.value) << t.what;
}

}  // namespace
