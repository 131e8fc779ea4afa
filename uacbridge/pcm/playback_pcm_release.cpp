#define LOG_TAG "UAC_DEVICE"

#include "playback_pcm_release.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "../core/delays.h"
#include "../core/stream_record.h"
#include "audio_device.h"

namespace {

constexpr int kReleasePriority = 99;  // SCHED_RR

// A stop that was announced and not yet carried out. `running` stays true
// from the start until this thread releases, so a stop that was already
// released is not released twice, and none is ever missed.
bool stop_outstanding(const Audio_Device *dev) {
    return dev->stop_pending.load() && dev->running.load();
}

void write_capture_stop_record() {
    char record[ORV_STREAM_RECORD_SIZE];
    stream_record_format(record, ORV_RECORD_CAPTURE_STOP);
    if (access(ORV_STREAM_FIFO_PATH, F_OK) != 0) return;
    int fd = open(ORV_STREAM_FIFO_PATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "FIFO pipe open failed: %s",
                            strerror(errno));
        return;
    }
    stream_record_write(fd, record);
    close(fd);
}

}  // namespace

void *playback_pcm_release(void *arg) {
    auto *dev = static_cast<Audio_Device *>(arg);
    pthread_setname_np(pthread_self(), "ppcm_release");
    sched_param param{};
    param.sched_priority = kReleasePriority;
    if (sched_setscheduler(0, SCHED_RR, &param) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "%s: Problems setting scheduling policy to SCHED_RR!",
                            "playback_pcm_release");
    }

    // Both waits test the stop under stop_mutex, which control holds when it
    // announces or withdraws one: a stop or start that lands between the test
    // and the wait still ends the wait. Held except inside the waits, so the
    // release from its last test to its record is one step for control too.
    std::unique_lock<std::mutex> lock(dev->stop_mutex);
    while (dev->alive.load()) {
        // Idle: until a stop is announced.
        if (!dev->stop_cond.wait_for(lock, uac_delay(UacDelay::kReleaseIdle), [dev] {
                return stop_outstanding(dev) || !dev->alive.load();
            })) {
            continue;
        }
        // Grace: a start within it withdraws the stop.
        dev->start_cond.wait_for(lock, uac_delay(UacDelay::kReleaseGrace), [dev] {
            return !dev->stop_pending.load() || !dev->alive.load();
        });
        if (!stop_outstanding(dev) || !dev->alive.load()) continue;

        // Certain now: no start can come between this line and the record.
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: pcm release procedure execute..",
                            "playback_pcm_release");
        dev->running.store(false);
        dev->recorder_running.store(false);
        write_capture_stop_record();
        lock.unlock();
        // glass_pc and the source stop waiting for blocks that will not come.
        dev->notify_state();

        if (dev->close_thread.load() == 0) {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            // Nobody joins the close thread; detached, it leaves nothing behind.
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            pthread_t tid;
            dev->close_thread.store(1);  // claimed before the thread can clear it
            if (pthread_create(&tid, &attr, playback_pcm_close, dev) != 0) {
                dev->close_thread.store(0);
                __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: Fail to create pcm close thread",
                                    "playback_pcm_release");
            }
            pthread_attr_destroy(&attr);
        }
        lock.lock();
    }
    return nullptr;
}

void *playback_pcm_close(void *arg) {
    auto *dev = static_cast<Audio_Device *>(arg);
    pthread_setname_np(pthread_self(), "playback_close");
    {
        std::lock_guard<std::mutex> lock(dev->pcm_mutex);
        struct pcm *pcm = dev->pcm.load();
        if (dev->stop_pending.load() && pcm != nullptr && !dev->running.load()) {
            close_gadget_playback_l(dev, pcm);
            dev->pcm.store(nullptr);
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: pcm_close", "playback_pcm_close");
        }
    }
    dev->close_thread.store(0);
    return nullptr;
}

void playback_pcm_release_stop(Audio_Device *dev) {
    dev->alive.store(false);
    { std::lock_guard<std::mutex> lock(dev->stop_mutex); }  // the release thread is waiting or sees it
    dev->stop_cond.notify_all();
    dev->start_cond.notify_all();
    pthread_t release = dev->release_thread.exchange(0);
    if (release != 0) pthread_join(release, nullptr);
    while (dev->close_thread.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
