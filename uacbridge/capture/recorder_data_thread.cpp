// recorder_data_thread: the AudioRecord source of the device -> PC direction.
//
// The recorder is opened once and never stopped between recordings, so a
// recording starts with no input-stream start-up delay. While the PC records
// (recorder_running set) every read becomes a block for glass_pc; while it
// does not, the thread keeps reading and keeps only the newest block, so a
// recording starts with audio at most one period old.
//
// Standard configuration: one period = 480 frames = 10 ms; a read is 2880
// bytes of 24-bit packed stereo, a block 1920 bytes of 16-bit stereo; the
// blocking read paces the loop, there is no other sleep.
#define LOG_TAG "UAC_DEVICE.recorder"

#include "recorder_data_thread.h"

#include <android/log.h>
#include <audio_utils/format.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "../core/delays.h"
#include "../core/failure_log.h"
#include "../core/sighand.h"
#include "../pcm/audio_device.h"
#include "capture_pool.h"

using android::AudioRecord;
using android::sp;
using android::String16;

std::atomic<bool> recorder_reset_due{false};

namespace {

constexpr const char *kName = "recorder_data_thread";
constexpr const char *kTimerName = "recorder_check_time_thread";
constexpr const char *kOpPackageName = "glass_pc\n";
constexpr uint32_t kRecorderRate = 48000;  // whatever the device's rate
constexpr int kPoolBlocks = 4;

// The renewal timer's objects are made once per process: a source started
// again must not re-initialise them under a timer that still waits. The timer
// ends with its source (recorder_timer_stop), so none outlives it.
pthread_once_t g_timer_once = PTHREAD_ONCE_INIT;
pthread_mutex_t recorder_timer_mutex;
pthread_cond_t recorder_timer_cond;  // on CLOCK_MONOTONIC; only the stop signals it
bool recorder_timer_stop = false;    // guarded by recorder_timer_mutex

void init_timer_objects() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&recorder_timer_mutex, nullptr);
    pthread_cond_init(&recorder_timer_cond, &attr);
    pthread_condattr_destroy(&attr);
}

void start_timer(pthread_t *timer) {
    pthread_mutex_lock(&recorder_timer_mutex);
    recorder_timer_stop = false;
    pthread_mutex_unlock(&recorder_timer_mutex);
    if (pthread_create(timer, nullptr, recorder_check_time_thread, nullptr) != 0) {
        *timer = 0;
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: check time listener thread creat failed.",
                            kName);
    }
}

// Ends a timer that still waits, or reaps one that fired.
void stop_timer(pthread_t *timer) {
    if (*timer == 0) return;
    pthread_mutex_lock(&recorder_timer_mutex);
    recorder_timer_stop = true;
    pthread_cond_signal(&recorder_timer_cond);
    pthread_mutex_unlock(&recorder_timer_mutex);
    pthread_join(*timer, nullptr);
    *timer = 0;
}

// What one source run owns; released on every way out.
struct Source {
    Audio_Device *dev = nullptr;
    int card = 0;
    audio_input_flags_t flags = AUDIO_INPUT_FLAG_NONE;
    size_t frame_count = 0;
    size_t read_bytes = 0;  // one period of 24-bit packed samples
    std::chrono::milliseconds period{10};
    FailureLog read_failures;
    pthread_t timer = 0;
    uac_block_list held;    // the one block in hand
};

[[noreturn]] void finish(Source &s) {
    Audio_Device *dev = s.dev;
    stop_timer(&s.timer);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: exit", kName);
    dev->worker_created.store(false, std::memory_order_release);
    dev->worker_thread.store(0);
    pthread_exit(nullptr);
}

void drop_scratch(Audio_Device *dev) {
    free(dev->convert_buffer);
    dev->convert_buffer = nullptr;
}

[[noreturn]] void fail(Source &s) {
    drop_scratch(s.dev);
    s.dev->release_buffers();
    finish(s);
}

// A read that gives nothing returns at once when the audio service is gone:
// the next one comes about a period later (sooner when the recording starts
// or stops, or the daemon ends), and the log gets a line a second at most.
void read_failed(Source &s, ssize_t n) {
    uint32_t suppressed = 0;
    if (s.read_failures.due(&suppressed)) {
        if (suppressed == 0) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: recorder read failed %d", kName,
                                static_cast<int>(n));
        } else {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: recorder read failed %d (%u suppressed)",
                                kName, static_cast<int>(n), suppressed);
        }
    }
    Audio_Device *dev = s.dev;
    const bool recording = dev->recorder_running.load(std::memory_order_acquire);
    dev->wait_buffer_cond(s.period, [dev, recording] {
        return dev->recorder_running.load(std::memory_order_acquire) != recording || !dev->alive.load();
    });
}

