// HDMI hot-plug listener. Until the listener lands it only reports and stays.
#define LOG_TAG "orv_dsp"

#include <log/log.h>

#include "../core/dsp_core.h"
#include "monitor.h"

void *hdmi_in(void *arg) {
    ALOGI("Entry hdmi netlink thread ret %d", dsp_status_from_arg(arg));
    dsp_thread_park();
}
