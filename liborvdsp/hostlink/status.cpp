// Status globals and the USB-audio, Bluetooth and hands-free exports.
#define LOG_TAG "orv_dsp"

#include "status.h"

#include <log/log.h>
#include <pthread.h>

#include "../core/dsp_core.h"

extern "C" {
int uac_status = 0;
int actualuac_status = 0;
bool uac_recording = false;
int bt_status = 0;
bool bt_incoming_call = false;
int hfp_spkvolume = 0;
int btspk_mute = -1;
int mic_mute = 0;
int led_status = 1;
int hp_jack = 0;
int hdmi_jack = 0;
int analogstatus = -1;
int hdmistatus = -1;
}

int uac_single_count = 0;

namespace {

// Lock order: see status.h; each is taken alone.
pthread_mutex_t g_uac_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_hfp_lock = PTHREAD_MUTEX_INITIALIZER;

bool g_hfp_volume_reported = false;  // under g_hfp_lock

constexpr int kPlaybackBit = 1;
constexpr int kRecordBit = 2;

// hfp_spkvolume and btspk_mute change together; call with g_hfp_lock held.
void set_btspk_mute_l(int mute) {
    orv_store(btspk_mute, mute);
    dsp_send_command(kHandsFreeLimit, "btspkmute  %d\n", mute);
}

}  // namespace

void reset_hfp_volume_for_test() {
    pthread_mutex_lock(&g_hfp_lock);
    g_hfp_volume_reported = false;
    pthread_mutex_unlock(&g_hfp_lock);
}

extern "C" void dspstub_uac_single_dsp(int delta) {
    pthread_mutex_lock(&g_uac_lock);
    // Wider than int so that no delta can overflow the sum.
    long long sum = static_cast<long long>(orv_load(uac_single_count)) + delta;
    if (sum < 0 || sum >= 4) {
        ALOGE("%s: Use BT but can't get uac status\n", "dspstub_uac_single_dsp");
    } else {
        orv_store(uac_single_count, static_cast<int>(sum));
        orv_store(uac_status, static_cast<int>(sum));
        dsp_send_command(kShortStatusLimit, "uacstatus  %d\n", static_cast<int>(sum));
    }
    pthread_mutex_unlock(&g_uac_lock);
}

// The check and the change of a bit are one step: the host and the stream FIFO
// reader both report streams, and a start seen twice at once must count once.
extern "C" void notify_actual_uacstatus_dsp(int delta) {
    static const char *const kFunc = "notify_actual_uacstatus_dsp";
    pthread_mutex_lock(&g_uac_lock);
    int status = orv_load(actualuac_status);
    bool accepted = false;
    switch (delta) {
        case 1:
            if (status & kPlaybackBit) {
                ALOGW("%s: Refuse to start when playback not closed", kFunc);
            } else {
                status += kPlaybackBit;
                accepted = true;
            }
            break;
        case 2:
            if (status & kRecordBit) {
                ALOGW("%s: Refuse to start when record not closed", kFunc);
            } else {
                orv_store(uac_recording, true);
                status += kRecordBit;
                accepted = true;
            }
            break;
        case -1:
            if (status & kPlaybackBit) {
                status -= kPlaybackBit;
                accepted = true;
            } else {
                ALOGI("%s: Refuse to close when playback not started", kFunc);
            }
            break;
        case -2:
            if (status & kRecordBit) {
                orv_store(uac_recording, false);
                status -= kRecordBit;
                accepted = true;
            } else {
                ALOGI("%s: Refuse to close when record not started", kFunc);
            }
            break;
        default:
            ALOGE("%s: unexpected value!", kFunc);
            break;
    }
    if (accepted) {
        orv_store(actualuac_status, status);
        dsp_send_command(kActualUacLimit, "actualuacstatus %d", status);
    }
    pthread_mutex_unlock(&g_uac_lock);
}

extern "C" void dspstub_bt_single_dsp(int status) {
    orv_store(bt_status, status);
    dsp_send_command(kShortStatusLimit, "btstatus  %d\n", status);
    int in_call = -1;
    if (status == 1 || status == 3) {
        in_call = 1;
    } else if (status == 0) {
        in_call = 0;
    }
    if (in_call >= 0) send_msg_to_framework(kEventBtState, &in_call, 1, 1);
    update_led_status();
}

extern "C" void dspstub_hfp_volume_dsp(int volume) {
    pthread_mutex_lock(&g_hfp_lock);
    // hfp_spkvolume starts at 0, yet a first report of 0 must still reach the
    // DSP: only a repeat of a volume already passed on is dropped.
    if (!g_hfp_volume_reported || volume != orv_load(hfp_spkvolume)) {
        g_hfp_volume_reported = true;
        orv_store(hfp_spkvolume, volume);
        const int mute = orv_load(btspk_mute);
        if (volume <= 1 && mute != 1) {
            set_btspk_mute_l(1);
        } else if (volume > 1 && mute != 0) {
            set_btspk_mute_l(0);
        }
        dsp_send_command(kHandsFreeLimit, "btspkvolidx  %d\n", volume);
    }
    pthread_mutex_unlock(&g_hfp_lock);
}

extern "C" void qelvo_hfp_spkmute_dsp(int mute) {
    pthread_mutex_lock(&g_hfp_lock);
    if (mute != orv_load(btspk_mute)) set_btspk_mute_l(mute);
    pthread_mutex_unlock(&g_hfp_lock);
}

extern "C" void qelvo_hfp_micmute_dsp(int mute) {
    dsp_send_command(kHandsFreeLimit, "btmicmute  %d\n", mute);
}
