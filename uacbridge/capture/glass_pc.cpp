// glass_pc: the writer of the device -> PC direction. Takes the blocks its
// source filled and writes them to the gadget's playback PCM, which is what
// the PC records. It owns that PCM: validates and opens it when the PC starts
// recording, primes it, keeps the queued audio near half the ring by dropping
// blocks, pads with silence when the gadget ran short or the queue is about
// to run dry (so no block lands behind the hardware pointer, whatever the
// PC's clock), and reopens it after an underrun or a write error.
//
// Standard configuration (card 1): 480 frames = 10 ms per period, 4 periods;
// the ring holds 1920 frames = 40 ms, start threshold 960 frames = 20 ms,
// stop threshold 3840 frames. A block is written only while more than 960
// frames are free, so the PC hears the microphones about 20 to 30 ms late.
//
// Locks: pcm_mutex around every use of `pcm` (the close thread takes it too),
// buffer_mutex inside it for the pool; never the other way round.
#define LOG_TAG "UAC_DEVICE.recorder"

#include "capture.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "../core/delays.h"
#include "../core/sighand.h"
#include "../core/uac_daemon.h"
#include "../pcm/audio_device.h"
#include "../pcm/uac_pcm.h"
#include "capture_pool.h"
#include "glass_pc.h"
#include "mic_data_thread.h"
#include "recorder_data_thread.h"

namespace {

constexpr const char *kName = "glass_pc";
constexpr const char *kDumpPath = "/data/uac_device_recorder.pcm";
constexpr const char *kDumpProperty = "persist.uac.dump";
constexpr int kOpenAttempts = 3;
constexpr int kReadyWaitMs = 10;  // pcm_wait before each steady-state write
constexpr unsigned int kFillPeriods = 8;
// At most one line per second of the PCM's time for the catch-up fill.
constexpr int64_t kFillLogIntervalNs = 1000000000;

// The state of one writer thread; the per-open values are set by open_pcm.
struct Writer {
    Audio_Device *dev = nullptr;
    int card = 0;
    struct pcm_config config {};
    int32_t prefill = 0;          // bytes still to write before queue control
    int32_t drop_threshold = 0;   // frames; a block is written only above it
    // Frames of catch-up silence the queue control lets stay queued on top of
    // its threshold, at most a period (see fill_ahead_of_pointer).
    int32_t fill_credit = 0;
    uint32_t free_space = 0;      // frames, the last figure the PCM gave
    uac_block_list held;          // the one block in hand
    bool source_started = false;  // a direct source was started for this recording
    // Silence that keeps each block ahead of the hardware pointer.
    std::vector<uint8_t> silence;
    int64_t fill_logged_ns = INT64_MIN;  // PCM time of the last fill line
    unsigned fills_unlogged = 0;
};

struct pcm_config make_config(const Audio_Device *dev) {
    struct pcm_config config {};
    config.channels = dev->channels;
    config.rate = dev->rate;
    config.period_size = dev->period_size;
    config.period_count = dev->period_count;
    config.format = static_cast<enum pcm_format>(dev->format);
    config.start_threshold = (dev->period_size * dev->period_count) / 2;
    config.stop_threshold = dev->period_size * dev->period_count * 2;
    config.silence_threshold = 0;
    config.silence_size = 0;
    config.avail_min = 0;
    return config;
}

void start_source(Writer &w) {
    Audio_Device *dev = w.dev;
    // The previous source has ended (worker_created is clear): reap it, so
    // recordings that start and stop leave no thread behind.
    if (dev->source_thread != 0) {
        pthread_join(dev->source_thread, nullptr);
        dev->source_thread = 0;
    }

    void *(*source)(void *) = dev->directly_mic != 0 ? mic_data_thread : recorder_data_thread;
    // Claimed before the create: a source that ends at once clears it after us.
    dev->worker_created.store(true);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, source, dev) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: source thread creat failed", kName);
        dev->worker_created.store(false);  // the next recording tries again
        return;
    }
    dev->source_thread = tid;
    dev->worker_thread.store(tid);
    // A source that already ended has cleared worker_created, and perhaps
    // worker_thread before our store: leave no handle of it there.
    if (!dev->worker_created.load()) dev->worker_thread.compare_exchange_strong(tid, 0);
}