// One blocking read of a period into the scratch block, converted into the
// held block (if any); the block goes to avail_list when the read gave data,
// back to free_list otherwise.
void read_period(Source &s, bool notify) {
    Audio_Device *dev = s.dev;
    ssize_t n = dev->recorder->read(dev->convert_buffer, s.read_bytes, true);
    // Counted while streaming only: the reads of a pause only keep the pace.
    if (notify && n >= 1)
        dev->counters.add(Stream_Count::kDeviceFrames, static_cast<uint64_t>(n) / 6);
    if (notify && n < 1) dev->counters.add(Stream_Count::kDeviceErrors);
    if (n < 1) read_failed(s, n);
    if (s.held.empty()) return;  // nothing to fill: the read only kept the pace
    uac_buffer &buf = *s.held.front();
    auto &to = n >= 1 ? dev->avail_list : dev->free_list;
    if (n >= 1) {
        memcpy_by_audio_format(buf.data, AUDIO_FORMAT_PCM_16_BIT, dev->convert_buffer,
                               AUDIO_FORMAT_PCM_24_BIT_PACKED, static_cast<size_t>(n) / 3);
        buf.size = static_cast<int32_t>((2 * n) / 3);
    }
    if (notify) {
        pool_put(dev, to, &s.held);
    } else {
        pool_put_quiet(dev, to, &s.held);
    }
}

void stream(Source &s) {
    Audio_Device *dev = s.dev;
    while (dev->recorder_running.load(std::memory_order_acquire)) {
        if (!pool_take(dev, dev->free_list, &s.held)) {
            dev->wait_buffer_cond(uac_delay(UacDelay::kBufferWait), [dev] {
                return !dev->free_list.empty() || !dev->recorder_running.load(std::memory_order_acquire) ||
                       !dev->alive.load();
            });
            continue;
        }
        read_period(s, /*notify=*/true);
    }
}

void renew(Source &s, const String16 &op_package) {
    Audio_Device *dev = s.dev;
    dev->recorder->stop();
    dev->recorder.clear();
    dev->recorder = create_recorder(op_package, s.flags, s.frame_count);
    if (dev->recorder == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "glass_pc_%d: Reset Failed to creat audiorecord, exit!", s.card);
        fail(s);
    }
    if (dev->recorder->start(android::AudioSystem::SYNC_EVENT_NONE, AUDIO_SESSION_NONE) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "glass_pc_%d: recorder start failed, exit!",
                            s.card);
        dev->recorder.clear();
        fail(s);
    }
    stop_timer(&s.timer);
    start_timer(&s.timer);
    recorder_reset_due.store(false);
    dev->counters.add(Stream_Count::kRenewals);
}

// Not recording: keep reading, keep only the newest block. Nobody waits on
// the pool meanwhile, so nothing is notified.
void pause(Source &s, const String16 &op_package) {
    Audio_Device *dev = s.dev;
    if (recorder_reset_due.load()) renew(s, op_package);
    {
        std::lock_guard<std::mutex> lock(dev->buffer_mutex);
        while (dev->avail_list.size() >= 2 && !recorder_reset_due.load()) {
            dev->free_list.splice(dev->free_list.end(), dev->avail_list, dev->avail_list.begin());
        }
        dev->sync_counts_l();
    }
    for (;;) {
        if (dev->recorder_running.load(std::memory_order_acquire)) return;
        if (!dev->alive.load()) return;
        if (recorder_reset_due.load()) return;
        {
            std::lock_guard<std::mutex> lock(dev->buffer_mutex);
            if (!dev->avail_list.empty()) {
                dev->free_list.splice(dev->free_list.end(), dev->avail_list, dev->avail_list.begin());
            }
            if (!dev->free_list.empty()) {
                s.held.splice(s.held.end(), dev->free_list, dev->free_list.begin());
            }
            dev->sync_counts_l();
        }
        read_period(s, /*notify=*/false);
    }
}

}  // namespace

