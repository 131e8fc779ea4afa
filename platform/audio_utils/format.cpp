// Converts arrays of PCM samples between the formats that memcpy_by_audio_format accepts. Each
// integer format's Fmt struct reads a sample into a signed Q0.31 value held in 64 bits, and writes
// one back with a shift and a clamp. Float samples go through float_to_int instead. The convert
// template pairs a source struct with a destination struct, and the two outer switches choose that
// pair from the format tags. Packed 24-bit to 16-bit takes its own route, memcpy_to_i16_from_p24,
// which on x86 picks the widest SIMD kernel the CPU runs once, at the first call, and on aarch64
// uses NEON. Every path accepts dst == src, and unknown formats log a fatal line and abort.
#define LOG_TAG "audio_utils_format"

#include <audio_utils/format.h>
#include <audio_utils/primitives.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <log/log.h>

#include "format_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates the x86 kernels, which are chosen at run time from the CPU's features.
#define ORV_FORMAT_X86 1
#elif defined(__aarch64__)
#include <arm_neon.h>
// NEON needs no run-time check on aarch64.
#define ORV_FORMAT_NEON 1
#endif

namespace {

// Every integer format is read into a signed Q0.31 value held in 64 bits, so
// that Q8.23's headroom survives; narrowing is an arithmetic shift (truncation
// towards minus infinity) and a clamp. Float goes its own way: scaled, rounded
// to nearest and clamped.

template <typename T>
T load_as(const uint8_t *p) {
    // memcpy lets p have any alignment and lets raw bytes be read as T, in the host's byte order.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store_as(uint8_t *p, T v) {
    memcpy(p, &v, sizeof v);
}

// Inclusive bounds; used after each narrowing shift, so Q8.23 headroom or a large value saturates
// instead of wrapping.
int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Float to an integer of `bits` significant bits, rounded, clamped; NaN gives 0.
int64_t float_to_int(float f, int bits) {
    // Example: with bits 16 and f = 0.5, scale is 32768 and x is 16384, returned as 16384.
    const double scale = static_cast<double>(1LL << (bits - 1));
    const double x = static_cast<double>(f) * scale;
    const int64_t hi = (1LL << (bits - 1)) - 1;
    const int64_t lo = -(1LL << (bits - 1));
    // NaN compares unequal to itself. It is caught here because both range tests below would be
    // false for it.
    if (x != x) return 0;
    // Clamping before llround keeps the result in range: with bits 16, f = 1.0 gives x = 32768 and
    // returns 32767, and f = -1.0 gives -32768 (lo).
    if (x >= static_cast<double>(hi)) return hi;
    if (x <= static_cast<double>(lo)) return lo;
    return llround(x);
}

struct FmtU8 {
    static constexpr size_t kSize = 1;
    static constexpr bool kFloat = false;
    // Offset binary, where 0x80 is silence: 0xFF loads as 127 << 24 and 0x00 as -128 << 24.
    static int64_t load(const uint8_t *p) { return (static_cast<int64_t>(p[0]) - 0x80) * (1LL << 24); }
    static void store(uint8_t *p, int64_t q31) {
        // Keeps the top 8 bits and truncates the rest towards minus infinity; adding 0x80 moves
        // -128..127 back to 0..255.
        p[0] = static_cast<uint8_t>(clamp64(q31 >> 24, -128, 127) + 0x80);
    }
    static void store_float(uint8_t *p, float f) { p[0] = static_cast<uint8_t>(float_to_int(f, 8) + 0x80); }
};

struct FmtI16 {
    static constexpr size_t kSize = 2;
    static constexpr bool kFloat = false;
    // -32768 becomes INT32_MIN, the bottom of Q0.31.
    static int64_t load(const uint8_t *p) { return static_cast<int64_t>(load_as<int16_t>(p)) * (1LL << 16); }
    static void store(uint8_t *p, int64_t q31) {
        store_as(p, static_cast<int16_t>(clamp64(q31 >> 16, INT16_MIN, INT16_MAX)));
    }
    static void store_float(uint8_t *p, float f) { store_as(p, static_cast<int16_t>(float_to_int(f, 16))); }
};

struct FmtP24 {
    static constexpr size_t kSize = 3;
    static constexpr bool kFloat = false;
    // Placing the three little-endian bytes in the top 24 bits of an int32 already gives Q0.31:
    // bytes 0x00 0x34 0x12 give 0x12340000.
    static int64_t load(const uint8_t *p) {
        // Byte 2 carries the sign.
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                         static_cast<uint32_t>(p[1]) << 16 |
                                         static_cast<uint32_t>(p[2]) << 24);
        return v;
    }
    // Writes the low 24 bits little-endian. Callers pass -2^23..2^23-1, so the bits the casts drop
    // are only copies of the sign.
    static void put(uint8_t *p, int64_t v24) {
        p[0] = static_cast<uint8_t>(v24);
        p[1] = static_cast<uint8_t>(v24 >> 8);
        p[2] = static_cast<uint8_t>(v24 >> 16);
    }
    static void store(uint8_t *p, int64_t q31) { put(p, clamp64(q31 >> 8, -(1 << 23), (1 << 23) - 1)); }
    static void store_float(uint8_t *p, float f) { put(p, float_to_int(f, 24)); }
};

