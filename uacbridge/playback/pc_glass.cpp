#define LOG_TAG "UAC_DEVICE.tracker"

#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <thread>

#include "../core/delays.h"
#include "../core/sighand.h"
#include "../core/uac_daemon.h"
#include "../pcm/audio_device.h"
#include "../pcm/uac_pcm.h"
#include "playback.h"

namespace {

// One block per period: 192 frames = 4 ms at 48 kHz in configuration 1, so
// the pool holds 32 ms.
constexpr int kPoolBlocks = 8;
constexpr int kOpenAttempts = 3;
constexpr int kReaderPriority = 99;
constexpr const char *kDumpPath = "/data/uac_device_tracker.pcm";

// Starts the configured sink. The one before it, if any, has ended (a sink
// clears worker_created among its last acts) and is joined first, so starts
// and stops never pile up thread resources.
void start_sink(Audio_Device *dev) {
    if (dev->sink_thread != 0) {
        pthread_join(dev->sink_thread, nullptr);
        dev->sink_thread = 0;
    }
    // Set before the create: a sink that ends at once clears it afterwards,
    // never before.
    dev->worker_created.store(true);
    pthread_t tid;
    if (pthread_create(&tid, nullptr,
                       dev->directly_speaker != 0 ? speaker_data_thread : tracker_data_thread,
                       dev) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pc_glass_%d: sink thread creat failed",
                            static_cast<int>(dev->card));
        dev->worker_created.store(false);  // the next stream tries again
        return;
    }
    dev->sink_thread = tid;
}

void dump_block(const uac_buffer &buf) {
    int fd = open(kDumpPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0777);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "Fail to open /data/uac_device_tracker.pcm");
        return;
    }
    ssize_t unused = write(fd, buf.data, static_cast<size_t>(buf.size));
    (void)unused;
    close(fd);
}

class Reader {
  public:
    Reader(Audio_Device *dev, const pcm_config &config) : dev_(dev), config_(config) {}

    // Serves one stream after another. True when `alive` was cleared, false
    // when a stream's PCM could not be opened (the thread ends at once).
    bool run();
    void close_pcm();

  private:
    bool open_pcm() {
        struct pcm *pcm = nullptr;
        int rc = uac_pcm_open(dev_->card, dev_->device, PCM_IN, config_, &pcm, kOpenAttempts);
        dev_->pcm.store(pcm);
        return rc == 0;
    }
    void stream();
    // A stop came since the last look, and a start after it, or the stream
    // would have ended: a direct sink that saw the stop ends, and this stream
    // needs a new one once it has. Clears mute_on_stop.
    void take_stop() {
        if (dev_->mute_on_stop.exchange(false))
            sink_wanted_ = true;
        if (sink_wanted_ && !dev_->worker_created.load()) {
            start_sink(dev_);
            sink_wanted_ = false;
        }
    }
    // Read error while streaming: close, pause, reopen. False when the PCM
    // could not be opened again.
    bool reopen();

    Audio_Device *dev_;
    const pcm_config config_;
    bool sink_wanted_ = false;
};

bool Reader::run() {
    while (dev_->alive.load()) {
        if (!dev_->running.load()) {
            dev_->wait_buffer_cond(uac_delay(UacDelay::kIdleWait), [this] {
                return dev_->running.load() || !dev_->alive.load();
            });
            continue;
        }
        // The stop before this stream is done with; a stop seen from now on
        // may have ended a direct sink (see stream()). The direct sink ends
        // at every stop: each stream gets its own, once the last one has
        // gone, and only one, so a sink that fails at once is not started
        // over and over.
        dev_->mute_on_stop.store(false);
        sink_wanted_ = true;
        take_stop();
        if (!open_pcm()) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                                "pc_glass_%d: PCM open failed, exit thread",
                                static_cast<int>(dev_->card));
            return false;
        }
        const uint32_t bytes = pcm_frames_to_bytes(dev_->pcm.load(), dev_->period_size);
        // Made once: later streams reuse the blocks, whatever their size.
        if (dev_->avail_count() == 0 && dev_->free_count() == 0) {
            dev_->request_buffer_list(static_cast<int>(bytes), kPoolBlocks);
        }
        dev_->counters.begin_stream("playback", pcm_frames_to_bytes(dev_->pcm.load(), 1));
        stream();
        close_pcm();
        dev_->counters.end_stream(LOG_TAG);
    }
    return true;
}

void Reader::close_pcm() {
    struct pcm *pcm = dev_->pcm.exchange(nullptr);
    if (pcm == nullptr)
        return;
    pcm_close(pcm);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: pcm_close", "pc_glass");
}