sp<AudioRecord> create_recorder(String16 opPackageName, audio_input_flags_t flags,
                                size_t frameCount) {
    sp<AudioRecord> recorder = new AudioRecord(opPackageName);
    if (recorder == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "Failed to new audiorecorder");
        return nullptr;
    }
    const audio_source_t source =
            (flags & AUDIO_INPUT_FLAG_FAST) != 0 ? AUDIO_SOURCE_MIC : AUDIO_SOURCE_UNPROCESSED;
    recorder->set(source, kRecorderRate, AUDIO_FORMAT_PCM_24_BIT_PACKED, AUDIO_CHANNEL_IN_STEREO,
                  frameCount, nullptr, nullptr, 0, false, AUDIO_SESSION_ALLOCATE,
                  AudioRecord::TRANSFER_SYNC, flags, static_cast<uid_t>(-1), -1, nullptr,
                  AUDIO_PORT_HANDLE_NONE, MIC_DIRECTION_UNSPECIFIED, 0.0f);
    if (recorder->initCheck() != android::NO_ERROR) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "Failed to initialize AudioRecorder");
        return nullptr;
    }
    return recorder;
}

void *recorder_check_time_thread(void *arg) {
    if (arg == nullptr) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                            "%s: recorder check time thread entry, with no params.", kTimerName);
    }
    pthread_once(&g_timer_once, init_timer_objects);
    pthread_mutex_lock(&recorder_timer_mutex);
    struct timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ms = uac_delay(UacDelay::kTrackRenewal).count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc = 0;
    while (!recorder_timer_stop && rc != ETIMEDOUT) {
        rc = pthread_cond_timedwait(&recorder_timer_cond, &recorder_timer_mutex, &deadline);
    }
    if (rc == ETIMEDOUT && !recorder_timer_stop) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: recorder reset time is up", kTimerName);
        recorder_reset_due.store(true);
    }
    pthread_mutex_unlock(&recorder_timer_mutex);
    return nullptr;
}

void *recorder_data_thread(void *arg) {
    Source s;
    s.dev = static_cast<Audio_Device *>(arg);
    Audio_Device *dev = s.dev;
    s.card = static_cast<int>(dev->card);

    const String16 op_package(kOpPackageName);
    pthread_once(&g_timer_once, init_timer_objects);
    install_sighand(sighand_recorder);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: start, tid %lu", kName,
                        static_cast<unsigned long>(pthread_self()));
    pthread_setname_np(pthread_self(), "recorder_thread");

    if (AudioRecord::getMinFrameCount(&s.frame_count, dev->rate, AUDIO_FORMAT_PCM_24_BIT_PACKED,
                                      AUDIO_CHANNEL_IN_STEREO) != android::NO_ERROR) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "glass_pc_%d: getMinFrameCount failed, exit!",
                            s.card);
        finish(s);
    }
    s.flags = dev->card == 1 ? AUDIO_INPUT_FLAG_FAST : AUDIO_INPUT_FLAG_NONE;

    // P: one period in bits (15360 = 2 x 480 x 16 in the standard configuration).
    const uint32_t period_bits = dev->channels * dev->period_size * dev->bits;
    s.read_bytes = 3 * (period_bits / 16);
    if (dev->rate != 0 && dev->period_size != 0) {
        s.period = std::chrono::milliseconds(std::max<long long>(1, 1000LL * dev->period_size / dev->rate));
    }
    bool pool_empty;
    {
        std::lock_guard<std::mutex> lock(dev->buffer_mutex);
        pool_empty = dev->avail_list.empty() && dev->free_list.empty();
    }
    if (pool_empty) dev->request_buffer_list(static_cast<int>(period_bits / 8), kPoolBlocks);

    if (dev->convert_buffer == nullptr) {
        dev->convert_buffer = static_cast<uint8_t *>(malloc(s.read_bytes));
        if (dev->convert_buffer == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: Failed to malloc uac_buffer", kName);
            dev->release_buffers();
            finish(s);
        }
    }
    dev->recorder = create_recorder(op_package, s.flags, s.frame_count);
    if (dev->recorder == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "glass_pc_%d: Failed to creat audiorecord, exit!",
                            s.card);
        fail(s);
    }
    if (dev->recorder->start(android::AudioSystem::SYNC_EVENT_NONE, AUDIO_SESSION_NONE) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "glass_pc_%d: recorder start failed, exit!",
                            s.card);
        dev->recorder.clear();
        fail(s);
    }
    start_timer(&s.timer);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: recorder start", kName);

    while (dev->alive.load()) {
        if (dev->recorder_running.load(std::memory_order_acquire)) {
            stream(s);
            continue;
        }
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: recorder pause", kName);
        pause(s, op_package);
    }

    dev->recorder->stop();
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: recorder stop", kName);
    dev->recorder.clear();
    fail(s);
}
