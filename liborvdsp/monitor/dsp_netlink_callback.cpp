// The default callback of the DSP driver channel: a reported control becomes a
// DSP command; mute and volume are mirrored to the framework and the stored
// settings. Logs carry no tag, as the driver channel always has.
#include <cutils/properties.h>
#include <log/log.h>
#include <stdio.h>

#include "../core/orvdsp_export.h"
#include "../core/qelvo.h"
#include "../hostlink/status.h"
#include "dsp_netlink.h"

std::atomic<float> last_spkvoldb{kInitialSpkVolDb};

namespace {

constexpr size_t kTextSize = 64;       // at most 63 characters
constexpr size_t kPropertyText = 10;   // "%d", at most 9 characters
constexpr int kQuietestDb = -50;       // this and below mean silence
constexpr int kSilenceDb = -255;
constexpr int kUnitsPerDb = 256;

void store_db(const char *key, int db) {
    char text[kPropertyText];
    snprintf(text, sizeof(text), "%d", db);
    property_set(key, text);
}

}  // namespace

int dsp_volume_db(int value) {
    const int q = value / kUnitsPerDb;  // toward zero
    return q > 0 ? q - 1 : q;
}

int example_notification_callback(dsp_control_type type, int value) {
    char text[kTextSize] = {};
    const int db = dsp_volume_db(value);
    bool unmute_speaker = false;

    switch (type) {
        case DSP_MIC_MUTE: {
            snprintf(text, sizeof(text), "micmute %d", value);
            orv_store(mic_mute, value);
            ALOGI("welba_log :%s\n", value == 1 ? "Mic muted" : "Mic unmuted");
            // The value this call applied, whatever another thread stores next.
            int mute = value;
            send_msg_to_framework(kEventMicMute, &mute, 1, 1);
            break;
        }
        case DSP_MIC_VOLUME:
            snprintf(text, sizeof(text), "micvoldb %d", db);
            store_db("persist.vendor.audio.micvoldb", db);
            break;
        case DSP_SPK_MUTE:
            snprintf(text, sizeof(text), "spkmute %d", value);
            break;
        case DSP_SPK_VOLUME: {
            int spk_db = db;
            if (spk_db <= kQuietestDb) {
                ALOGD("welba_log(%s): -50dB changes into -255dB", "example_notification_callback");
                spk_db = kSilenceDb;
            }
            snprintf(text, sizeof(text), "spkvoldb %d", spk_db);
            store_db("persist.vendor.audio.spkvoldb", spk_db);
            const float previous = last_spkvoldb.exchange(static_cast<float>(spk_db));
            // Raising the speaker volume unmutes it.
            unmute_speaker = previous < static_cast<float>(spk_db);
            break;
        }
        default:
            break;
    }

    qelvo_in_biz_command(text);
    if (unmute_speaker) qelvo_in_biz_command("spkmute 0");
    ALOGD("%s:welba_dsp:(callback)%s\n", "example_notification_callback", text);
    return value;
}
