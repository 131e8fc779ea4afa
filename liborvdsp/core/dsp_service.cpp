// Binder-service thread. Until the service lands it only reports and stays.
#define LOG_TAG "orv_dsp"

#include <log/log.h>
#include <unistd.h>

#include "dsp_core.h"

namespace android {

void *createAudio(void *arg) {
    ALOGI("system has %i processor(s)---ret=%d.\n", static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)),
          dsp_status_from_arg(arg));
    dsp_thread_park();
}

}  // namespace android
