// Reads what an output played as the gadget's counting pattern (16-bit
// stereo: left = low 16 bits, right = high 16 bits of the PC's frame
// counter n) and finds, by content, what was lost, repeated or reordered and
// how long each frame took from the PC to the output. Used by the tests and
// the benchmark; needs no product code.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace playmeasure {

// The PC's side: the counter value first_frame was produced at start_ns, the
// following ones at rate_hz (the PC's clock, its offset included).
struct PcSegment {
    uint64_t first_frame = 0;
    int64_t start_ns = 0;
    double rate_hz = 48000.0;
};

// The output's side: frame `frame` of what was played left at mono_ns, the
// following ones at rate_hz.
struct OutSegment {
    uint64_t frame = 0;
    int64_t mono_ns = 0;
    double rate_hz = 48000.0;
};

struct Analysis {
    uint64_t frames = 0;
    uint64_t data = 0;
    uint64_t silence = 0, leading_silence = 0, inner_silence = 0;
    uint64_t jumps = 0;      // data frames that do not follow the one before
    uint64_t skipped = 0;    // counter values missing in forward jumps
    uint64_t backwards = 0;  // repeats and steps back
    uint64_t backwards_frames = 0;  // frames heard again, or after a later one
    uint64_t never_heard = 0;  // values between the first and the largest that never came
    int64_t first = -1, last = -1;
    std::vector<std::string> faults;
    // PC to output, in ms, one sample per `sample_every` data frames.
    std::vector<double> latency_ms;

    double percentile(double p) const {
        if (latency_ms.empty())
            return 0.0;
        std::vector<double> v = latency_ms;
        std::sort(v.begin(), v.end());
        size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
        return v[std::min(i, v.size() - 1)];
    }
    std::string describe() const {
        std::string s = "frames " + std::to_string(frames) + ", data " + std::to_string(data) +
                        ", silence " + std::to_string(silence) + " (inner " +
                        std::to_string(inner_silence) + "), jumps " + std::to_string(jumps) +
                        " (skipped " + std::to_string(skipped) + ", backwards " +
                        std::to_string(backwards) + ")";
        for (const std::string &f : faults)
            s += "\n  " + f;
        return s;
    }
};

inline int64_t pc_time_ns(const std::vector<PcSegment> &segs, uint64_t n) {
    const PcSegment *s = nullptr;
    for (const PcSegment &c : segs) {
        if (c.first_frame <= n)
            s = &c;
    }
    if (s == nullptr)
        return -1;
    return s->start_ns +
           static_cast<int64_t>(static_cast<double>(n - s->first_frame) * 1e9 / s->rate_hz);
}

inline int64_t out_time_ns(const std::vector<OutSegment> &segs, uint64_t f) {
    const OutSegment *s = nullptr;
    for (const OutSegment &c : segs) {
        if (c.frame <= f)
            s = &c;
    }
    if (s == nullptr)
        return -1;
    return s->mono_ns + static_cast<int64_t>(static_cast<double>(f - s->frame) * 1e9 / s->rate_hz);
}

// `bytes` are 16-bit stereo frames. Latency needs both segment lists; with
// either empty only the content is checked. Counter value 0 is all zeros,
// like silence: a zero frame right before the value 1 is taken as it.
inline Analysis analyse(const uint8_t *bytes, size_t len, const std::vector<OutSegment> &out,
                        const std::vector<PcSegment> &pc, uint32_t sample_every = 192) {
    Analysis a;
    uint64_t pending = 0;
    uint64_t since_sample = sample_every;
    bool prev_zero = false;
    std::vector<bool> heard;  // counter values from a.first on
    uint64_t distinct = 0;
    int64_t top = -1;  // the largest value heard
    auto on_data = [&](uint32_t n, uint64_t frame) {
        if (a.first < 0) {
            a.first = n;
        } else {
            a.inner_silence += pending;
            const int64_t step = static_cast<int64_t>(n) - a.last;
            if (step != 1) {
                a.jumps++;
                if (step <= 0) {
                    a.backwards++;
                } else {
                    a.skipped += static_cast<uint64_t>(step - 1);
                }
                if (a.faults.size() < 10) {
                    a.faults.push_back("frame " + std::to_string(frame) + ": " + std::to_string(a.last) +
                                       " -> " + std::to_string(n));
                }
            }
        }
        if (top >= 0 && static_cast<int64_t>(n) <= top)
            a.backwards_frames++;
        pending = 0;
        a.last = n;
        a.data++;
        // A value past 2^28 frames (78 min) from the first is no stream of ours.
        if (static_cast<int64_t>(n) >= a.first && static_cast<int64_t>(n) - a.first < (int64_t{1} << 28)) {
            const uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(n) - a.first);
            if (at >= heard.size()) heard.resize(at + 1 + heard.size() / 2, false);
            if (!heard[at]) distinct++;
            heard[at] = true;
            top = std::max<int64_t>(top, n);
        }
        if (++since_sample >= sample_every && !out.empty() && !pc.empty()) {
            since_sample = 0;
            const int64_t t_pc = pc_time_ns(pc, n);
            const int64_t t_out = out_time_ns(out, frame);
            if (t_pc >= 0 && t_out >= 0)
                a.latency_ms.push_back(static_cast<double>(t_out - t_pc) / 1e6);
        }
    };
    for (size_t i = 0; i + 4 <= len; i += 4, ++a.frames) {
        uint16_t lo, hi;
        memcpy(&lo, bytes + i, 2);
        memcpy(&hi, bytes + i + 2, 2);
        const uint32_t n = static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16;
        if (n == 0) {
            a.silence++;
            if (a.first < 0) {
                a.leading_silence++;
            } else {
                pending++;
            }
            prev_zero = true;
            continue;
        }
        if (n == 1 && prev_zero) {
            // The zero frame before was counter value 0.
            a.silence--;
            if (a.first < 0) {
                a.leading_silence--;
            } else {
                pending--;
            }
            on_data(0, a.frames - 1);
        }
        prev_zero = false;
        on_data(n, a.frames);
    }
    // Values inside the heard range that never came: lost, not just moved.
    if (distinct != 0)
        a.never_heard = static_cast<uint64_t>(top - a.first + 1) - distinct;
    return a;
}

inline Analysis analyse(const std::vector<uint8_t> &bytes, const std::vector<OutSegment> &out = {},
                        const std::vector<PcSegment> &pc = {}, uint32_t sample_every = 192) {
    return analyse(bytes.data(), bytes.size(), out, pc, sample_every);
}

}  // namespace playmeasure
