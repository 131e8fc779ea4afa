/*
 * Checks memcpy_by_audio_format against a table of hand-written cases, each given as raw input
 * bytes and the exact output bytes expected. It then checks properties over random data:
 * converting in place matches converting into another buffer for every pair of the six formats,
 * and each packed-24-to-16 kernel from p24_kernels follows the keep-bytes-1-and-2 rule. Widening
 * then narrowing back must also be exact. The tests share only the byte-building helpers and
 * random_samples, whose fixed seeds make every run repeat the same data. A last test checks sample
 * sizes and channel counts from system/audio.h.
 */
#include <audio_utils/format.h>

#include <math.h>
#include <string.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format_kernels.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the values' in-memory bytes, so expected results are compared in the same byte order the
// conversion writes on this machine.
template <typename T>
Bytes raw(std::initializer_list<T> values) {
    Bytes out(values.size() * sizeof(T));
    memcpy(out.data(), values.begin(), out.size());
    return out;
}
Bytes i16(std::initializer_list<int16_t> v) { return raw(v); }
Bytes i32(std::initializer_list<int32_t> v) { return raw(v); }
Bytes f32(std::initializer_list<float> v) { return raw(v); }
Bytes u8(std::initializer_list<uint8_t> v) { return raw(v); }
// 24-bit values given as their low 24 bits, stored as 3 little-endian bytes.
Bytes p24(std::initializer_list<uint32_t> v) {
    // Only the low 24 bits survive the byte casts, so 0xFFFEFF becomes FF FE FF, whose bytes 1 and
    // 2 give the 16-bit 0xFFFE, that is -2.
    Bytes out;
    for (uint32_t x : v) {
        out.push_back(static_cast<uint8_t>(x));
        out.push_back(static_cast<uint8_t>(x >> 8));
        out.push_back(static_cast<uint8_t>(x >> 16));
    }
    return out;
}

struct Case {
    const char *name;
    audio_format_t src_format;
    Bytes src;
    audio_format_t dst_format;
    Bytes want;
};

constexpr audio_format_t k8 = AUDIO_FORMAT_PCM_8_BIT;
constexpr audio_format_t k16 = AUDIO_FORMAT_PCM_16_BIT;
constexpr audio_format_t kP24 = AUDIO_FORMAT_PCM_24_BIT_PACKED;
constexpr audio_format_t kQ = AUDIO_FORMAT_PCM_8_24_BIT;
constexpr audio_format_t k32 = AUDIO_FORMAT_PCM_32_BIT;
constexpr audio_format_t kF = AUDIO_FORMAT_PCM_FLOAT;
constexpr audio_format_t kAll[] = {k8, k16, kP24, kQ, k32, kF};