struct FmtQ8_23 {
    static constexpr size_t kSize = 4;
    static constexpr bool kFloat = false;
    // Bits above bit 23 are headroom. Multiplying by 256 in 64 bits keeps them, so 1 << 24 (twice
    // full scale) loads as 1 << 32.
    static int64_t load(const uint8_t *p) { return static_cast<int64_t>(load_as<int32_t>(p)) * (1LL << 8); }
    static void store(uint8_t *p, int64_t q31) {
        // The output has no headroom: anything past the 24-bit range is clamped.
        store_as(p, static_cast<int32_t>(clamp64(q31 >> 8, -(1 << 23), (1 << 23) - 1)));
    }
    static void store_float(uint8_t *p, float f) { store_as(p, static_cast<int32_t>(float_to_int(f, 24))); }
};

struct FmtI32 {
    static constexpr size_t kSize = 4;
    static constexpr bool kFloat = false;
    // Already Q0.31.
    static int64_t load(const uint8_t *p) { return load_as<int32_t>(p); }
    static void store(uint8_t *p, int64_t q31) {
        store_as(p, static_cast<int32_t>(clamp64(q31, INT32_MIN, INT32_MAX)));
    }
    static void store_float(uint8_t *p, float f) { store_as(p, static_cast<int32_t>(float_to_int(f, 32))); }
};

struct FmtFloat {
    static constexpr size_t kSize = 4;
    static constexpr bool kFloat = true;
    // There is only loadf, because convert_one never calls load on a float source.
    static float loadf(const uint8_t *p) { return load_as<float>(p); }
    static void store(uint8_t *p, int64_t q31) {
        // Divides by 2^31, so INT32_MIN maps to -1.0 and 0x40000000 to 0.5. Headroom from a Q8.23
        // source gives values beyond ±1.0, and these are not clamped.
        store_as(p, static_cast<float>(static_cast<double>(q31) * (1.0 / 2147483648.0)));
    }
    static void store_float(uint8_t *p, float f) { store_as(p, f); }
};

template <typename S, typename D>
inline void convert_one(uint8_t *d, const uint8_t *s) {
    // if constexpr instantiates only the branch for S, so a float source needs no load and an
    // integer source no loadf.
    if constexpr (S::kFloat) {
        D::store_float(d, S::loadf(s));
    } else {
        D::store(d, S::load(s));
    }
}

