/*
 * Works out what each virtual PCM reports and accepts. effective_ranges_l starts from the card's
 * hardware limits, applies any set override for the five primary parameters, derives frame bits,
 * times, byte counts and buffer size from those, then lets overrides of the derived parameters
 * win. config_misfit_l checks a pcm_config against the result for pcm_open. pcm_params_get copies
 * the ranges under node->mu into a malloc'd handle and builds its masks from the sample-width
 * range; the getters read only that copy, so later settings do not change a handle already
 * fetched.
 */
#include "params.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "far_side.h"

// Allocated with malloc in pcm_params_get and released with free in pcm_params_free.
struct pcm_params {
    vcard_internal::Ranges ranges;
    // Indexed by the pcm_param value itself (access 0, format 1, subformat 2).
    struct pcm_mask masks[PCM_PARAM_SUBFORMAT + 1];  // access, format, subformat
};

namespace vcard_internal {
namespace {

// Parameters below this one are masks, which have no min or max.
constexpr int kFirstInterval = PCM_PARAM_SAMPLE_BITS;

// The hardware: the codec's speaker is stereo and its microphone port six
// channels; the gadget carries up to stereo at up to 48 kHz.
void base_primaries(const Node *n, unsigned min[], unsigned max[]) {
    min[PCM_PARAM_SAMPLE_BITS] = 16, max[PCM_PARAM_SAMPLE_BITS] = 32;
    min[PCM_PARAM_PERIOD_SIZE] = 16, max[PCM_PARAM_PERIOD_SIZE] = 8192;
    min[PCM_PARAM_PERIODS] = 2, max[PCM_PARAM_PERIODS] = 32;
    min[PCM_PARAM_CHANNELS] = 1;
    min[PCM_PARAM_RATE] = 8000;
    if (n->card == 0 && !n->capture) {
        max[PCM_PARAM_CHANNELS] = 2, max[PCM_PARAM_RATE] = 192000;
    } else if (n->card == 0) {
        max[PCM_PARAM_CHANNELS] = 6, max[PCM_PARAM_RATE] = 48000;
    } else {
        max[PCM_PARAM_CHANNELS] = 2, max[PCM_PARAM_RATE] = 48000;
    }
}

// The kernel's numbers for what the cards take.
constexpr unsigned kAccessMmapInterleaved = 0;
constexpr unsigned kAccessRwInterleaved = 3;
constexpr unsigned kSubformatStd = 0;

// fill_masks passes only the five enum formats, so the default arm is never reached from there.
unsigned kernel_format(enum pcm_format f) {
    switch (f) {
    case PCM_FORMAT_S8: return 0;
    case PCM_FORMAT_S16_LE: return 2;
    case PCM_FORMAT_S24_LE: return 6;
    case PCM_FORMAT_S32_LE: return 10;
    case PCM_FORMAT_S24_3LE: return 32;
    default: return 0;
    }
}

// Example: S24_3LE's number 32 sets bit 0 of bits[1]; S16_LE's 2 sets bit 2 of bits[0].
void set_bit(struct pcm_mask *m, unsigned n) { m->bits[n / 32] |= 1u << (n % 32); }

// What pcm_open takes: interleaved transfers (PCM_MMAP is accepted and served
// by the same ring), and every format whose sample width the ranges allow.
void fill_masks(const Ranges &r, struct pcm_mask masks[]) {
    // malloc leaves the handle uninitialised, so every mask word is cleared before bits are set.
    memset(masks, 0, sizeof(struct pcm_mask) * (PCM_PARAM_SUBFORMAT + 1));
    set_bit(&masks[PCM_PARAM_ACCESS], kAccessMmapInterleaved);
    set_bit(&masks[PCM_PARAM_ACCESS], kAccessRwInterleaved);
    // Widths are storage bits from pcm_format_to_bits, so S24_LE counts as 32 and S24_3LE as 24. A
    // range of 24..24 admits only S24_3LE.
    for (int f = PCM_FORMAT_S16_LE; f < PCM_FORMAT_MAX; ++f) {
        const auto format = static_cast<enum pcm_format>(f);
        const unsigned bits = pcm_format_to_bits(format);
        if (format_valid_bits(format) != 0 && bits >= r.min[PCM_PARAM_SAMPLE_BITS] &&
            bits <= r.max[PCM_PARAM_SAMPLE_BITS]) {
            set_bit(&masks[PCM_PARAM_FORMAT], kernel_format(format));
        }
    }
    set_bit(&masks[PCM_PARAM_SUBFORMAT], kSubformatStd);
}

// Saturates products such as buffer bytes that could exceed 32 bits.
unsigned clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(v); }
// A zero divisor gives 0, so a lower rate of 0 makes the maximum times 0.
uint64_t div_up(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

}  // namespace

// Order matters: primary overrides come first so the derived ranges follow them, and derived
// overrides come last so they replace the derivation. Gadget defaults give buffer 16*2 = 32 to
// 8192*32 = 262144 frames.
Ranges effective_ranges_l(const Node *n) {
    Ranges r{};
    unsigned *min = r.min, *max = r.max;
    base_primaries(n, min, max);
    const Range *over = n->settings.ranges;
    for (int p : {PCM_PARAM_SAMPLE_BITS, PCM_PARAM_CHANNELS, PCM_PARAM_RATE, PCM_PARAM_PERIOD_SIZE,
                  PCM_PARAM_PERIODS}) {
        if (over[p].set) min[p] = over[p].min, max[p] = over[p].max;
    }
    // The others follow from those, as the driver refines them.
    const uint64_t bits_lo = min[PCM_PARAM_SAMPLE_BITS], bits_hi = max[PCM_PARAM_SAMPLE_BITS];
    const uint64_t ch_lo = min[PCM_PARAM_CHANNELS], ch_hi = max[PCM_PARAM_CHANNELS];
    const uint64_t rate_lo = min[PCM_PARAM_RATE], rate_hi = max[PCM_PARAM_RATE];
    const uint64_t ps_lo = min[PCM_PARAM_PERIOD_SIZE], ps_hi = max[PCM_PARAM_PERIOD_SIZE];
    const uint64_t per_lo = min[PCM_PARAM_PERIODS], per_hi = max[PCM_PARAM_PERIODS];
    min[PCM_PARAM_FRAME_BITS] = clamp32(bits_lo * ch_lo);
    max[PCM_PARAM_FRAME_BITS] = clamp32(bits_hi * ch_hi);
    // The shortest time pairs the smallest period with the highest rate, truncated; the longest
    // pairs the largest with the lowest rate, rounded up. Gadget: 16e6/48000 = 333 µs to
    // 8192e6/8000 = 1024000 µs.
    min[PCM_PARAM_PERIOD_TIME] = rate_hi == 0 ? 0 : clamp32(ps_lo * 1000000 / rate_hi);
    max[PCM_PARAM_PERIOD_TIME] = clamp32(div_up(ps_hi * 1000000, rate_lo));
    min[PCM_PARAM_PERIOD_BYTES] = clamp32(ps_lo * bits_lo * ch_lo / 8);
    max[PCM_PARAM_PERIOD_BYTES] = clamp32(ps_hi * bits_hi * ch_hi / 8);
    min[PCM_PARAM_BUFFER_SIZE] = clamp32(ps_lo * per_lo);
    max[PCM_PARAM_BUFFER_SIZE] = clamp32(ps_hi * per_hi);
    min[PCM_PARAM_BUFFER_BYTES] = clamp32(ps_lo * per_lo * bits_lo * ch_lo / 8);
    max[PCM_PARAM_BUFFER_BYTES] = clamp32(ps_hi * per_hi * bits_hi * ch_hi / 8);
    min[PCM_PARAM_BUFFER_TIME] = rate_hi == 0 ? 0 : clamp32(ps_lo * per_lo * 1000000 / rate_hi);
    max[PCM_PARAM_BUFFER_TIME] = clamp32(div_up(ps_hi * per_hi * 1000000, rate_lo));
    min[PCM_PARAM_TICK_TIME] = max[PCM_PARAM_TICK_TIME] = 0;
    for (int p = PCM_PARAM_FRAME_BITS; p < kParamCount; ++p) {
        if (over[p].set) min[p] = over[p].min, max[p] = over[p].max;
    }
    // Masks (access, format, subformat) have no range: 0, as the library gives.
    for (int p = 0; p < kFirstInterval; ++p) min[p] = max[p] = 0;
    return r;
}

// Returns the pcm_param of the first check in table order that fails, so a 48 kHz stream on a 16
// kHz-only PCM reports RATE before any period check. Format is tested first.
int config_misfit_l(const Node *n, const struct pcm_config &c) {
    const Ranges r = effective_ranges_l(n);
    if (format_valid_bits(c.format) == 0) return PCM_PARAM_FORMAT;
    const uint64_t bits = pcm_format_to_bits(c.format);
    const uint64_t frames = static_cast<uint64_t>(c.period_size) * c.period_count;
    // Zero rate, channels or period size is reported as RATE; this also keeps the divisions by
    // c.rate below from dividing by zero.
    if (c.rate == 0 || c.channels == 0 || c.period_size == 0) return PCM_PARAM_RATE;
    struct Check {
        int param;
        uint64_t lo, hi;  // the value, or for times the span that rounding allows
    };
    // Times are in microseconds. lo truncates and hi rounds up: 160 frames at 48000 Hz is 3333.33
    // µs, giving the span 3333..3334.
    const uint64_t pt = static_cast<uint64_t>(c.period_size) * 1000000;
    const uint64_t bt = frames * 1000000;
    const Check checks[] = {
            {PCM_PARAM_SAMPLE_BITS, bits, bits},
            {PCM_PARAM_FRAME_BITS, bits * c.channels, bits * c.channels},
            {PCM_PARAM_CHANNELS, c.channels, c.channels},
            {PCM_PARAM_RATE, c.rate, c.rate},
            {PCM_PARAM_PERIOD_TIME, pt / c.rate, div_up(pt, c.rate)},
            {PCM_PARAM_PERIOD_SIZE, c.period_size, c.period_size},
            {PCM_PARAM_PERIOD_BYTES, c.period_size * bits * c.channels / 8,
             c.period_size * bits * c.channels / 8},
            {PCM_PARAM_PERIODS, c.period_count, c.period_count},
            {PCM_PARAM_BUFFER_TIME, bt / c.rate, div_up(bt, c.rate)},
            {PCM_PARAM_BUFFER_SIZE, frames, frames},
            {PCM_PARAM_BUFFER_BYTES, frames * bits * c.channels / 8, frames * bits * c.channels / 8},
    };
    for (const Check &k : checks) {
        // A value passes when its span [lo, hi] overlaps [min, max].
        if (k.hi < r.min[k.param] || k.lo > r.max[k.param]) return k.param;
    }
    return -1;
}

}  // namespace vcard_internal