// In Q8.23 0x800000 is 1.0, so 0x01000000 is 2.0: it clamps to 32767 at 16 bits and to 0x7FFFFF
// packed, yet stays 2.0 as float. 32-bit to 16 keeps the top half, so 0x00010000 gives 1.
const Case kCases[] = {
    // Packed 24 to 16 keeps bytes 1 and 2: truncation, so small negatives stay -1.
    {"p24_to_16_signs", kP24, p24({0x000000, 0x0000FF, 0x000100, 0xFFFFFF, 0xFFFF00, 0xFFFEFF}), k16,
     i16({0, 0, 1, -1, -1, -2})},
    {"p24_to_16_extremes", kP24, p24({0x7FFFFF, 0x800000, 0x123456, 0xFEDCBA}), k16,
     i16({32767, -32768, 0x1234, static_cast<int16_t>(0xFEDC)})},
    {"16_to_p24", k16, i16({-1, 32767, -32768, 0x1234}), kP24, p24({0xFFFF00, 0x7FFF00, 0x800000, 0x123400})},
    {"16_to_float", k16, i16({-32768, 16384, 0, -1}), kF, f32({-1.0f, 0.5f, 0.0f, -1.0f / 32768})},
    // Float rounds to nearest and clamps; NaN becomes silence.
    {"float_to_16", kF, f32({1.0f, -1.0f, 0.5f, 2.0f, -3.0f, NAN, 1.0f / 65536, -1.0f / 65536}), k16,
     i16({32767, -32768, 16384, 32767, -32768, 0, 1, -1})},
    {"float_to_p24", kF, f32({1.0f, -1.0f, 0.25f}), kP24, p24({0x7FFFFF, 0x800000, 0x200000})},
    {"q8_23_to_16_clamps_headroom", kQ, i32({0x7FFFFF, 0x01000000, -0x01000000, -1}), k16,
     i16({32767, 32767, -32768, -1})},
    {"q8_23_to_p24_clamps", kQ, i32({0x01000000, -0x01000000, 0x123456}), kP24, p24({0x7FFFFF, 0x800000, 0x123456})},
    {"q8_23_to_float_keeps_headroom", kQ, i32({0x01000000, -0x00400000}), kF, f32({2.0f, -0.5f})},
    {"16_to_q8_23", k16, i16({-32768, 1}), kQ, i32({-0x800000, 0x100})},
    {"32_to_16", k32, i32({0x7FFFFFFF, -1, 0x00010000, INT32_MIN}), k16, i16({32767, -1, 1, -32768})},
    {"p24_to_32", kP24, p24({0x800000, 0x000001}), k32, i32({INT32_MIN, 0x100})},
    {"32_to_p24", k32, i32({0x12345678, -1}), kP24, p24({0x123456, 0xFFFFFF})},
    {"q8_23_to_32_saturates", kQ, i32({0x01000000, 0x400000}), k32, i32({INT32_MAX, 0x40000000})},
    {"u8_to_16", k8, u8({0x80, 0x00, 0xFF}), k16, i16({0, -32768, 0x7F00})},
    {"16_to_u8", k16, i16({0, -32768, 32767, -1}), k8, u8({0x80, 0x00, 0xFF, 0x7F})},
    {"float_to_32", kF, f32({-1.0f, 1.0f}), k32, i32({INT32_MIN, INT32_MAX})},
    {"same_format_copies", k16, i16({1, -2, 3}), k16, i16({1, -2, 3})},
};

class Convert : public ::testing::TestWithParam<Case> {};

// The sample count comes from the source size. out starts as 0xAA bytes, so any byte the
// conversion fails to write shows up as a mismatch.
TEST_P(Convert, GivesExpectedSamples) {
    const Case &c = GetParam();
    const size_t count = c.src.size() / audio_bytes_per_sample(c.src_format);
    Bytes out(c.want.size(), 0xAA);
    memcpy_by_audio_format(out.data(), c.dst_format, c.src.data(), c.src_format, count);
    EXPECT_EQ(out, c.want);
}

// Each test is named from Case::name, so names must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Convert, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Integer formats get plain random bytes. Floats are drawn from [-1.2, 1.2), which covers values
// past full scale without the NaN, infinities and huge magnitudes that random bytes would give.
Bytes random_samples(audio_format_t format, size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(count * audio_bytes_per_sample(format));
    if (format == kF) {
        std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
        for (size_t i = 0; i < count; ++i) {
            float f = dist(rng);
            memcpy(&out[i * 4], &f, 4);
        }
    } else {
        for (auto &b : out) b = static_cast<uint8_t>(rng());
    }
    return out;
}

// Every pair, at sizes that cover the vector kernels' tails: converting in
// place gives what converting into another buffer gives.
TEST(Convert, InPlaceEqualsOutOfPlace) {
    for (audio_format_t sf : kAll) {
        for (audio_format_t df : kAll) {
            // Counts include 0, several small odd and even sizes, and 1001, which is not a
            // multiple of any small power of two.
            for (size_t count : {0, 1, 7, 9, 10, 17, 18, 19, 33, 960, 1001}) {
                SCOPED_TRACE(testing::Message() << "src " << sf << " dst " << df << " count " << count);
                // The seed depends on the count and both formats, so each combination gets its own
                // fixed data.
                Bytes src = random_samples(sf, count, static_cast<uint32_t>(count * 31 + sf * 7 + df));
                // One guard byte past the output must still read 0x5A after converting.
                Bytes separate(count * audio_bytes_per_sample(df) + 1, 0x5A);
                memcpy_by_audio_format(separate.data(), df, src.data(), sf, count);
                EXPECT_EQ(separate.back(), 0x5A) << "wrote past the end";
                separate.pop_back();

                // The in-place buffer must hold the larger of input and output, since widening
                // writes past the source bytes; it is cut back to the output size before
                // comparing.
                Bytes inplace(std::max(src.size(), separate.size()));
                std::copy(src.begin(), src.end(), inplace.begin());
                memcpy_by_audio_format(inplace.data(), df, inplace.data(), sf, count);
                inplace.resize(separate.size());
                EXPECT_EQ(inplace, separate);
            }
        }
    }
}

