// DSP driver netlink receiver. Until the channel lands it only reports and stays.
#define LOG_TAG "orv_dsp"

#include <log/log.h>

#include "../core/dsp_core.h"
#include "monitor.h"

namespace {
constexpr int kDspPortId = 200;
}

void *dsp_process_netlink(void *) {
    ALOGE("%s:welba_dsp:pthread:%d ", "dsp_process_netlink", kDspPortId);
    dsp_thread_park();
}
