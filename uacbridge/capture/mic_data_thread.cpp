// mic_data_thread: the direct microphone source of the device -> PC
// direction, used instead of the AudioRecord source when
// persist.uac.directly_mic is set. Reads the codec's six microphone channels
// through tinyalsa and folds them to the stereo the PC records.
//
// Codec capture: 6 channels x 16 bits, 128-frame periods x 2; one read takes
// the whole ring, 256 frames = 5.33 ms = 3072 bytes, and gives one 1024-byte
// stereo block.
#define LOG_TAG "UAC_DEVICE.recorder"

#include "mic_data_thread.h"

#include <android/log.h>
#include <pthread.h>
#include <stdlib.h>
#include <tinyalsa/asoundlib.h>

#if defined(__SSE2__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include <chrono>
#include <mutex>
#include <vector>

#include "../core/delays.h"
#include "../core/failure_log.h"
#include "../core/sighand.h"
#include "../pcm/audio_device.h"
#include "../pcm/uac_pcm.h"
#include "capture.h"
#include "capture_pool.h"

namespace {

constexpr const char *kName = "mic_data_thread";
constexpr unsigned int kCodecCard = 0;
constexpr unsigned int kCodecDevice = 0;
constexpr unsigned int kCodecChannels = 6;
constexpr unsigned int kCodecPeriodFrames = 128;
constexpr unsigned int kCodecPeriods = 2;
constexpr int kOpenAttempts = 3;
constexpr int kPoolBlocks = 4;

// Capture routing of the codec: slots SLIM TX3..TX8 into the six-channel
// SLIM_0_TX back end feeding MultiMedia1, slot TXn from decimator DECn at
// gain 108 on a digital microphone (TX3 DMIC4, TX4 DMIC5, TX5 DMIC0,
// TX6 DMIC1, TX7 DMIC2, TX8 DMIC3).
constexpr const char *kMicPathCommands[] = {
        "tinymix 'MultiMedia1 Mixer SLIM_0_TX'  1",
        "tinymix 'AIF1_CAP Mixer SLIM TX3' 1",
        "tinymix 'AIF1_CAP Mixer SLIM TX4' 1",
        "tinymix 'AIF1_CAP Mixer SLIM TX5' 1",
        "tinymix 'AIF1_CAP Mixer SLIM TX6' 1",
        "tinymix 'AIF1_CAP Mixer SLIM TX7' 1",
        "tinymix 'AIF1_CAP Mixer SLIM TX8' 1",
        "tinymix 'DEC3 Volume' '108'",
        "tinymix 'DEC4 Volume' '108'",
        "tinymix 'DEC5 Volume' '108'",
        "tinymix 'DEC6 Volume' '108'",
        "tinymix 'DEC7 Volume' '108'",
        "tinymix 'DEC8 Volume' '108'",
        "tinymix 'SLIM_0_TX Channels' 'Six'",
        "tinymix 'SLIM TX3 MUX' 'DEC3'",
        "tinymix 'ADC MUX3' 'DMIC'",
        "tinymix 'DMIC MUX3' 'DMIC4'",
        "tinymix 'SLIM TX4 MUX' 'DEC4'",
        "tinymix 'ADC MUX4' 'DMIC'",
        "tinymix 'DMIC MUX4' 'DMIC5'",
        "tinymix 'SLIM TX5 MUX' 'DEC5'",
        "tinymix 'ADC MUX5' 'DMIC'",
        "tinymix 'DMIC MUX5' 'DMIC0'",
        "tinymix 'SLIM TX6 MUX' 'DEC6'",
        "tinymix 'ADC MUX6' 'DMIC'",
        "tinymix 'DMIC MUX6' 'DMIC1'",
        "tinymix 'SLIM TX7 MUX' 'DEC7'",
        "tinymix 'ADC MUX7' 'DMIC'",
        "tinymix 'DMIC MUX7' 'DMIC2'",
        "tinymix 'SLIM TX8 MUX' 'DEC8'",
        "tinymix 'ADC MUX8' 'DMIC'",
        "tinymix 'DMIC MUX8' 'DMIC3'",
        "tinymix 'SLIM_0_TX Format' 'S16_LE'",
};
static_assert(sizeof(kMicPathCommands) / sizeof(kMicPathCommands[0]) == 33, "mixer commands");

inline int16_t clamp16(int32_t v) {
    return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v));
}

