// Placeholder direction thread: follows the flags without moving audio.
#include "capture.h"

#include <pthread.h>

#include "../core/delays.h"
#include "../pcm/audio_device.h"

void *glass_pc(void *arg) {
    auto *dev = static_cast<Audio_Device *>(arg);
    pthread_setname_np(pthread_self(), "glass_pc");
    dev->exited.store(false);
    while (dev->alive.load()) {
        dev->wait_buffer_cond(dev->running.load() ? uac_delay(UacDelay::kBufferWait)
                                                  : uac_delay(UacDelay::kIdleWait));
    }
    dev->exited.store(true);
    return nullptr;
}

int directly_mic_path_config() { return 0; }