// The direct microphone source ends with every recording; each recording
// gets one. A source still ending from the last recording when this one
// started is replaced once it has gone; one that could not open the codec
// is not tried again in the same recording.
void ensure_direct_source(Writer &w) {
    if (w.dev->directly_mic == 0 || w.source_started || w.dev->worker_created.load()) return;
    start_source(w);
    w.source_started = true;
}

void wait_for_source(Writer &w) {
    ensure_direct_source(w);
    Audio_Device *dev = w.dev;
    dev->wait_buffer_cond(uac_delay(UacDelay::kBufferWait), [&w, dev] {
        return !dev->avail_list.empty() || !dev->running.load() ||
               (dev->directly_mic != 0 && !w.source_started && !dev->worker_created.load());
    });
}

// The source keeps streaming while recorder_running is set. The release
// clears running and then recorder_running; a store of ours that lands after
// its clear is taken back, so a stopped recording never keeps the source
// streaming. True when it had to be set: a release has run since the last
// look (or none ran before, at the first pass of an open).
bool mark_recorder_running(Audio_Device *dev) {
    if (dev->recorder_running.load()) return false;
    dev->recorder_running.store(true);
    if (!dev->running.load()) dev->recorder_running.store(false);
    return true;
}

bool open_pcm(Writer &w) {
    Audio_Device *dev = w.dev;
    w.free_space = UINT32_MAX;
    w.fill_credit = 0;
    glitch_counter.store(0);
    if (sample_is_playable(dev->card, dev->device, dev->channels, dev->rate, dev->bits,
                           dev->period_size, dev->period_count) == 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s_%d: exit!", kName, w.card);
        return false;
    }
    struct pcm *pcm = nullptr;
    if (uac_pcm_open(dev->card, dev->device, PCM_OUT, w.config, &pcm, kOpenAttempts) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s_%d: PCM open failed, exit!", kName,
                            w.card);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(dev->pcm_mutex);
        dev->pcm.store(pcm);
        dev->written_tail.reset(w.config.start_threshold);
    }
    // 3840 bytes = 960 frames of 16-bit stereo in the standard configuration.
    w.prefill = static_cast<int32_t>((dev->channels * w.config.start_threshold * dev->bits) >> 3);
    w.drop_threshold =
            static_cast<int32_t>(dev->period_size * dev->period_count - w.config.start_threshold);
    // The catch-up fill's silence, made here so the steady state allocates nothing.
    const size_t period_bytes = pcm_frames_to_bytes(pcm, w.config.period_size);
    if (w.silence.size() < period_bytes) w.silence.assign(period_bytes, 0);
    return true;
}

void close_pcm(Audio_Device *dev) {
    std::lock_guard<std::mutex> lock(dev->pcm_mutex);
    struct pcm *pcm = dev->pcm.load();
    if (pcm == nullptr) return;
    close_gadget_playback_l(dev, pcm);
    dev->pcm.store(nullptr);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: pcm_close", kName);
}

void dump_block(const uac_buffer &buf) {
    int fd = open(kDumpPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0777);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "Fail to open %s", kDumpPath);
        return;
    }
    (void)!write(fd, buf.data, static_cast<size_t>(buf.size));
    close(fd);
}

// The held block goes back unwritten: its frames never reach the PC.
void count_unwritten(Writer &w) {
    w.dev->counters.add_bytes(Stream_Count::kFlushedFrames,
                              static_cast<uint64_t>(w.held.front()->size));
}

// A write to the gadget's PCM, counted; with pcm_mutex held.
int count_write(Audio_Device *dev, struct pcm *pcm, int rc, int32_t bytes,
                Ring_Tail::Kind kind = Ring_Tail::Kind::kAudio) {
    if (rc == 0) {
        dev->counters.add_bytes(Stream_Count::kGadgetFrames, static_cast<uint64_t>(bytes));
        dev->written_tail.note(kind, pcm_bytes_to_frames(pcm, static_cast<unsigned int>(bytes)));
    } else {
        dev->counters.add(Stream_Count::kGadgetErrors);
        dev->counters.add_bytes(Stream_Count::kFlushedFrames, static_cast<uint64_t>(bytes));
    }
    return rc;
}

