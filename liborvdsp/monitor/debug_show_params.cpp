// Track-state globals and the library's state dump.
#define LOG_TAG "orv_dsp"

#include <log/log.h>

#include "../core/dsp_core.h"
#include "../hostlink/status.h"
#include "dspfifo.h"

extern "C" {
// Track states printed by debug_show_params below. They keep C linkage so the names stay
// unmangled. They are zero until another part of the library stores into them.
int32_t uac_playback_state = 0;
int32_t uac_capture_state = 0;
int32_t a2dp_playback_state = 0;
int32_t uac_playback_freeze = 0;
int32_t uac_capture_freeze = 0;
int32_t uacp_sliding_window[10] = {};
int32_t uacc_sliding_window[10] = {};
int32_t a2dp_sliding_window[10] = {};
double uacp_window_sum = 0.0;
double uacc_window_sum = 0.0;
double a2dp_window_sum = 0.0;
int32_t uacp_sample_num = 0;
int32_t uacc_sample_num = 0;
int32_t a2dp_sample_num = 0;
int64_t uacp_timing = 0;
int64_t uacc_timing = 0;
int64_t a2dp_timing = 0;
}

static_assert(sizeof(uacp_sliding_window) == 40 && sizeof(uacp_timing) == 8, "window sizes");
static_assert(__atomic_always_lock_free(sizeof(double), 0), "window sums are read whole");

// The tracks print in the order record, play, A2DP, not the order they are declared above. The
// window sums use %.0f, so they show rounded to whole numbers.
void debug_show_params() {
    ALOGI("-----ORV DSP PARAMS DUMP-----");
    ALOGI("DEVICE TYPE %d", orv_load(device_type));
    ALOGI("JACK STATUS: Headphone:%d HDMI:%d", orv_load(hp_jack), orv_load(hdmi_jack));
    ALOGI("SOURCE STATUS: UAC:%d BT:%d", orv_load(uac_status), orv_load(bt_status));
    ALOGI("TRACK STATUS: UAC_REC:%d UAC_PLAY:%d A2DP:%d", orv_load(uac_capture_state),
          orv_load(uac_playback_state), orv_load(a2dp_playback_state));
    ALOGI("WINDOW SUM: UAC_REC:%.0f UAC_PLAY:%.0f A2DP:%.0f", orv_load(uacc_window_sum),
          orv_load(uacp_window_sum), orv_load(a2dp_window_sum));
}
