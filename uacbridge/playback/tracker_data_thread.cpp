#define LOG_TAG "UAC_DEVICE.tracker"

#include <android/log.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>

#include <media/AudioTrack.h>

#include "../pcm/audio_device.h"
#include "playback.h"
#include "tracker_timer.h"

namespace {

using android::AudioTrack;
using android::sp;
using std::chrono::milliseconds;

constexpr const char *kThread = "tracker_data_thread";

// The sink falls behind when this many blocks wait: all but the newest go
// back to the pool (7 x 4 ms = 28 ms in configuration 1).
constexpr size_t kOverloadBlocks = 7;
// Empty 100 ms waits before silence is written: 800 ms without data.
constexpr int kSilentWaits = 8;
constexpr milliseconds kDataWait{100};
// Poll for the second block of the start-up cushion: one block is 4 ms.
constexpr milliseconds kCushionWait{4};
// A silence write that failed is retried after about one block.
constexpr milliseconds kErrorBackoff{4};

// Only this thread assigns the track; the dump reads it under the same lock.
void set_tracker(Audio_Device *dev, sp<AudioTrack> track) {
    std::lock_guard<std::mutex> lock(dev->tracker_mutex);
    dev->tracker = std::move(track);
}

class TrackerSink {
  public:
    explicit TrackerSink(Audio_Device *dev) : dev_(dev) {}
    ~TrackerSink() { free(silence_); }

    // Start-up; false when the thread must take the error exit.
    bool start();
    // Until `alive` is cleared (true) or a renewal fails (false: error exit).
    bool run();
    // Normal exit: the track stops.
    void stop();
    // Every exit: the track is dropped; the timer is ended and joined, so no
    // thread sleeps out its 45 days after the sink.
    void release();

  private:
    bool renew();
    void pause_branch();
    void resume_branch();
    void stream();
    void start_timer();
    ssize_t write_silence() { return track_->write(silence_, silence_bytes_, true); }
    void count_written(Stream_Count what, ssize_t bytes) {
        if (bytes > 0)
            dev_->counters.add_bytes(what, static_cast<uint64_t>(bytes));
        else
            dev_->counters.add(Stream_Count::kDeviceErrors);
    }
    // What ends a wait for data: a block, or the stream's end. Under buffer_mutex.
    bool waited_for_l() const {
        return !dev_->avail_list.empty() || !dev_->running.load() || !dev_->alive.load();
    }

    Audio_Device *dev_;
    sp<AudioTrack> track_;  // this thread's reference; dev_->tracker mirrors it
    uint8_t *silence_ = nullptr;
    uint32_t silence_bytes_ = 0;
    audio_stream_type_t stream_type_ = AUDIO_STREAM_VOICE_CALL;
    size_t frame_count_ = 0;
    pthread_t timer_ = 0;
    bool timer_running_ = false;
    // Cleared at every pause: the first block after it waits for a second.
    bool written_ = false;
    // Consecutive empty 100 ms waits; kept across pauses on purpose.
    int32_t empty_waits_ = 0;
};

bool TrackerSink::start() {
    // 32-bit arithmetic, as the block sizes of the pool.
    silence_bytes_ = dev_->channels * dev_->period_size * dev_->bits / 8;
    silence_ = static_cast<uint8_t *>(calloc(1, silence_bytes_ > 0 ? silence_bytes_ : 1));
    tracker_timer_init();
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: start, tid %lu", kThread,
                        static_cast<unsigned long>(pthread_self()));
    stream_type_ = dev_->card == 2 ? AUDIO_STREAM_MUSIC : AUDIO_STREAM_VOICE_CALL;
    if (AudioTrack::getMinFrameCount(&frame_count_, stream_type_, dev_->rate) !=
        android::NO_ERROR) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "pc_glass_%d: getMinFrameCount failed, exit!",
                            static_cast<int>(dev_->card));
        return false;
    }
    track_ = creat_tracker(stream_type_, frame_count_);
    set_tracker(dev_, track_);
    if (track_ == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "pc_glass_%d: Failed to creat audiotracker, exit!",
                            static_cast<int>(dev_->card));
        return false;
    }
    if (track_->start() != android::NO_ERROR) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pc_glass_%d: tracker start failed, exit!",
                            static_cast<int>(dev_->card));
        return false;
    }
    // A new track is not due. A mark left by an earlier sink that failed to
    // renew would make the first pause renew again and wait on this sink's
    // timer, which has 45 days to go.
    tracker_reset_due.store(0);
    start_timer();
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: tracker start", kThread);
    return true;
}

void TrackerSink::start_timer() {
    timer_running_ = tracker_timer_start(&timer_) == 0;
    if (!timer_running_) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "%s: check time listener thread creat failed.", kThread);
    }
}

bool TrackerSink::run() {
    while (dev_->alive.load()) {
        if (dev_->running.load()) {
            resume_branch();
        } else {
            pause_branch();
        }
        if (track_ == nullptr)
            return false;
    }
    return true;
}

void TrackerSink::stop() {
    track_->stop();
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: tracker stop", kThread);
}

void TrackerSink::release() {
    track_.clear();
    set_tracker(dev_, nullptr);
    if (timer_running_) {
        tracker_timer_cancel();
        pthread_join(timer_, nullptr);
        timer_running_ = false;
    }
}

// A new track for the old one, made the same way; false (track empty) when
// the thread must take the error exit.
bool TrackerSink::renew() {
    track_->stop();
    track_.clear();
    set_tracker(dev_, nullptr);
    track_ = creat_tracker(stream_type_, frame_count_);
    set_tracker(dev_, track_);
    if (track_ == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "pc_glass_%d: Reset Failed to creat audiotracker, exit!",
                            static_cast<int>(dev_->card));
        return false;
    }
    if (track_->start() != android::NO_ERROR) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "pc_glass_%d: reset tracker start failed, exit!",
                            static_cast<int>(dev_->card));
        track_.clear();
        set_tracker(dev_, nullptr);
        return false;
    }
    // The old timer has fired, so it has ended or is about to.
    if (timer_running_)
        pthread_join(timer_, nullptr);
    start_timer();
    tracker_reset_due.store(0);
    dev_->counters.add(Stream_Count::kRenewals);
    return true;
}

