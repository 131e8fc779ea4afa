/*
 * Produces the samples a virtual capture PCM delivers, in the PCM's own format and channel count.
 * fill_capture chooses the content from the SourceSnapshot's kind. Each frame depends only on its
 * absolute number first_frame + i, so reads of any size give the same stream. Values are computed
 * at the format's valid-bit width and then stored little-endian by put_sample.
 */
#include "far_side.h"

#include <math.h>
#include <string.h>

namespace vcard_internal {

using orvhost::vcard::CountChannel;
using orvhost::vcard::Source;

// S24_LE has 24 valid bits even though it takes 4 bytes.
unsigned format_valid_bits(enum pcm_format format) {
    switch (format) {
    case PCM_FORMAT_S16_LE: return 16;
    case PCM_FORMAT_S32_LE: return 32;
    case PCM_FORMAT_S8: return 8;
    case PCM_FORMAT_S24_LE: return 24;
    case PCM_FORMAT_S24_3LE: return 24;
    default: return 0;
    }
}

// Storage bytes per sample, so S24_LE gives 4 and S24_3LE gives 3.
unsigned format_bytes(enum pcm_format format) { return pcm_format_to_bits(format) / 8; }

namespace {

// `v` holds the sample in its low valid bits; S24_LE keeps the sign in byte 3.
inline void put_sample(uint8_t *p, enum pcm_format format, uint32_t v) {
    switch (format) {
    case PCM_FORMAT_S8:
        p[0] = static_cast<uint8_t>(v);
        break;
    case PCM_FORMAT_S16_LE:
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        break;
    case PCM_FORMAT_S24_3LE:
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        break;
    case PCM_FORMAT_S24_LE:
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        // Byte 3 copies bit 23, so 0x800000 is stored with 0xFF above it, sign-extended.
        p[3] = (v & 0x800000u) != 0 ? 0xFF : 0x00;
        break;
    case PCM_FORMAT_S32_LE:
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
        break;
    default:
        break;
    }
}

uint32_t low_bits(uint64_t v, unsigned w) {
    // This keeps the low w bits; for w = 16, 0x12345 becomes 0x2345.
    return w >= 32 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v & ((1ull << w) - 1));
}

// A 16-bit source sample at the format's width.
uint32_t widen16(int16_t s, unsigned w) {
    // Multiplying instead of shifting keeps negative samples defined. At S32 this is ×65536; at
    // S8, ÷256 truncates toward zero.
    int32_t v = w >= 16 ? s * (1 << (w - 16)) : s / (1 << (16 - w));
    return static_cast<uint32_t>(v);
}

}  // namespace

void fill_capture(uint8_t *dst, const SourceSnapshot &src, enum pcm_format format,
                  unsigned channels, unsigned rate, int64_t first_frame, size_t frames) {
    const unsigned w = format_valid_bits(format);
    const unsigned sb = format_bytes(format);
    const size_t fb = static_cast<size_t>(sb) * channels;
    // An unknown format or zero channels writes nothing to dst.
    if (w == 0 || fb == 0) return;
    switch (src.kind) {
    case Source::Kind::kSilence:
        memset(dst, 0, frames * fb);
        return;
    case Source::Kind::kCount:
        for (size_t i = 0; i < frames; ++i) {
            // The frame number is cut to 32 bits, so the counter wraps.
            const uint32_t n = static_cast<uint32_t>(first_frame + static_cast<int64_t>(i));
            uint8_t *f = dst + i * fb;
            for (unsigned c = 0; c < channels; ++c) {
                CountChannel ch;
                // In the default layout, channel 0 holds the low bits and channel 1 the next w
                // bits. Other channels are constants with a default CountChannel's value.
                if (src.count_default) {
                    ch.kind = c == 0 ? CountChannel::kLow : c == 1 ? CountChannel::kHigh
                                                                   : CountChannel::kConstant;
                } else if (c < src.count_channels) {
                    ch = src.count[c];
                } else {
                    ch.kind = CountChannel::kConstant;
                }
                // At 16 bits, n = 0x12345 gives low 0x2345 and high 0x0001. At 32 bits the whole
                // counter fits in low, so high is 0.
                uint32_t v = ch.kind == CountChannel::kLow    ? low_bits(n, w)
                             : ch.kind == CountChannel::kHigh ? (w >= 32 ? 0 : low_bits(n >> w, w))
                                                              : low_bits(static_cast<uint32_t>(ch.value), w);
                put_sample(f + c * sb, format, v);
            }
        }
        return;
    case Source::Kind::kSine: {
        // The largest positive value at width w, for example 32767 at 16 bits; amplitude 0.5 then
        // peaks near 16383.
        const double full = static_cast<double>((1ull << (w - 1)) - 1);
        const double step = src.sine_hz / rate;
        for (size_t i = 0; i < frames; ++i) {
            // Phase from the frame number, so the tone never drifts or clicks.
            const double cycles = static_cast<double>(first_frame + static_cast<int64_t>(i)) * step;
            // Keeping only the fractional cycle stops sin's argument from growing, so precision
            // does not fall at large frame numbers.
            const double x = src.sine_amplitude * full * sin(2.0 * M_PI * (cycles - floor(cycles)));
            // A negative value passes through int32 two's complement; put_sample keeps only its
            // low bytes.
            const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(llround(x)));
            uint8_t *f = dst + i * fb;
            for (unsigned c = 0; c < channels; ++c) put_sample(f + c * sb, format, v);
        }
        return;
    }
    case Source::Kind::kWav: {
        const WavData *wav = src.wav.get();
        // A snapshot without WAV data has len 0 and gives silence.
        const size_t len = wav != nullptr ? wav->frames() : 0;
        for (size_t i = 0; i < frames; ++i) {
            const uint64_t n = static_cast<uint64_t>(first_frame) + i;
            uint8_t *f = dst + i * fb;
            if (len == 0 || (!src.wav_loop && n >= len)) {
                memset(f, 0, fb);
                continue;
            }
            // n % len wraps the file position when looping.
            const int16_t *row = wav->samples.data() + (n % len) * wav->channels;
            for (unsigned c = 0; c < channels; ++c) {
                // File channels repeat across the PCM's channels, so a mono file fills both
                // channels of a stereo PCM.
                put_sample(f + c * sb, format, widen16(row[c % wav->channels], w));
            }
        }
        return;
    }
    }
}

}  // namespace vcard_internal
