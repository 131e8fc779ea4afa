// The long waits of the library. The device keeps these values; host builds
// read replacements from the environment once, at first use, so that tests and
// tools need not sleep through them:
//   ORV_DSP_START_DELAY_MS    dsp_main's wait before it starts the DSP (5000)
//   ORV_DSP_MONITOR_PERIOD_MS dsp_main's monitor loop (20000)
//   ORV_DSP_REBOOT_POLL_MS    the reboot query loop (3000)
//   ORV_DSP_FIFO_DELAY_MS     the stream FIFO reader's start delay (20000)
//   ORV_DSP_NETLINK_RETRY_MS  the DSP driver channel's wait between opens (3000)
//   ORV_DSP_CHMOD_PAUSE_MS    the stream FIFO reader's pause after setting the mode (1000)
#pragma once

namespace orvdsp {

struct Timing {
    unsigned start_delay_ms = 5000;
    unsigned monitor_period_ms = 20000;
    unsigned reboot_poll_ms = 3000;
    unsigned fifo_start_delay_ms = 20000;
    unsigned netlink_retry_ms = 3000;
    unsigned chmod_pause_ms = 1000;
};

const Timing &timing();

// Sleeps the whole time, also across signals.
void sleep_ms(unsigned ms);

}  // namespace orvdsp