// Between streams: renew the track if due, hand queued blocks back, and keep
// the output fed with silence.
void TrackerSink::pause_branch() {
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: tracker pause", kThread);
    written_ = false;
    if (tracker_reset_due.load() == 1 && !renew())
        return;
    // Queued blocks go back to the pool; a reader waiting for one is woken.
    if (dev_->avail_count() > 0 && tracker_reset_due.load() == 0) {
        uint64_t bytes = 0;
        dev_->drop_oldest(0, &bytes);
        dev_->counters.add_bytes(Stream_Count::kFlushedFrames, bytes);
    }
    for (;;) {
        if (dev_->running.load() || !dev_->alive.load() || tracker_reset_due.load() != 0)
            return;
        // A failing track returns at once: do not spin on it.
        if (write_silence() < 0) {
            dev_->wait_buffer_cond(kErrorBackoff, [this] {
                return dev_->running.load() || !dev_->alive.load();
            });
        }
    }
}

void TrackerSink::resume_branch() {
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: tracker resume", kThread);
    // Drop the silence queued while paused, so the stream starts at once.
    track_->pause();
    track_->flush();
    track_->start();
    if (!dev_->running.load())
        return;
    stream();
}

void TrackerSink::stream() {
    uac_buffer_ptr held;
    bool refill = true;
    while (dev_->running.load() && dev_->alive.load()) {
        if (dev_->avail_count() >= kOverloadBlocks) {
            // Counted under the lock, so the line says what was queued when
            // the oldest went: the reader may have added one since the check.
            // The reader may be asleep waiting for a free block: the drop
            // wakes it, or nothing would while the cushion holds its block.
            uint64_t bytes = 0;
            const size_t queued = dev_->drop_oldest(1, &bytes);
            if (queued > 1) dev_->counters.add(Stream_Count::kDroppedBlocks, queued - 1);
            dev_->counters.add_bytes(Stream_Count::kDroppedFrames, bytes);
            // Nothing of this stream played yet: the oldest frames go unseen.
            if (!written_)
                dev_->counters.add_bytes(Stream_Count::kDroppedAtEdges, bytes);
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                                "%s: there are too many data %lu need to be send, drop oldest data",
                                kThread, static_cast<unsigned long>(queued));
        }
        if (refill)
            held = dev_->buffer_get();
        if (!held) {
            std::unique_lock<std::mutex> lock(dev_->buffer_mutex);
            dev_->buffer_cond.wait_for(lock, kDataWait, [this] { return waited_for_l(); });
            // Held lock on purpose: the reader cannot queue into this period.
            if (empty_waits_ >= kSilentWaits)
                count_written(Stream_Count::kSilenceFrames, write_silence());
            if (empty_waits_ < INT32_MAX)
                ++empty_waits_;
            continue;
        }
        if (dev_->avail_count() > 0 || written_) {
            count_written(Stream_Count::kDeviceFrames,
                          track_->write(held->data, static_cast<size_t>(held->size), true));
            dev_->push_free(std::move(held));
            held.reset();
            refill = true;
            empty_waits_ = 0;
            written_ = true;
            continue;
        }
        __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG,
                            "%s: the filled buffer less than 1, don't write to AF", kThread);
        dev_->wait_buffer_cond(kCushionWait, [this] { return waited_for_l(); });
        refill = false;
    }
    if (held) {
        dev_->counters.add_bytes(Stream_Count::kFlushedFrames, static_cast<uint64_t>(held->size));
        dev_->push_free(std::move(held));
    }
}

}  // namespace

sp<AudioTrack> creat_tracker(audio_stream_type_t stream_type, size_t frame_count) {
    sp<AudioTrack> track = new AudioTrack();
    if (track == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "Failed to new audiotracker");
        return nullptr;
    }
    track->set(stream_type, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, frame_count,
               AUDIO_OUTPUT_FLAG_FAST, nullptr, nullptr, 0, nullptr, true, AUDIO_SESSION_ALLOCATE,
               AudioTrack::TRANSFER_SYNC, nullptr, static_cast<uid_t>(-1), -1, nullptr, false, 1.0f,
               AUDIO_PORT_HANDLE_NONE);
    if (track->initCheck() != android::NO_ERROR) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "Failed to initialize AudioTracker");
        return nullptr;
    }
    track->setVolume(1.0f, 1.0f);
    return track;
}

void *tracker_data_thread(void *arg) {
    auto *dev = static_cast<Audio_Device *>(arg);
    pthread_setname_np(pthread_self(), "tracker_thread");
    dev->worker_thread.store(pthread_self());
    {
        TrackerSink sink(dev);
        if (sink.start() && sink.run())
            sink.stop();
        sink.release();
    }
    // The handle goes first: once worker_created is clear, pc_glass may
    // start the next sink, which stores its own.
    dev->worker_thread.store(0);
    dev->worker_created.store(false);
    dev->notify_state();  // pc_glass may wait to start the next one
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: exit, tid %lu", kThread,
                        static_cast<unsigned long>(pthread_self()));
    pthread_exit(nullptr);
}

const char *playback_tracker_state(Audio_Device *dev) {
    std::lock_guard<std::mutex> lock(dev->tracker_mutex);
    if (dev->tracker == nullptr || dev->tracker->stopped())
        return "Stoppd";
    return "Active";
}
