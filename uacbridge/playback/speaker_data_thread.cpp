#define LOG_TAG "UAC_DEVICE.tracker"

#include <android/log.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "../core/delays.h"
#include "../core/failure_log.h"
#include "../core/sighand.h"
#include "../pcm/audio_device.h"
#include "../pcm/uac_pcm.h"
#include "playback.h"

namespace {

constexpr const char *kThread = "speaker_data_thread";
// The codec's speaker PCM: card 0, device 0. 1024 frames x 6 periods =
// 128 ms of buffer at 48 kHz; playback starts at half of it.
constexpr unsigned int kCodecCard = 0;
constexpr unsigned int kCodecDevice = 0;
constexpr int kOpenAttempts = 3;
// One codec period at 48 kHz.
constexpr std::chrono::milliseconds kFailureBackoff{21};
// Two blanks before the value, as the route has always been written.
constexpr const char *kSpeakerRoute = "tinymix 'QUAT_MI2S_RX Audio Mixer MultiMedia1'  1";

}  // namespace

int directly_speaker_path_config() {
    int status = system(kSpeakerRoute);
    if (status != 0) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: failed to execute '%s'",
                            "directly_speaker_path_config", kSpeakerRoute);
    }
    return status;
}

void *speaker_data_thread(void *arg) {
    auto *dev = static_cast<Audio_Device *>(arg);
    pthread_setname_np(pthread_self(), "speaker_thread");
    install_sighand(sighand_tracker);
    stream_counters_bind_thread(&dev->counters);
    dev->worker_thread.store(pthread_self());
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: start, tid %lu", kThread,
                        static_cast<unsigned long>(pthread_self()));

    pcm_config config;
    memset(&config, 0, sizeof(config));
    config.channels = 2;
    config.rate = dev->rate;
    config.period_size = 1024;
    config.period_count = 6;
    config.format = PCM_FORMAT_S16_LE;
    if (uac_pcm_open(kCodecCard, kCodecDevice, PCM_OUT, config, &dev->local_pcm, kOpenAttempts) <
        0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: open local pcm count over, exit!",
                            kThread);
        dev->worker_created.store(false);
        pthread_exit(nullptr);
    }

    FailureLog write_failures;
    // Blocks go out unchanged and in queue order, as fast as the codec takes
    // them: no cushion, no overload rule, no silence of our own.
    while (dev->running.load() && dev->alive.load()) {
        uac_buffer_ptr buf = dev->buffer_get();
        if (!buf) {
            dev->wait_buffer_cond(uac_delay(UacDelay::kBufferWait), [dev] {
                return !dev->avail_list.empty() || !dev->running.load() || !dev->alive.load();
            });
            continue;
        }
        errno = 0;  // the library reports an xrun as -1 with EPIPE
        int rc = pcm_write(dev->local_pcm, buf->data, static_cast<unsigned int>(buf->size));
        if (rc != 0) {
            dev->counters.add(Stream_Count::kDeviceErrors);
            if (rc == -EPIPE || errno == EPIPE)
                dev->counters.add(Stream_Count::kDeviceXruns);
        } else {
            dev->counters.add_bytes(Stream_Count::kDeviceFrames, static_cast<uint64_t>(buf->size));
        }
        dev->push_free(std::move(buf));
        if (rc != 0) {
            uint32_t suppressed = 0;
            if (write_failures.due(&suppressed)) {
                if (suppressed == 0) {
                    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s: pcm_write failed %d (%s)",
                                        kThread, rc, pcm_get_error(dev->local_pcm));
                } else {
                    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                                        "%s: pcm_write failed %d (%s) (%u suppressed)", kThread, rc,
                                        pcm_get_error(dev->local_pcm), suppressed);
                }
            }
            // A codec that fails at once is not hammered: about one period.
            dev->wait_buffer_cond(kFailureBackoff, [dev] {
                return !dev->running.load() || !dev->alive.load();
            });
        }
    }

    pcm_close(dev->local_pcm);
    dev->local_pcm = nullptr;
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: normal exit", kThread);
    // The handle goes first: once worker_created is clear, pc_glass may
    // start the next sink, which stores its own.
    dev->worker_thread.store(0);
    dev->worker_created.store(false);
    dev->notify_state();  // pc_glass may wait to start the next one
    pthread_exit(nullptr);
}