// Writes the held block and gives it back; with pcm_mutex held.
int write_block(Writer &w, struct pcm *pcm) {
    uac_buffer &buf = *w.held.front();
    const bool zeroed = ota_mode.load();
    if (zeroed) {
        memset(buf.data, 0, static_cast<size_t>(buf.size));
        w.dev->counters.add_bytes(Stream_Count::kZeroedFrames, static_cast<uint64_t>(buf.size));
    }
    if (property_get_bool(kDumpProperty, 0)) dump_block(buf);
    int rc = count_write(w.dev, pcm, pcm_write(pcm, buf.data, static_cast<unsigned int>(buf.size)),
                         buf.size, zeroed ? Ring_Tail::Kind::kSilence : Ring_Tail::Kind::kAudio);
    pool_put(w.dev, w.dev->free_list, &w.held);
    return rc;
}

// After a failed write: close, pause, one reopen of 3 attempts, all under
// pcm_mutex so the close thread cannot step in. False when the PCM is gone.
bool reopen_after_write_error(Writer &w) {
    Audio_Device *dev = w.dev;
    std::lock_guard<std::mutex> lock(dev->pcm_mutex);
    struct pcm *pcm = dev->pcm.load();
    if (pcm == nullptr) return false;
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                        "%s_%d: Unable to write pcm_out(%s), delay 1s reopen pcm_out", kName, w.card,
                        pcm_get_error(pcm));
    close_gadget_playback_l(dev, pcm);
    dev->pcm.store(nullptr);
    std::this_thread::sleep_for(uac_delay(UacDelay::kReopenPause));
    struct pcm *fresh = nullptr;
    if (uac_pcm_open(dev->card, dev->device, PCM_OUT, w.config, &fresh, kOpenAttempts) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s_%d: count over, exit thread", kName,
                            w.card);
        return false;
    }
    dev->pcm.store(fresh);
    dev->written_tail.reset(w.config.start_threshold);
    dev->counters.add(Stream_Count::kGadgetReopens);
    w.free_space = UINT32_MAX;  // the old stream's figure means nothing now
    w.fill_credit = 0;
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s_%d: continue write pcm_out", kName, w.card);
    return true;
}

// The PC's clock may run faster than the source's: the queue drains and the
// hardware pointer would pass what is written, so the next block would land
// behind it and be heard a ring later, after newer audio. So before a block,
// while less than one period is queued (by the timestamp just taken), write
// silence up to one period ahead of the pointer; what lands behind the
// pointer is overwritten before the hardware comes round to it. A block with
// another right behind it (a late source catching up) only needs the pointer
// reached: the next block is the margin, and a full period of silence would
// push that one over the drop threshold. A source may also hand over two
// blocks per read (AudioRecord: 20 ms): the first finds less than a period
// queued and nothing behind it, and after the fill the second would be
// dropped at every read, even with equal clocks. So what the fill puts in
// is credited to the queue control, up to a period: a block waits at most
// half the ring plus a period, and a drop (the queue is long after all)
// clears the credit. With pcm_mutex held. Returns pcm_write's result.
int fill_ahead_of_pointer(Writer &w, struct pcm *pcm, unsigned int avail, const struct timespec &tstamp) {
    const int64_t buffer = static_cast<int64_t>(w.config.period_size) * w.config.period_count;
    const int64_t queued = buffer - static_cast<int64_t>(avail);
    const int64_t margin = w.dev->avail_count() == 0 ? w.config.period_size : 0;
    if (queued >= margin) return 0;
    const unsigned int bytes = pcm_frames_to_bytes(pcm, static_cast<unsigned int>(margin - queued));
    if (w.silence.size() < bytes) w.silence.assign(bytes, 0);
    const int rc = pcm_write(pcm, w.silence.data(), bytes);
    if (rc == 0) {
        w.fill_credit = static_cast<int32_t>(
                std::min<int64_t>(w.fill_credit + (margin - queued), w.config.period_size));
    }
    if (rc == 0) {
        w.dev->counters.add_bytes(Stream_Count::kSilenceFrames, bytes);
        w.dev->written_tail.note(Ring_Tail::Kind::kSilence, pcm_bytes_to_frames(pcm, bytes));
    }
    const int64_t now = static_cast<int64_t>(tstamp.tv_sec) * 1000000000 + tstamp.tv_nsec;
    // The stamp is wall-clock time: a step back of the clock counts as elapsed.
    if (w.fill_logged_ns == INT64_MIN || now < w.fill_logged_ns || now - w.fill_logged_ns >= kFillLogIntervalNs) {
        if (w.fills_unlogged == 0) {
            __android_log_print(ANDROID_LOG_WARN, LOG_TAG, "%s: Buffer insufficient, fill up %d bytes slience data",
                                kName, static_cast<int>(bytes));
        } else {
            __android_log_print(ANDROID_LOG_WARN, LOG_TAG,
                                "%s: Buffer insufficient, fill up %d bytes slience data (%u more fills before)",
                                kName, static_cast<int>(bytes), w.fills_unlogged);
        }
        w.fill_logged_ns = now;
        w.fills_unlogged = 0;
    } else {
        ++w.fills_unlogged;
    }
    return rc;
}