[[noreturn]] void finish(Audio_Device *dev) {
    dev->worker_created.store(false, std::memory_order_release);
    dev->worker_thread.store(0);
    dev->notify_state();  // glass_pc may wait to start the next one
    pthread_exit(nullptr);
}

}  // namespace

// Each frame is three 32-bit words (ch0|ch1, ch2|ch3, ch4|ch5); the stereo
// frame is their lane-wise sum, widened to 32 bits and clamped back. Every
// kernel folds whole steps from `i` on and returns where it stopped; the
// scalar one finishes.
namespace {

size_t fold_scalar(int16_t *dst, const int16_t *src, size_t i, size_t frames) {
    for (; i < frames; ++i) {
        const int16_t *in = src + 6 * i;
        dst[2 * i] = clamp16(static_cast<int32_t>(in[0]) + in[2] + in[4]);
        dst[2 * i + 1] = clamp16(static_cast<int32_t>(in[1]) + in[3] + in[5]);
    }
    return i;
}

#if defined(__SSE2__)
// Four frames per step.
size_t fold_sse2(int16_t *dst, const int16_t *src, size_t i, size_t frames) {
    for (; i + 4 <= frames; i += 4) {
        const int16_t *in = src + 6 * i;
        // Words w0..w11 of four frames; frame k holds w3k, w3k+1, w3k+2.
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8)));
        const __m128 c = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16)));
        const __m128 w6w9 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2));   // w6 w6 w9 w9
        const __m128 w1w4 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));   // w1 w1 w4 w4
        const __m128 w7w10 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));  // w7 w7 w10 w10
        const __m128 w2w5 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));   // w2 w2 w5 w5
        const __m128 w8w11 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0));  // w8 w8 w11 w11
        const __m128i x = _mm_castps_si128(_mm_shuffle_ps(a, w6w9, _MM_SHUFFLE(2, 0, 3, 0)));
        const __m128i y = _mm_castps_si128(_mm_shuffle_ps(w1w4, w7w10, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i z = _mm_castps_si128(_mm_shuffle_ps(w2w5, w8w11, _MM_SHUFFLE(2, 0, 2, 0)));
        // Even channels: the low halves, widened by a multiply-add with (1, 0).
        const __m128i even = _mm_set1_epi32(1);
        const __m128i left = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(x, even), _mm_madd_epi16(y, even)),
                                           _mm_madd_epi16(z, even));
        const __m128i right = _mm_add_epi32(
                _mm_add_epi32(_mm_srai_epi32(x, 16), _mm_srai_epi32(y, 16)), _mm_srai_epi32(z, 16));
        const __m128i l16 = _mm_packs_epi32(left, left);
        const __m128i r16 = _mm_packs_epi32(right, right);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i), _mm_unpacklo_epi16(l16, r16));
    }
    return i;
}

