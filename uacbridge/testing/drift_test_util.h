// Shared by the drift tests: how long a run lasts (a minute at +-200 ppm and
// 20 s at +-2000 ppm in the suite; an hour and ten minutes with
// UACBRIDGE_DRIFT_SOAK set, a sixth of that in sanitized builds), driving
// the stepped clock, and the latency summary.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <orvhost/hostclock.h>
#include <orvhost/sanitized_build.h>
#include <orvhost/vcard.h>

#include "product_thread.h"

namespace drifttest {

constexpr int kSoakDivisor = orvhost::kSanitizedBuild ? 6 : 1;

inline int drift_seconds(double ppm) {
    const bool soak = getenv("UACBRIDGE_DRIFT_SOAK") != nullptr;
    if (std::abs(ppm) <= 200) return soak ? 3600 / kSoakDivisor : 60;
    return soak ? 600 / kSoakDivisor : 20;
}

// "Fast200ppm", "Slow2000ppm": the PC's clock, for test names.
inline std::string ppm_name(double ppm) {
    const int p = static_cast<int>(ppm);
    return std::string(p > 0 ? "Fast" : "Slow") + std::to_string(std::abs(p)) + "ppm";
}

constexpr int64_t kStepNs = 5000000;

// Moves the stepped clock to `until`; false when a thread spun.
inline bool run_clock_until(int64_t until) {
    namespace hostclock = orvhost::hostclock;
    while (hostclock::now_ns() < until) {
        if (!hostclock::step(std::min<int64_t>(kStepNs, until - hostclock::now_ns()))) return false;
    }
    return true;
}

// Joins a product thread that may sleep on the stepped clock: the clock
// moves on for it until it has ended. False when it did not end.
inline bool join_on_stepped_clock(ProductThread *t) {
    for (int i = 0; i < 100000; ++i) {
        if (!t->running() || t->join(std::chrono::milliseconds(0))) return true;
        if (!orvhost::hostclock::step(kStepNs)) return false;
    }
    return false;
}

// A 32-bit counting pattern as heard, frame by frame: data, the silence
// between data (fills), counter values skipped (drops) and steps back.
class Heard {
public:
    uint64_t data = 0, fills = 0, dropped = 0, backwards = 0, leading = 0;

    // Before the first data frame silence leads; after it, silence is a fill
    // once data follows.
    void silence() {
        if (last_ < 0) {
            ++leading;
        } else {
            ++pending_;
        }
    }
    void value(uint32_t n) {
        if (last_ >= 0) {
            if (n <= last_) {
                ++backwards;
            } else {
                dropped += n - static_cast<uint64_t>(last_) - 1;
            }
        }
        fills += pending_;
        pending_ = 0;
        last_ = n;
        ++data;
    }

private:
    int64_t last_ = -1;
    uint64_t pending_ = 0;
};

// The counter of a 16-bit stereo frame: left the low half, right the high.
inline uint32_t counter_at(const std::vector<uint8_t> &bytes, size_t offset) {
    uint16_t lo, hi;
    memcpy(&lo, &bytes[offset], 2);
    memcpy(&hi, &bytes[offset + 2], 2);
    return static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16;
}

// When a far side's frame x came (a capture PCM: counter value x; a
// playback PCM: frame x of the recording), from its segments; -1 before any.
inline double segment_time_ns(const std::vector<orvhost::vcard::Segment> &segs, uint64_t x) {
    const orvhost::vcard::Segment *s = nullptr;
    for (const orvhost::vcard::Segment &c : segs) {
        if (c.first_frame <= x) s = &c;
    }
    if (s == nullptr) return -1.0;
    return static_cast<double>(s->start_ns) +
           static_cast<double>(x - s->first_frame) * 1e9 / (s->rate * (1.0 + s->ppm / 1e6));
}

struct LatencySummary {
    double min = 0, median = 0, max = 0;
};

inline LatencySummary summarise(std::vector<double> v) {
    LatencySummary s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.median = v[v.size() / 2];
    s.max = v.back();
    return s;
}

}  // namespace drifttest
