/*
 * Builds a single Timing on the first call to timing() and returns that same object to every later
 * caller. The struct supplies the defaults. On host builds, each field can be replaced by a
 * millisecond count taken from its environment variable. sleep_ms blocks the calling thread for a
 * given number of milliseconds.
 */
#include "timing.h"

#include <errno.h>
#include <stdlib.h>
#include <time.h>

namespace orvdsp {
namespace {

#ifdef ORV_HOST_BUILD
// Leaves *value unchanged unless the text is one decimal number with nothing after it, parsed
// without a range error, and at most 86400000 (24 hours). For example, "250" gives 250, while
// "250ms" or "-1" keeps the default.
void from_env(const char *name, unsigned *value) {
    const char *text = getenv(name);
    if (text == nullptr || text[0] == '\0') return;
    char *end = nullptr;
    // strtoul reports overflow only through errno, so errno must be cleared first or an older
    // error would reject a valid value.
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (end != text && *end == '\0' && errno == 0 && v <= 24UL * 3600 * 1000) {
        *value = static_cast<unsigned>(v);
    }
}
#endif

Timing make_timing() {
    Timing t;
#ifdef ORV_HOST_BUILD
    from_env("ORV_DSP_START_DELAY_MS", &t.start_delay_ms);
    from_env("ORV_DSP_MONITOR_PERIOD_MS", &t.monitor_period_ms);
    from_env("ORV_DSP_REBOOT_POLL_MS", &t.reboot_poll_ms);
    from_env("ORV_DSP_FIFO_DELAY_MS", &t.fifo_start_delay_ms);
    from_env("ORV_DSP_NETLINK_RETRY_MS", &t.netlink_retry_ms);
    from_env("ORV_DSP_CHMOD_PAUSE_MS", &t.chmod_pause_ms);
#endif
    return t;
}

}  // namespace

const Timing &timing() {
    static const Timing t = make_timing();
    return t;
}

void sleep_ms(unsigned ms) {
    // Splits ms into seconds and nanoseconds, so 2500 becomes 2 s and 500000000 ns. Passing left
    // as both arguments lets an interrupted nanosleep store the remaining time and resume for only
    // that part.
    timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace orvdsp