// Sixteen frames per step: two-source permutes gather the three word
// positions from the three registers, the sums are clamped in 32 bits and
// joined into stereo words without a pack.
__attribute__((target("avx512f,avx512bw"))) size_t fold_avx512(int16_t *dst, const int16_t *src, size_t i,
                                                              size_t frames) {
    // First from a (0..15) and b (16..31), then the rest from c (16.. in the second step).
    const __m512i x_ab = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0);
    const __m512i x_c = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29);
    const __m512i y_ab = _mm512_setr_epi32(1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0);
    const __m512i y_c = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30);
    const __m512i z_ab = _mm512_setr_epi32(2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0);
    const __m512i z_c = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31);
    const __m512i even = _mm512_set1_epi32(1);
    const __m512i hi = _mm512_set1_epi32(INT16_MAX);
    const __m512i lo = _mm512_set1_epi32(INT16_MIN);
    const __m512i low_half = _mm512_set1_epi32(0xFFFF);
    const __mmask16 kAll = 0xFFFF;
    for (; i + 16 <= frames; i += 16) {
        const int16_t *in = src + 6 * i;
        const __m512i a = _mm512_loadu_si512(in);
        const __m512i b = _mm512_loadu_si512(in + 32);
        const __m512i c = _mm512_loadu_si512(in + 64);
        const __m512i x = _mm512_permutex2var_epi32(_mm512_permutex2var_epi32(a, x_ab, b), x_c, c);
        const __m512i y = _mm512_permutex2var_epi32(_mm512_permutex2var_epi32(a, y_ab, b), y_c, c);
        const __m512i z = _mm512_permutex2var_epi32(_mm512_permutex2var_epi32(a, z_ab, b), z_c, c);
        __m512i left = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(x, even), _mm512_madd_epi16(y, even)),
                                        _mm512_madd_epi16(z, even));
        // The zero-masking forms with every lane set: the plain ones leave
        // GCC 12 warning about their undefined pass-through operand.
        __m512i right = _mm512_add_epi32(
                _mm512_add_epi32(_mm512_maskz_srai_epi32(kAll, x, 16), _mm512_maskz_srai_epi32(kAll, y, 16)),
                _mm512_maskz_srai_epi32(kAll, z, 16));
        left = _mm512_maskz_max_epi32(kAll, _mm512_maskz_min_epi32(kAll, left, hi), lo);
        right = _mm512_maskz_max_epi32(kAll, _mm512_maskz_min_epi32(kAll, right, hi), lo);
        const __m512i out = _mm512_or_si512(_mm512_and_si512(left, low_half), _mm512_maskz_slli_epi32(kAll, right, 16));
        _mm512_storeu_si512(dst + 2 * i, out);
    }
    return i;
}
#elif defined(__ARM_NEON)
// Four frames per step: vld3 splits the twelve words into the three word
// positions.
size_t fold_neon(int16_t *dst, const int16_t *src, size_t i, size_t frames) {
    for (; i + 4 <= frames; i += 4) {
        const int32x4x3_t w = vld3q_s32(reinterpret_cast<const int32_t *>(src + 6 * i));
        const int32x4_t left = vaddq_s32(vaddq_s32(vshrq_n_s32(vshlq_n_s32(w.val[0], 16), 16),
                                                   vshrq_n_s32(vshlq_n_s32(w.val[1], 16), 16)),
                                         vshrq_n_s32(vshlq_n_s32(w.val[2], 16), 16));
        const int32x4_t right =
                vaddq_s32(vaddq_s32(vshrq_n_s32(w.val[0], 16), vshrq_n_s32(w.val[1], 16)), vshrq_n_s32(w.val[2], 16));
        int16x4x2_t out;
        out.val[0] = vqmovn_s32(left);
        out.val[1] = vqmovn_s32(right);
        vst2_s16(dst + 2 * i, out);
    }
    return i;
}
#endif

using FoldKernel = size_t (*)(int16_t *, const int16_t *, size_t, size_t);

// The widest kernel the CPU runs, chosen once.
FoldKernel pick_fold() {
#if defined(__SSE2__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return fold_avx512;
    return fold_sse2;
#elif defined(__ARM_NEON)
    return fold_neon;
#else
    return nullptr;
#endif
}

}  // namespace

void mic_fold_six_to_stereo(int16_t *dst, const int16_t *src, size_t frames) {
    static const FoldKernel kernel = pick_fold();
    size_t i = kernel != nullptr ? kernel(dst, src, 0, frames) : 0;
#if defined(__SSE2__)
    if (kernel != fold_sse2) i = fold_sse2(dst, src, i, frames);
#endif
    fold_scalar(dst, src, i, frames);
}

std::vector<MicFoldKernel> mic_fold_kernels() {
    std::vector<MicFoldKernel> out;
    out.push_back({"scalar", [](int16_t *d, const int16_t *s, size_t n) { fold_scalar(d, s, 0, n); }});
#if defined(__SSE2__)
    out.push_back({"sse2", [](int16_t *d, const int16_t *s, size_t n) { fold_scalar(d, s, fold_sse2(d, s, 0, n), n); }});
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        out.push_back({"avx512", [](int16_t *d, const int16_t *s, size_t n) {
                           fold_scalar(d, s, fold_avx512(d, s, 0, n), n);
                       }});
    }