// Priming and steady state of one open; returns when the PCM is to be
// closed: the recording stopped, the PCM went away, an underrun, or a write
// error whose reopen failed.
void write_loop(Writer &w) {
    Audio_Device *dev = w.dev;
    dev->counters.begin_stream("capture", dev->channels * dev->bits / 8);
    for (bool first = true;; first = false) {
        if (!dev->running.load()) return;
        // A release ran and a start followed before this thread looked: a
        // direct source that saw the release has ended, and this recording
        // needs a new one.
        if (mark_recorder_running(dev) && !first) w.source_started = false;

        // Priming: straight to the PCM, enough to start it.
        while (w.prefill >= 1 && dev->running.load()) {
            if (!pool_take(dev, dev->avail_list, &w.held)) {
                wait_for_source(w);
                continue;
            }
            std::lock_guard<std::mutex> lock(dev->pcm_mutex);
            struct pcm *pcm = dev->pcm.load();
            if (pcm == nullptr) {
                count_unwritten(w);
                pool_put(dev, dev->free_list, &w.held);
                break;
            }
            uac_buffer &buf = *w.held.front();
            count_write(dev, pcm, pcm_write(pcm, buf.data, static_cast<unsigned int>(buf.size)),
                        buf.size);
            w.prefill -= buf.size;
            pool_put(dev, dev->free_list, &w.held);
        }
        if (w.prefill > 0) return;

        if (!pool_take(dev, dev->avail_list, &w.held)) {
            wait_for_source(w);
            continue;
        }
        int rc = 0;
        {
            std::lock_guard<std::mutex> lock(dev->pcm_mutex);
            struct pcm *pcm = dev->pcm.load();
            if (pcm == nullptr) {
                count_unwritten(w);
                pool_put(dev, dev->free_list, &w.held);
                return;
            }
            const bool filled = dynamic_pcm_compensate(dev, &w.config);
            if (filled) w.drop_threshold = 0;
            if (filled || w.drop_threshold >= 0) {
                unsigned int avail = 0;
                struct timespec tstamp {};
                const bool fresh = pcm_get_htimestamp(pcm, &avail, &tstamp) == 0;
                if (fresh) w.free_space = avail;
                if (w.free_space != UINT32_MAX)
                    dev->counters.low(Stream_Count::kMinFree, w.free_space);
                if (pcm_wait(pcm, kReadyWaitMs) == -EPIPE) {
                    dev->counters.add(Stream_Count::kGadgetXruns);
                    __android_log_print(ANDROID_LOG_WARN, LOG_TAG, "%s XRUN and reopen pcm", kName);
                    count_unwritten(w);
                    pool_put(dev, dev->free_list, &w.held);
                    return;
                }
                // Queue control: at most half the ring stays queued.
                if (static_cast<int64_t>(w.free_space) + w.fill_credit <= w.drop_threshold) {
                    w.fill_credit = 0;
                    dev->counters.add(Stream_Count::kDroppedBlocks);
                    dev->counters.add_bytes(Stream_Count::kDroppedFrames,
                                            static_cast<uint64_t>(w.held.front()->size));
                    dev->written_tail.note(Ring_Tail::Kind::kDrop,
                                           pcm_bytes_to_frames(pcm, static_cast<unsigned int>(w.held.front()->size)));
                    pool_put(dev, dev->free_list, &w.held);
                    continue;
                }
                // A failed fill is a failed write: the block is not written after it.
                if (fresh && (rc = fill_ahead_of_pointer(w, pcm, avail, tstamp)) < 0) {
                    dev->counters.add(Stream_Count::kGadgetErrors);
                    count_unwritten(w);
                    pool_put(dev, dev->free_list, &w.held);
                }
            }
            if (rc >= 0) rc = write_block(w, pcm);
        }
        if (rc < 0 && !reopen_after_write_error(w)) return;
    }
}

