// Reboot query thread: publishes the DSP library's wish for a reboot.
#define LOG_TAG "orv_dsp"

#include <cutils/properties.h>
#include <log/log.h>
#include <pthread.h>

#include "dsp_core.h"
#include "qelvo.h"
#include "timing.h"

// Thread body that never returns. Each pass writes the property: "true" only when
// qelvo_check_reboot returns exactly 1, "false" otherwise, rewritten even when unchanged. It then
// sleeps reboot_poll_ms.
void *query_reboot_status(void *) {
    pthread_setname_np(pthread_self(), "query_reboot");
    for (;;) {
        if (qelvo_check_reboot() == 1) {
            ALOGI("dsp lib indicates that we should reboot\n");
            property_set("vendor.wa.dsp_want_reboot", "true");
        } else {
            property_set("vendor.wa.dsp_want_reboot", "false");
        }
        orvdsp::sleep_ms(orvdsp::timing().reboot_poll_ms);
    }
}