// Each kernel this CPU runs against the rule written out byte by byte, out of
// place and in place, at sizes around every vector width.
TEST(Convert, Packed24To16KernelsMatchByteRule) {
    for (const auto &kernel : orvhost::audio_utils::p24_kernels()) {
        SCOPED_TRACE(kernel.name);
        for (size_t count = 0; count < 100; ++count) {
            Bytes src = random_samples(kP24, count, static_cast<uint32_t>(count));
            // One extra element preset to 0x1111 catches writes past count.
            std::vector<int16_t> out(count + 1, 0x1111);
            kernel.fn(out.data(), src.data(), count);
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(static_cast<uint16_t>(out[i]), src[3 * i + 1] | (src[3 * i + 2] << 8)) << i;
            }
            EXPECT_EQ(out[count], 0x1111) << "wrote past the end";
            Bytes inplace = src;
            // The in-place run reads the source bytes and writes its output over them; the first
            // count * 2 bytes must equal the out-of-place result.
            kernel.fn(reinterpret_cast<int16_t *>(inplace.data()), inplace.data(), count);
            if (count > 0) {
                ASSERT_EQ(memcmp(inplace.data(), out.data(), count * 2), 0);
            }
        }
    }
}

// Widening then narrowing back loses nothing, for every 16-bit value.
TEST(Convert, RoundTripsFrom16AreExact) {
    // Casting 0..65535 to int16_t covers every 16-bit value once, negatives included.
    std::vector<int16_t> all(65536);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int16_t>(i);
    for (audio_format_t wide : {kP24, kQ, k32, kF}) {
        SCOPED_TRACE(wide);
        Bytes mid(all.size() * audio_bytes_per_sample(wide));
        memcpy_by_audio_format(mid.data(), wide, all.data(), k16, all.size());
        std::vector<int16_t> back(all.size());
        memcpy_by_audio_format(back.data(), k16, mid.data(), wide, all.size());
        EXPECT_EQ(back, all);
    }
}

TEST(Convert, RoundTripP24Through32AndFloatIsExact) {
    Bytes src = random_samples(kP24, 4096, 99);
    for (audio_format_t wide : {k32, kQ, kF}) {
        SCOPED_TRACE(wide);
        // Four bytes per sample suit all three wide formats.
        Bytes mid(4096 * 4);
        memcpy_by_audio_format(mid.data(), wide, src.data(), kP24, 4096);
        Bytes back(src.size());
        memcpy_by_audio_format(back.data(), kP24, mid.data(), wide, 4096);
        EXPECT_EQ(back, src);
    }
}

TEST(AudioH, SampleSizesAndChannelCounts) {
    EXPECT_EQ(audio_bytes_per_sample(kP24), 3u);
    EXPECT_EQ(audio_bytes_per_sample(k16), 2u);
    EXPECT_EQ(audio_bytes_per_sample(AUDIO_FORMAT_INVALID), 0u);
    EXPECT_EQ(audio_channel_count_from_in_mask(AUDIO_CHANNEL_IN_STEREO), 2u);
    EXPECT_EQ(audio_channel_count_from_in_mask(AUDIO_CHANNEL_IN_MONO), 1u);
    EXPECT_EQ(audio_channel_count_from_out_mask(AUDIO_CHANNEL_OUT_STEREO), 2u);
    EXPECT_EQ(audio_channel_count_from_out_mask(AUDIO_CHANNEL_OUT_5POINT1), 6u);
    // INDEX_HDR puts representation 2 in the top two bits, so the count is the popcount of 0xF,
    // which is 4.
    EXPECT_EQ(audio_channel_count_from_in_mask(AUDIO_CHANNEL_INDEX_HDR | 0xF), 4u);
}

}  // namespace
