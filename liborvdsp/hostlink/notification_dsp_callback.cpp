// Handler of host-link records addressed to us: the framework (FRWK), the
// computer side (SYSC) and the camera side (UVCD) read and change the stored
// DSP settings, step the speaker volume, mute the microphone, switch the USB
// audio function and pass debug text to the DSP.
//
// Runs on the host-link library's threads, beside every other thread of the
// library; the globals are shared without a lock, each access whole.
#define LOG_TAG "orv_dsp"

#include <cutils/properties.h>
#include <log/log.h>
#include <stdio.h>
#include <string.h>

#include "../core/dsp_core.h"
#include "../core/qelvo.h"
#include "notification.h"
#include "status.h"

namespace {

constexpr const char *kFunc = "notification_dsp_callback";

// The request text: at most 255 characters of `data`, never more than
// `length` bytes of it.
constexpr size_t kRequestText = 256;
// A set whose length reaches this is refused whatever its text says.
constexpr int kInvalidLength = 256;

constexpr int kStatusAccepted = 0;
constexpr int kStatusInvalid = 8;

constexpr uint32_t kEventCameraDepth = 22;
constexpr uint32_t kEventCameraAngle = 23;
constexpr uint32_t kEventMicEq = 27;
constexpr uint32_t kEventSpkEq = 28;
constexpr uint32_t kEventAutoVolume = 32;
constexpr uint32_t kEventAnalog = 33;
constexpr uint32_t kEventDspDebug = 34;
constexpr uint32_t kEventUacEnable = 35;
constexpr uint32_t kEventDspConfig = 36;
constexpr uint32_t kEventMicEqEnable = 110;
constexpr uint32_t kEventSpkEqEnable = 111;
constexpr uint32_t kEventAnalogEnable = 112;
constexpr uint32_t kEventEchoSuppression = 132;

constexpr int kSpkVolIdxDefault = 5;  // as loaded at start
constexpr int kSpkVolIdxMax = 15;

// What a valid set sends to the DSP.
enum class Command {
    kFormat,         // `command` with the new int value
    kText,           // `command` with the request text as received
    kEqPlusOne,      // `command` with value + 1 while the switch global is 1
    kEqOff,          // `command` with 0 when the new value is 0
    kAnalogRule,     // re-derive analogstatus
    kAnalogDisable,  // analogstatus to 0 when the new value is 0
    kNone,           // the USB function switch does its own
};

struct Param {
    uint32_t event;
    const char *log_format;  // "%s ... direction %d" with kFunc and the direction
    int *int_global;         // one of the two is set
    float *float_global;
    float low, high;  // closed range (ints: 0..high as unsigned)
    Command action;
    const char *command;
    int *eq_switch;  // kEqPlusOne only
    const char *property;
};

const Param kParams[] = {
        {15, "%s  CAMERA_FRAMING_MODE control  direction %d", &cam_frm, nullptr, 0, 4,
         Command::kFormat, "framingmode %d", nullptr, "persist.vendor.audio.framemode"},
        {kEventCameraDepth, "%s  CAMERA_ZONE_DEPTH control  direction %d", nullptr, &cam_dep, 0.0f,
         5.0f, Command::kText, "zonedepth %s", nullptr, "persist.vendor.audio.camdepth"},
        {kEventCameraAngle, "%s  CAMERA_ZONE_ANGLE control  direction %d", nullptr, &cam_ang, 20.0f,
         120.0f, Command::kText, "zoneangle %s", nullptr, "persist.vendor.audio.camangle"},
        {kEventMicEq, "%s  AUDIO_MIC_EQUALIZER control  direction %d", &mic_eq, nullptr, 0, 2,
         Command::kEqPlusOne, "miceq %d", &miceq_enb, "persist.vendor.audio.miceq"},
        {kEventSpkEq, "%s  AUDIO_SPK_EQUALIZER control  direction %d", &spk_eq, nullptr, 0, 1,
         Command::kEqPlusOne, "spkeq %d", &spkeq_enb, "persist.vendor.audio.spkeq"},
        {29, "%s  AUDIO_MIC_SOUNDCAP control  direction %d", &mic_sndcap, nullptr, 0, 1,
         Command::kFormat, "micsoundcap %d", nullptr, "persist.vendor.audio.micsndcap"},
        {30, "%s  AUDIO_MIC_DENOISER control  direction %d", &mic_ns, nullptr, 0, 1,
         Command::kFormat, "micdenoiser %d", nullptr, "persist.vendor.audio.micns"},
        {31, "%s  AUDIO_SPK_DENOSIER control  direction %d", &spk_ns, nullptr, 0, 1,
         Command::kFormat, "spkdenoiser %d", nullptr, "persist.vendor.audio.spkns"},
        {kEventAutoVolume, "%s  AUDIO_SPK_AUTO_VOL control  direction %d", &spk_auv, nullptr, 0, 1,
         Command::kFormat, "spkautovol %d", nullptr, "persist.vendor.audio.spkauv"},
        {kEventAnalog, "%s  AUDIO_ANALOG_AUDIO control  direction %d", &analog_mod, nullptr, 0, 1,
         Command::kAnalogRule, nullptr, nullptr, "persist.vendor.audio.analog"},
        {kEventUacEnable, "%s  AUDIO_UAC_ENABLE control  direction %d", &uac_enb, nullptr, 0, 1,
         Command::kNone, nullptr, nullptr, nullptr},
        {kEventMicEqEnable, "%s  AUDIO_MIC_EQ_ENABLE control  direction %d", &miceq_enb, nullptr, 0,
         1, Command::kEqOff, "miceq %d", nullptr, "persist.vendor.audio.miceqos"},
        {kEventSpkEqEnable, "%s  AUDIO_SPK_EQ_ENABLE control  direction %d", &spkeq_enb, nullptr, 0,
         1, Command::kEqOff, "spkeq %d", nullptr, "persist.vendor.audio.spkeqos"},
        {kEventAnalogEnable, "%s AUDIO_ANALOG_AUDIO_ENABLE control  direction %d", &analog_enb,
         nullptr, 0, 1, Command::kAnalogDisable, nullptr, nullptr, "persist.vendor.audio.analogos"},
        {kEventEchoSuppression, "%s AUDIO_ECHO_SUPPRESSION control  direction %d", &aec_mode,
         nullptr, 0, 1, Command::kFormat, "aecmode %d", nullptr, "persist.vendor.audio.aecmode"},
};

// One record, copied out at entry: the record is ours only during the call.
struct Request {
    uint32_t source;
    uint32_t event;
    uint8_t direction;
    uint32_t length;
    uint8_t tag;
    char text[kRequestText];
};

char byte_of(uint32_t code, int shift) { return static_cast<char>((code >> shift) & 0xff); }

const Param *find_param(uint32_t event) {
    for (const Param &p : kParams) {
        if (p.event == event) return &p;
    }
    return nullptr;
}

// The framework's copy of a value, with the log line of a framework record.
void tell_framework(const Param &p, int32_t ivalue, float fvalue) {
    if (p.float_global != nullptr) {
        send_msg_to_framework(static_cast<int>(p.event), &fvalue, NOTIFY_KIND_FLOAT, 1);
    } else {
        send_msg_to_framework(static_cast<int>(p.event), &ivalue, NOTIFY_KIND_INT, 1);
    }
}

void tell_host(const Param &p, int32_t ivalue, float fvalue) {
    if (p.float_global != nullptr) {
        notify_host_v2(p.event, NOTIFY_KIND_FLOAT, nullptr, &fvalue, nullptr, 1);
    } else {
        notify_host_v2(p.event, NOTIFY_KIND_INT, &ivalue, nullptr, nullptr, 1);
    }
}

void get_param(const Param &p, const Request &r) {
    // Copies: the framework and the host read what we hand them after the
    // call, and another thread may be changing the global meanwhile.
    int32_t ivalue = p.int_global != nullptr ? orv_load(*p.int_global) : 0;
    float fvalue = p.float_global != nullptr ? orv_load(*p.float_global) : 0.0f;
    if (r.source == FRWK) {
        tell_framework(p, ivalue, fvalue);
    } else if (r.source == SYSC) {
        if (p.float_global != nullptr) {
            ALOGI("%s  reply data %f", kFunc, static_cast<double>(fvalue));
            reply_host_v2_ext(p.event, kStatusAccepted, 0, 1, nullptr, &fvalue, nullptr, 1, r.tag);
        } else {
            ALOGI("%s  reply data %c", kFunc, ivalue);
            reply_host_v2_ext(p.event, kStatusAccepted, 0, 1, &ivalue, nullptr, nullptr, 1, r.tag);
        }
    }
}

void send_param_command(const Param &p, const Request &r, int32_t value) {
    switch (p.action) {
        case Command::kFormat:
            dsp_send_command(kCommandLimit, p.command, value);
            break;
        case Command::kText:
            dsp_send_command(kCommandLimit, p.command, r.text);
            break;
        case Command::kEqPlusOne:
            if (orv_load(*p.eq_switch) == 1) dsp_send_command(kCommandLimit, p.command, value + 1);
            break;
        case Command::kEqOff:
            if (value == 0) dsp_send_command(kCommandLimit, p.command, 0);
            break;
        case Command::kAnalogRule:
            update_analogstatus();
            break;
        case Command::kAnalogDisable:
            // With analog_enb now 0 the rule gives 0, sent only if it was not.
            if (value == 0) update_analogstatus();
            break;
        case Command::kNone:
            break;
    }
}

void set_param(const Param &p, const Request &r) {
    int32_t ivalue = 0;
    float fvalue = 0.0f;
    // A request without text carries no value; the number rules would read
    // it as 0 (and switch the USB audio function off).
    bool valid = r.length < static_cast<uint32_t>(kInvalidLength) && r.text[0] != '\0';
    if (valid) {
        const int length = static_cast<int>(r.length);
        if (p.float_global != nullptr) {
            fvalue = str2flt(r.text, length, kInvalidLength);
            valid = fvalue >= p.low && fvalue <= p.high;  // false for NaN too
        } else {
            ivalue = str2int(r.text, length, kInvalidLength);
            valid = static_cast<uint32_t>(ivalue) <= static_cast<uint32_t>(p.high);
        }
    }

    if (!valid) {
        // Only the computer side is told; the others get no answer.
        if (r.source == SYSC) {
            reply_host_v2_ext(p.event, kStatusInvalid, 0, 1, nullptr, nullptr, nullptr, 0, r.tag);
        }
        return;
    }

    int32_t old_value = 0;
    if (p.float_global != nullptr) {
        orv_store(*p.float_global, fvalue);
    } else {
        old_value = orv_load(*p.int_global);
        orv_store(*p.int_global, ivalue);
    }

    if (r.source == FRWK) {
        if (p.event != kEventEchoSuppression) tell_host(p, ivalue, fvalue);
    } else if (r.source == SYSC) {
        reply_host_v2_ext(p.event, kStatusAccepted, 0, 1, nullptr, nullptr, nullptr, 0, r.tag);
        tell_host(p, ivalue, fvalue);
        if (p.event >= 29 && p.event <= kEventAutoVolume) tell_framework(p, ivalue, fvalue);
    } else if (r.source == UVCD) {
        if (p.event == kEventCameraDepth || p.event == kEventCameraAngle) {
            tell_framework(p, ivalue, fvalue);
        }
    }

    if (p.event == kEventUacEnable) {
        usb_function_switch(old_value, ivalue);
        return;
    }
    send_param_command(p, r, ivalue);
    // The stored setting is the request's own text.
    property_set(p.property, r.text);
}

void on_param(const Param &p, const Request &r) {
    ALOGI(p.log_format, kFunc, static_cast<int>(r.direction));
    if (r.direction == NOTIFY_DIR_GET) {
        get_param(p, r);
    } else if (r.direction == NOTIFY_DIR_SET) {
        set_param(p, r);
        // Counted for every set, valid or not, on the model each applies to.
        const int model = orv_load(device_type);
        if ((p.event == kEventAutoVolume && model == 0) ||
            (p.event == kEventEchoSuppression && model == 1)) {
            property_set("sys.telemetry.event.dsp_effect", "1");
            property_set("sys.telemetry.event", "1");
        }
    }
}

void on_dsp_debug(const Request &r) {
    ALOGI("AUDIO_DSP_DEBUG  data ---%s----%d\n", r.text, static_cast<int>(r.length));
    if (r.direction == NOTIFY_DIR_DEBUG_ACK) {
        reply_host_v2_ext(r.event, kStatusAccepted, 0, 1, nullptr, nullptr, nullptr, 0, r.tag);
    }
    qelvo_debug_command(r.text);
}

// Steps the stored speaker volume index by one, within 0..15 at the end that
// is stepped towards.
void step_speaker_volume(const Request &r) {
    const char step = r.text[10];
    // Wider than int: a stored extreme must not overflow the step.
    long long index = property_get_int("persist.vendor.audio.spkvolidx", kSpkVolIdxDefault);
    if (step == '-') {
        ALOGI("spk vol -------setting---spkvol-\n");
        index = index - 1 < 0 ? 0 : index - 1;
    } else if (step == '+') {
        ALOGI("spk vol -------setting---spkvol+\n");
        index = index + 1 > kSpkVolIdxMax ? kSpkVolIdxMax : index + 1;
    } else {
        ALOGE("Invalid command\n");
        return;
    }
    int32_t value = static_cast<int32_t>(index);
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    property_set("persist.vendor.audio.spkvolidx", text);
    if (r.source == SYSC) {
        reply_host_v2_ext(r.event, kStatusAccepted, 0, 1, &value, nullptr, nullptr, 1, r.tag);
    }
    dsp_send_command(kCommandLimit, "spkmute 0");
    dsp_send_command(kCommandLimit, "spkvolidx %d", value);
}

void set_mic_mute(int mute) {
    orv_store(mic_mute, mute);
    dsp_send_command(kCommandLimit, "micmute %d", mute);
}

// "micmute" alone toggles; "micmute" with a separator and '1' or '0' sets.
void mic_mute_command(const Request &r) {
    if (r.length == 7) {
        set_mic_mute(orv_load(mic_mute) == 0 ? 1 : 0);
    } else if (r.length > 8) {
        const char wanted = r.text[8];
        if (wanted == '1' || wanted == '0') {
            const int mute = wanted - '0';
            if (orv_load(mic_mute) != mute) set_mic_mute(mute);
        } else {
            ALOGE("Invalid command\n");
        }
    }
}

void on_dsp_config(const Request &r) {
    ALOGI("AUDIO_DSP_CONFIG  data ---%s----%d\n", r.text, static_cast<int>(r.length));
    if (strncmp(r.text, "spkvolidx ", 10) == 0) {
        step_speaker_volume(r);
    } else if (strncmp(r.text, "micmute", 7) == 0) {
        mic_mute_command(r);
    }
}

}  // namespace