[[noreturn]] void end_thread(Audio_Device *dev, int card) {
    dev->counters.end_stream(LOG_TAG);
    // The last touch of the device: control may replace this thread now.
    dev->exited.store(true, std::memory_order_release);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s_%d: exite finish!", kName, card);
    pthread_exit(nullptr);
}

[[noreturn]] void normal_end(Writer &w) {
    Audio_Device *dev = w.dev;
    pthread_t source = dev->source_thread;
    dev->source_thread = 0;
    if (source != 0 && pthread_join(source, nullptr) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s_%d: join source thread failed, exit!",
                            kName, w.card);
        exit(1);
    }
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s_%d: normal exit!", kName, w.card);
    close_pcm(dev);
    end_thread(dev, w.card);
}

}  // namespace

bool dynamic_pcm_compensate(Audio_Device *dev, struct pcm_config *config) {
    if (glitch_counter.load() < 3) return false;
    struct pcm *pcm = dev->pcm.load();
    unsigned int avail = 0;
    struct timespec tstamp {};
    if (pcm_get_htimestamp(pcm, &avail, &tstamp) != 0) return false;
    // Free frames against bytes, as the gadget has always been fed: 1920
    // bytes (480 frames) when 1920 frames are free with 480-frame periods.
    const unsigned int bytes = std::min(avail, kFillPeriods * config->period_size);
    void *silence = calloc(bytes != 0 ? bytes : 1, 1);
    if (silence == nullptr) return false;
    if (pcm_write(pcm, silence, bytes) == 0) {
        dev->counters.add_bytes(Stream_Count::kSilenceFrames, bytes);
        dev->written_tail.note(Ring_Tail::Kind::kSilence, pcm_bytes_to_frames(pcm, bytes));
    }
    __android_log_print(ANDROID_LOG_WARN, LOG_TAG, "%s: Buffer insufficient, fill up %d bytes slience data",
                        "dynamic_pcm_compensate", static_cast<int>(bytes));
    glitch_counter.store(0);
    free(silence);
    return true;
}

void *glass_pc(void *arg) {
    Writer w;
    w.dev = static_cast<Audio_Device *>(arg);
    Audio_Device *dev = w.dev;
    w.card = static_cast<int>(dev->card);

    pthread_setname_np(pthread_self(), kName);
    install_sighand(sighand_recorder);
    stream_counters_bind_thread(&dev->counters);
    glitch_sampler_arm();
    w.config = make_config(dev);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "Enter %s_%d thread, Thread ID = %lu", kName,
                        w.card, static_cast<unsigned long>(pthread_self()));
    dev->exited.store(false);
    if (!dev->worker_created.load()) start_source(w);

    while (dev->alive.load()) {
        if (!dev->running.load()) {
            dev->wait_buffer_cond(uac_delay(UacDelay::kIdleWait), [dev] {
                return dev->running.load() || !dev->alive.load();
            });
            continue;
        }
        w.source_started = false;
        ensure_direct_source(w);
        // Control starts a new writer at the next recording after an early end.
        if (!open_pcm(w)) end_thread(dev, w.card);
        write_loop(w);
        close_pcm(dev);
        // Still recording: the PCM is opened again at once.
        if (dev->running.load()) dev->counters.add(Stream_Count::kGadgetReopens);
        if (!dev->running.load()) dev->counters.end_stream(LOG_TAG);
    }
    normal_end(w);
}