// Narrowing (or same size) runs forwards and widening backwards, so that
// dst == src works either way: each sample is read before its bytes are
// overwritten.
template <typename S, typename D>
void convert(void *dst, const void *src, size_t count) {
    uint8_t *d = static_cast<uint8_t *>(dst);
    const uint8_t *s = static_cast<const uint8_t *>(src);
    // Example in place, I16 to I32 (widening), runs from the last sample. Writing sample i covers
    // bytes 4i..4i+3, which hold source samples 2i and 2i+1; these are already read, or are being
    // read before the store.
    if constexpr (D::kSize <= S::kSize) {
        for (size_t i = 0; i < count; ++i) convert_one<S, D>(d + i * D::kSize, s + i * S::kSize);
    } else {
        for (size_t i = count; i-- > 0;) convert_one<S, D>(d + i * D::kSize, s + i * S::kSize);
    }
}

// Keeps bytes 1 and 2, the same result as FmtI16::store's shift by 16 with no clamp needed. It
// also finishes the tails of the SSSE3 and NEON kernels.
void p24_to_i16_scalar(int16_t *dst, const uint8_t *src, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = src + 3 * i;
        dst[i] = static_cast<int16_t>(static_cast<uint16_t>(p[1] | (p[2] << 8)));
    }
}

#if ORV_FORMAT_X86
// 8 samples per pass: two 16-byte loads of 4 samples each, bytes 1 and 2 of
// every sample gathered by one shuffle per load. Both loads come before the
// store, and a pass writes below where the next one reads, so dst == src works.
// Returns the samples done; inlined into the AVX2 kernel too, so that kernel
// never runs legacy SSE code with the upper halves dirty (a costly switch).
__attribute__((target("ssse3"), always_inline)) inline size_t p24_to_i16_128(int16_t *dst, const uint8_t *src,
                                                                               size_t count) {
    // A negative mask byte zeroes its output byte. lo fills output bytes 0-7 from the first load
    // and hi fills bytes 8-15 from the second, so the OR holds 8 samples in order.
    const __m128i lo = _mm_setr_epi8(1, 2, 4, 5, 7, 8, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 5, 7, 8, 10, 11);
    size_t i = 0;
    // The second load reads 4 bytes past the 8 samples: stop while 10 remain.
    for (; i + 10 <= count; i += 8) {
        const uint8_t *p = src + 3 * i;
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12));
        __m128i out = _mm_or_si128(_mm_shuffle_epi8(a, lo), _mm_shuffle_epi8(b, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), out);
    }
    // The caller converts the remaining count - i samples, fewer than 10.
    return i;
}

__attribute__((target("ssse3"))) void p24_to_i16_ssse3(int16_t *dst, const uint8_t *src, size_t count) {
    size_t i = p24_to_i16_128(dst, src, count);
    p24_to_i16_scalar(dst + i, src + 3 * i, count - i);
}

// 16 samples per pass: lane 0 gathers samples 0-3 and 4-7, lane 1 samples
// 8-11 and 12-15, so the result is in order without a cross-lane shuffle.
__attribute__((target("avx2"))) void p24_to_i16_avx2(int16_t *dst, const uint8_t *src, size_t count) {
    const __m256i lo = _mm256_setr_epi8(1, 2, 4, 5, 7, 8, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1,
                                        1, 2, 4, 5, 7, 8, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i hi = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 5, 7, 8, 10, 11,
                                        -1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 5, 7, 8, 10, 11);
    size_t i = 0;
    // The last load reads 4 bytes past the 16 samples: stop while 18 remain.
    for (; i + 18 <= count; i += 16) {
        const uint8_t *p = src + 3 * i;
        // a takes samples 0-3 in its low lane and 8-11 in its high lane (from p + 24); b takes
        // samples 4-7 and 12-15 (from p + 12 and p + 36).
        __m256i a = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 24)), 1);
        __m256i b = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 36)), 1);
        __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(a, lo), _mm256_shuffle_epi8(b, hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), out);
    }
    // Fewer than 18 samples remain here. The 128-bit pass may take 8 more, and the byte loop does
    // the rest.
    i += p24_to_i16_128(dst + i, src + 3 * i, count - i);
    for (; i < count; ++i) {
        const uint8_t *q = src + 3 * i;
        dst[i] = static_cast<int16_t>(static_cast<uint16_t>(q[1] | (q[2] << 8)));
    }
    // Clears the upper register halves before returning to code that may run legacy SSE.
    _mm256_zeroupper();
}