void notification_dsp_callback(Notification *n, void *userdata) {
    if (n == nullptr) return;
    Request r = {};
    const uint32_t type = n->type;
    r.source = n->source;
    r.event = n->event;
    r.direction = n->direction;
    r.length = n->length;
    r.tag = n->tag;
    const void *data = n->data;

    ALOGI("%s received msg: T:%c%c%c%c, S:%c%c%c%c, E:%d\n", kFunc, byte_of(type, 24),
          byte_of(type, 16), byte_of(type, 8), byte_of(type, 0), byte_of(r.source, 24),
          byte_of(r.source, 16), byte_of(r.source, 8), byte_of(r.source, 0),
          static_cast<int>(r.event));
    if (data != nullptr) {
        // Only `length` bytes are ours to read, and the text keeps its NUL.
        memcpy(r.text, data, r.length < kRequestText - 1 ? r.length : kRequestText - 1);
        ALOGI("%s received msg: T:%c%c%c%c, S:%c%c%c%c, E:%d--data--%c, userdata:0x%p\n", kFunc,
              byte_of(type, 24), byte_of(type, 16), byte_of(type, 8), byte_of(type, 0),
              byte_of(r.source, 24), byte_of(r.source, 16), byte_of(r.source, 8),
              byte_of(r.source, 0), static_cast<int>(r.event), r.text[0], userdata);
    }

    if (const Param *p = find_param(r.event)) {
        on_param(*p, r);
    } else if (r.event == kEventDspDebug) {
        on_dsp_debug(r);
    } else if (r.event == kEventDspConfig) {
        on_dsp_config(r);
    }
}