using namespace vcard_internal;

// The query is counted before any failure, so refused queries count too. An unknown PCM counts
// into unknown_counters and returns null.
struct pcm_params *pcm_params_get(unsigned int card, unsigned int device, unsigned int flags) {
    sync_root();
    Node *n = find_node(card, device, (flags & PCM_IN) != 0);
    if (n == nullptr) {
        unknown_counters().params_queries.fetch_add(1);
        return nullptr;
    }
    n->counters.params_queries.fetch_add(1);
    // Read before the fault check so that a fail_params line in the config file applies to this
    // very call.
    refresh_from_files(n);
    // An absent card returns null without using up an armed params fault.
    if (!card_present(card)) return nullptr;
    Ranges r;
    {
        std::lock_guard<std::mutex> lock(n->mu);
        if (n->params_fail_left > 0) {
            --n->params_fail_left;
            return nullptr;
        }
        r = effective_ranges_l(n);
    }
    // An allocation failure returns null, like the other failures.
    auto *params = static_cast<struct pcm_params *>(malloc(sizeof(struct pcm_params)));
    if (params != nullptr) {
        params->ranges = r;
        fill_masks(r, params->masks);
    }
    return params;
}

void pcm_params_free(struct pcm_params *pcm_params) { free(pcm_params); }

unsigned int pcm_params_get_min(struct pcm_params *pcm_params, enum pcm_param param) {
    // A null handle or an out-of-range parameter reads as 0.
    if (pcm_params == nullptr || param < 0 || param >= kParamCount) return 0;
    return pcm_params->ranges.min[param];
}

unsigned int pcm_params_get_max(struct pcm_params *pcm_params, enum pcm_param param) {
    if (pcm_params == nullptr || param < 0 || param >= kParamCount) return 0;
    return pcm_params->ranges.max[param];
}

struct pcm_mask *pcm_params_get_mask(struct pcm_params *pcm_params, enum pcm_param param) {
    // Points into the handle, so it stays valid only until pcm_params_free.
    if (pcm_params == nullptr || param < PCM_PARAM_ACCESS || param > PCM_PARAM_SUBFORMAT) return nullptr;
    return &pcm_params->masks[param];
}