// 32 samples per pass: one two-register byte permute picks bytes 1 and 2 of
// each sample out of the 96 input bytes. Reads exactly the samples it
// converts, and writes below where the next pass reads.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void p24_to_i16_vbmi(int16_t *dst, const uint8_t *src,
                                                                            size_t count) {
    alignas(64) uint8_t index[64];
    // index[j] is the source byte for output byte j: j = 0 gives 1, j = 1 gives 2, j = 2 gives 4,
    // and j = 63 gives 95. Values 64-95 select from b.
    for (int j = 0; j < 64; ++j) index[j] = static_cast<uint8_t>(3 * (j / 2) + 1 + (j % 2));
    const __m512i idx = _mm512_load_si512(index);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const uint8_t *p = src + 3 * i;
        __m512i a = _mm512_loadu_si512(p);
        // Only 32 bytes are loaded, so a pass reads 96 bytes, exactly 32 samples. The upper half
        // of b is left undefined by the cast and is never indexed.
        __m512i b = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 64)));
        _mm512_storeu_si512(dst + i, _mm512_permutex2var_epi8(a, idx, b));
    }
    // The tail of fewer than 32 samples goes through the 128-bit pass, then the byte loop.
    i += p24_to_i16_128(dst + i, src + 3 * i, count - i);
    for (; i < count; ++i) {
        const uint8_t *q = src + 3 * i;
        dst[i] = static_cast<int16_t>(static_cast<uint16_t>(q[1] | (q[2] << 8)));
    }
    _mm256_zeroupper();
}

using P24Fn = void (*)(int16_t *, const uint8_t *, size_t);

// __builtin_cpu_init fills the feature data that the checks read. The kernels are tried widest
// first, falling back to the byte loop.
P24Fn pick_p24_kernel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")) return p24_to_i16_vbmi;
    if (__builtin_cpu_supports("avx2")) return p24_to_i16_avx2;
    if (__builtin_cpu_supports("ssse3")) return p24_to_i16_ssse3;
    return p24_to_i16_scalar;
}
#elif ORV_FORMAT_NEON
// vld3 splits bytes 0/1/2 of 16 samples into three registers; the store writes
// below where the next pass reads, so dst == src works.
void p24_to_i16_neon(int16_t *dst, const uint8_t *src, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // vld3q_u8 de-interleaves 48 bytes: val[0] gets byte 0 of each of the 16 samples, val[1]
        // byte 1, and val[2] byte 2.
        uint8x16x3_t in = vld3q_u8(src + 3 * i);
        uint8x16x2_t out = {{in.val[1], in.val[2]}};
        // Interleaves byte 1 with byte 2 of each sample, which on a little-endian target is that
        // sample's int16. The pass writes 32 bytes at 2i, below the next read at 3i + 48.
        vst2q_u8(reinterpret_cast<uint8_t *>(dst + i), out);
    }
    p24_to_i16_scalar(dst + i, src + 3 * i, count - i);
}
#endif

// Never returns, so the switch defaults that call it need no value.
[[noreturn]] void unsupported(audio_format_t dst_format, audio_format_t src_format) {
    __android_log_print(ANDROID_LOG_FATAL, LOG_TAG, "invalid src format %#x for dst format %#x",
                        static_cast<unsigned>(src_format), static_cast<unsigned>(dst_format));
    abort();
}