#elif defined(__ARM_NEON)
    out.push_back({"neon", [](int16_t *d, const int16_t *s, size_t n) { fold_scalar(d, s, fold_neon(d, s, 0, n), n); }});
#endif
    return out;
}

int directly_mic_path_config() {
    for (const char *command : kMicPathCommands) {
        int status = system(command);
        if (status != 0) {
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: failed to execute '%s'",
                                "directly_mic_path_config", command);
            return status;
        }
    }
    return 0;
}

void *mic_data_thread(void *arg) {
    auto *dev = static_cast<Audio_Device *>(arg);
    install_sighand(sighand_recorder);
    stream_counters_bind_thread(&dev->counters);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: start, tid %lu", kName,
                        static_cast<unsigned long>(pthread_self()));

    struct pcm_config config {};
    config.channels = kCodecChannels;
    config.rate = dev->rate;
    config.period_size = kCodecPeriodFrames;
    config.period_count = kCodecPeriods;
    config.format = PCM_FORMAT_S16_LE;
    if (uac_pcm_open(kCodecCard, kCodecDevice, PCM_IN, config, &dev->local_pcm, kOpenAttempts) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: open local pcm count over, exit!", kName);
        dev->worker_created.store(false, std::memory_order_release);
        pthread_exit(nullptr);
    }

    // B: the codec's whole ring in bytes; F frames per read; one block B / 3.
    const unsigned int ring_bytes =
            pcm_frames_to_bytes(dev->local_pcm, pcm_get_buffer_size(dev->local_pcm));
    const size_t frames = ring_bytes / (kCodecChannels * sizeof(int16_t));
    dev->request_buffer_list(static_cast<int>(2 * (ring_bytes / 6)), kPoolBlocks);

    // Scratch: the raw read area first (B bytes); the fold works from it in
    // one pass, so the plane area behind it stays unused.
    if (dev->convert_buffer == nullptr) {
        dev->convert_buffer = static_cast<uint8_t *>(malloc(3 * static_cast<size_t>(ring_bytes)));
        if (dev->convert_buffer == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: Failed to malloc uac_buffer", kName);
            dev->release_buffers();
            pcm_close(dev->local_pcm);
            dev->local_pcm = nullptr;
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: exit", kName);
            finish(dev);
        }
    }
    const auto *raw = reinterpret_cast<const int16_t *>(dev->convert_buffer);

    // A failed read is tried again after about the time one read takes, so
    // a codec that fails at once neither spins nor floods the log.
    const std::chrono::milliseconds backoff(static_cast<long long>(1 + frames * 1000 / (dev->rate != 0 ? dev->rate : 48000)));
    FailureLog read_failures;
    uac_block_list held;
    while (dev->running.load(std::memory_order_acquire)) {
        if (!pool_take(dev, dev->free_list, &held)) {
            dev->wait_buffer_cond(uac_delay(UacDelay::kBufferWait), [dev] {
                return !dev->free_list.empty() || !dev->running.load(std::memory_order_acquire);
            });
            continue;
        }
        if (pcm_read(dev->local_pcm, dev->convert_buffer, ring_bytes) < 0) {
            dev->counters.add(Stream_Count::kDeviceErrors);
            uint32_t suppressed = 0;
            if (read_failures.due(&suppressed)) {
                if (suppressed == 0) {
                    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: failed to read the local mic data",
                                        kName);
                } else {
                    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                                        "%s: failed to read the local mic data (%u suppressed)", kName,
                                        suppressed);
                }
            }
            pool_put(dev, dev->free_list, &held);
            dev->wait_buffer_cond(backoff, [dev] { return !dev->running.load(std::memory_order_acquire); });
            continue;
        }
        mic_fold_six_to_stereo(reinterpret_cast<int16_t *>(held.front()->data), raw, frames);
        dev->counters.add(Stream_Count::kDeviceFrames, frames);
        pool_put(dev, dev->avail_list, &held);
    }

    free(dev->convert_buffer);
    dev->convert_buffer = nullptr;
    dev->release_buffers();
    pcm_close(dev->local_pcm);
    dev->local_pcm = nullptr;
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: normal exit", kName);
    finish(dev);
}
