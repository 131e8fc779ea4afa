// Placeholder direction thread: follows the flags without moving audio.
#include "playback.h"

#include <pthread.h>

#include "../core/delays.h"
#include "../pcm/audio_device.h"

void *pc_glass(void *arg) {
    auto *dev = static_cast<Audio_Device *>(arg);
    pthread_setname_np(pthread_self(), "pc_glass");
    dev->exited.store(false);
    while (dev->alive.load()) {
        dev->wait_buffer_cond(dev->running.load() ? uac_delay(UacDelay::kBufferWait)
                                                  : uac_delay(UacDelay::kIdleWait));
    }
    dev->exited.store(true);
    return nullptr;
}

int directly_speaker_path_config() { return 0; }

const char *playback_tracker_state(Audio_Device *) { return "Stoppd"; }