template <typename S>
void convert_from(void *dst, audio_format_t dst_format, const void *src, audio_format_t src_format,
                  size_t count) {
    switch (dst_format) {
        case AUDIO_FORMAT_PCM_8_BIT: return convert<S, FmtU8>(dst, src, count);
        case AUDIO_FORMAT_PCM_16_BIT: return convert<S, FmtI16>(dst, src, count);
        case AUDIO_FORMAT_PCM_24_BIT_PACKED: return convert<S, FmtP24>(dst, src, count);
        case AUDIO_FORMAT_PCM_8_24_BIT: return convert<S, FmtQ8_23>(dst, src, count);
        case AUDIO_FORMAT_PCM_32_BIT: return convert<S, FmtI32>(dst, src, count);
        case AUDIO_FORMAT_PCM_FLOAT: return convert<S, FmtFloat>(dst, src, count);
        default: unsupported(dst_format, src_format);
    }
}

}  // namespace

// Lists the scalar kernel first, then each SIMD kernel this CPU can run. NEON is added without a
// check.
std::vector<orvhost::audio_utils::P24Kernel> orvhost::audio_utils::p24_kernels() {
    std::vector<P24Kernel> out = {{"scalar", p24_to_i16_scalar}};
#if ORV_FORMAT_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) out.push_back({"ssse3", p24_to_i16_ssse3});
    if (__builtin_cpu_supports("avx2")) out.push_back({"avx2", p24_to_i16_avx2});
    if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")) {
        out.push_back({"avx512vbmi", p24_to_i16_vbmi});
    }
#elif ORV_FORMAT_NEON
    out.push_back({"neon", p24_to_i16_neon});
#endif
    return out;
}

extern "C" void memcpy_to_i16_from_p24(int16_t *dst, const uint8_t *src, size_t count) {
#if ORV_FORMAT_X86
    // The kernel is chosen once, at the first call; C++ runs a function-local static initialiser
    // exactly once, even when first calls race.
    static const P24Fn kernel = pick_p24_kernel();
    kernel(dst, src, count);
#elif ORV_FORMAT_NEON
    p24_to_i16_neon(dst, src, count);
#else
    p24_to_i16_scalar(dst, src, count);
#endif
}

extern "C" void memcpy_by_audio_format(void *dst, audio_format_t dst_format, const void *src,
                                       audio_format_t src_format, size_t count) {
    // Returns before any format is checked, so unknown formats do not abort when count is 0.
    if (count == 0) return;
    if (dst_format == src_format) {
        // For the same format this is a plain byte copy, and memmove lets the buffers overlap. A
        // size of 0 marks an unknown format and aborts.
        size_t size = audio_bytes_per_sample(dst_format);
        if (size == 0) unsupported(dst_format, src_format);
        memmove(dst, src, count * size);
        return;
    }
    switch (src_format) {
        case AUDIO_FORMAT_PCM_24_BIT_PACKED:
            // The SIMD path gives the same result as convert<FmtP24, FmtI16>, which truncates the
            // same way.
            if (dst_format == AUDIO_FORMAT_PCM_16_BIT) {
                memcpy_to_i16_from_p24(static_cast<int16_t *>(dst), static_cast<const uint8_t *>(src), count);
                return;
            }
            return convert_from<FmtP24>(dst, dst_format, src, src_format, count);
        case AUDIO_FORMAT_PCM_8_BIT: return convert_from<FmtU8>(dst, dst_format, src, src_format, count);
        case AUDIO_FORMAT_PCM_16_BIT: return convert_from<FmtI16>(dst, dst_format, src, src_format, count);
        case AUDIO_FORMAT_PCM_8_24_BIT: return convert_from<FmtQ8_23>(dst, dst_format, src, src_format, count);
        case AUDIO_FORMAT_PCM_32_BIT: return convert_from<FmtI32>(dst, dst_format, src, src_format, count);
        case AUDIO_FORMAT_PCM_FLOAT: return convert_from<FmtFloat>(dst, dst_format, src, src_format, count);
        // An unknown source aborts even when the destination format is known.
        default: unsupported(dst_format, src_format);
    }
}
