/*
 * Maps each UacDelay to a duration in milliseconds. Device builds read the constant table
 * directly. Host builds keep one atomic value per delay, filled on first use from the table and
 * then from the UACBRIDGE_DELAYS environment variable; uac_set_delay and uac_reset_delays change
 * these values at run time. Each host entry point runs call_once first, so the variable is parsed
 * before any read or write.
 */
#include "delays.h"

#include <atomic>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

using std::chrono::milliseconds;

// One day is 86,400,000 ms; 45 days is 3,888,000,000 ms, beyond a 32-bit int, so long long is
// needed.
constexpr long long kDay = 24LL * 3600 * 1000;

// Product values, on the steady clock.
constexpr long long kProduct[] = {
        1000,       // kPcmOpenRetry
        300,        // kParamsRetry
        10000,      // kIdleWait
        1000,       // kBufferWait
        200,        // kPollTimeout
        10000,      // kReleaseIdle
        200,        // kReleaseGrace
        1000,       // kReopenPause
        1000,       // kChmodPause
        45 * kDay,  // kTrackRenewal
        1000,       // kGlitchFirst
        10000,      // kGlitchPeriod
};
// uac_delay indexes this table by the enum's value, so entries must follow the enumerators' order.
static_assert(sizeof(kProduct) / sizeof(kProduct[0]) == static_cast<size_t>(UacDelay::kCount));

#ifdef ORV_HOST_BUILD
constexpr const char *kNames[] = {"pcm_open_retry", "params_retry",  "idle_wait",    "buffer_wait",
                                  "poll_timeout",   "release_idle",  "release_grace",
                                  "reopen_pause",   "chmod_pause",   "track_renewal",
                                  "glitch_first",   "glitch_period"};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(UacDelay::kCount));

std::atomic<long long> g_delay[static_cast<size_t>(UacDelay::kCount)];
std::once_flag g_once;

void load_defaults() {
    // Product values go in first, so delays the variable does not name keep them.
    for (size_t i = 0; i < static_cast<size_t>(UacDelay::kCount); ++i) g_delay[i] = kProduct[i];
    const char *env = getenv("UACBRIDGE_DELAYS");
    if (env == nullptr) return;
    std::string spec(env);
    size_t pos = 0;
    while (pos < spec.size()) {
        size_t comma = spec.find(',', pos);
        std::string item = spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            for (size_t i = 0; i < static_cast<size_t>(UacDelay::kCount); ++i) {
                // The prefix compare plus the length check give an exact name match, so idle=5
                // does not match idle_wait; items without = or with an unknown name are skipped.
                if (item.compare(0, eq, kNames[i]) == 0 && strlen(kNames[i]) == eq) {
                    // atoll turns a non-numeric value into 0.
                    g_delay[i] = atoll(item.c_str() + eq + 1);
                }
            }
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
}
#endif

}  // namespace

std::chrono::milliseconds uac_delay(UacDelay which) {
#ifdef ORV_HOST_BUILD
    std::call_once(g_once, load_defaults);
    return milliseconds(g_delay[static_cast<size_t>(which)].load(std::memory_order_relaxed));
#else
    return milliseconds(kProduct[static_cast<size_t>(which)]);
#endif
}

#ifdef ORV_HOST_BUILD
void uac_set_delay(UacDelay which, std::chrono::milliseconds value) {
    std::call_once(g_once, load_defaults);
    g_delay[static_cast<size_t>(which)].store(value.count(), std::memory_order_relaxed);
}

void uac_reset_delays() {
    std::call_once(g_once, load_defaults);
    // The environment is read again, so unsetting UACBRIDGE_DELAYS first restores product values,
    // and values from uac_set_delay are lost.
    load_defaults();
}
#endif