bool Reader::reopen() {
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                        "pc_glass_%d: Unable to read pcm_in, (%s), delay 1s reopen pcm_in",
                        static_cast<int>(dev_->card), pcm_get_error(dev_->pcm.load()));
    pcm_close(dev_->pcm.exchange(nullptr));
    std::this_thread::sleep_for(uac_delay(UacDelay::kReopenPause));
    if (open_pcm()) {
        dev_->counters.add(Stream_Count::kGadgetReopens);
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "pc_glass_%d: contiune read pcm_in",
                            static_cast<int>(dev_->card));
        return true;
    }
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pc_glass_%d: count over, failed to open pcm",
                        static_cast<int>(dev_->card));
    return false;
}

// One period per block, from the front of free_list to the back of
// avail_list. Allocates nothing: the blocks come from the pool.
void Reader::stream() {
    while (dev_->running.load() && dev_->alive.load()) {
        take_stop();
        uac_buffer_ptr buf = dev_->free_buffer_get();
        if (!buf) {
            dev_->wait_buffer_cond(uac_delay(UacDelay::kBufferWait), [this] {
                return !dev_->free_list.empty() || !dev_->running.load() || !dev_->alive.load() ||
                       dev_->mute_on_stop.load() || (sink_wanted_ && !dev_->worker_created.load());
            });
            continue;
        }
        take_stop();  // cleared before the read: a stop during it mutes the block
        errno = 0;  // the library reports an xrun as -1 with EPIPE
        const int rc = pcm_read(dev_->pcm.load(), buf->data, static_cast<unsigned int>(buf->size));
        if (rc == 0) {
            dev_->counters.add_bytes(Stream_Count::kGadgetFrames, static_cast<uint64_t>(buf->size));
            // A read that straddled the stop is queued, but silent.
            if (dev_->mute_on_stop.load() || ota_mode.load()) {
                memset(buf->data, 0, static_cast<size_t>(buf->size));
                dev_->counters.add_bytes(Stream_Count::kZeroedFrames, static_cast<uint64_t>(buf->size));
            }
            if (property_get_bool("persist.uac.dump", 0))
                dump_block(*buf);
            dev_->push_avail(std::move(buf));
            continue;
        }
        dev_->counters.add(Stream_Count::kGadgetErrors);
        if (rc == -EPIPE || errno == EPIPE)
            dev_->counters.add(Stream_Count::kGadgetXruns);
        if (!dev_->running.load()) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                                "%s: pcm_read error, cap is not in runing", "pc_glass");
            dev_->push_free(std::move(buf));
            return;
        }
        // Nothing stale is queued: the block goes back to the pool.
        const bool reopened = reopen();
        dev_->push_free(std::move(buf));
        if (!reopened)
            return;
    }
}

}  // namespace

void *pc_glass(void *arg) {
    auto *dev = static_cast<Audio_Device *>(arg);
    pthread_setname_np(pthread_self(), "pc_glass");
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    param.sched_priority = kReaderPriority;
    if (sched_setscheduler(0, SCHED_RR, &param) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "%s: Problems setting scheduling policy to SCHED_RR!", "pc_glass");
    }
    install_sighand(sighand_tracker);
    stream_counters_bind_thread(&dev->counters);

    pcm_config config;
    memset(&config, 0, sizeof(config));
    config.channels = dev->channels;
    config.rate = dev->rate;
    config.period_size = dev->period_size;
    config.period_count = dev->period_count;
    config.format = static_cast<enum pcm_format>(dev->format);
    config.start_threshold = 1;
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "Enter pc_glass_%d thread, Thread ID = %lu",
                        static_cast<int>(dev->card), static_cast<unsigned long>(pthread_self()));
    dev->exited.store(false);
    if (!dev->worker_created.load())
        start_sink(dev);

    Reader reader(dev, config);
    if (reader.run()) {
        // Through the handle kept here: a sink that ended long ago (the
        // direct sink ends at every stop) still joins at once.
        pthread_t sink = dev->sink_thread;
        if (sink == 0 || pthread_join(sink, nullptr) != 0) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pthread tracker_thread join failed");
            exit(1);
        }
        dev->sink_thread = 0;
        reader.close_pcm();
    }
    // After a failed open the sink stays: the next pc_glass, or the record
    // at its end, joins it.
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "pc_glass_%d: exit!",
                        static_cast<int>(dev->card));
    dev->exited.store(true);
    pthread_exit(nullptr);
}
