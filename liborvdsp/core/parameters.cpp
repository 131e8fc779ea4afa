// Stored DSP settings: the parameter globals and their loading at start.
#define LOG_TAG "orv_dsp"

#include <cutils/properties.h>
#include <fcntl.h>
#include <log/log.h>
#include <unistd.h>

#include "../hostlink/status.h"
#include "dsp_core.h"
#include "qelvo.h"

extern "C" {
// Model selector read at each load. 0 skips the analog, USB audio and echo settings and forces
// uac_enb to 1. Any other value reads those settings, and only 1 also reads the jack files and
// sends the echo mode.
int device_type = 0;

// Settings kept for the rest of the library: the load writes them through orv_store and sends
// their values to the DSP.
int mic_eq = 0;
int miceq_enb = 0;
int spk_eq = 0;
int spkeq_enb = 0;
int mic_sndcap = 0;
int mic_ns = 0;
int spk_ns = 0;
int spk_auv = 0;
int cam_frm = 0;
float cam_dep = 0.0f;
float cam_ang = 0.0f;
int uac_enb = 0;
int analog_mod = 0;
int analog_enb = 0;
int aec_mode = 0;
}

namespace {

// sysfs files whose first character tells whether a jack is plugged; they are read only for model
// 1.
constexpr const char *kHpJackFile = "/sys/devices/platform/soc/c051000.sound-9335/hp_plugged";
constexpr const char *kHdmiJackFile =
        "/sys/devices/platform/soc/78b6000.i2c/i2c-2/2-003b/lt9611_hdmi_plugged";

// Fallbacks used when the stored hour and minute give less than 1 minute: 360 is 6 h, and 1439 is
// one minute short of 24 h.
constexpr int kDefaultIdleMinutes = 360;
constexpr int kDefaultUptimeMinutes = 1439;

// A jack file holds '0' when unplugged. An unreadable or empty file leaves
// the jack as it was.
void read_jack(const char *path, int *jack, const char *name) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        ALOGE("%s read failed", name);
        return;
    }
    // Zeroed and read with one byte to spare, so the buffer stays NUL-terminated. Only the first
    // character counts, so "1\n" means plugged.
    char text[10] = {};
    ssize_t n = read(fd, text, sizeof(text) - 1);
    if (n <= 0 || text[0] == '\0') {
        ALOGE("%s read NULL", name);
    } else {
        orv_store(*jack, text[0] != '0' ? 1 : 0);
    }
    close(fd);
}

// get_time_threshold yields 0 when nothing is stored, so an unset pair falls back, for example to
// 360. A non-zero setter result is only logged, and the load goes on.
void set_threshold(const char *hour_key, const char *minute_key, int fallback,
                   int (*setter)(int), const char *failure) {
    int minutes = get_time_threshold(hour_key, minute_key);
    if (minutes < 1) minutes = fallback;
    if (setter(minutes) != 0) ALOGE("%s", failure);
}

}  // namespace

int qelvo_load_parameters() {
    // The volumes stay local: they are sent below but kept in no global.
    int spkvoldb = property_get_int("persist.vendor.audio.spkvoldb", -30);
    int micvoldb = property_get_int("persist.vendor.audio.micvoldb", 0);
    int spkvolidx = property_get_int("persist.vendor.audio.spkvolidx", 5);
    orv_store(mic_eq, property_get_int("persist.vendor.audio.miceq", 0));
    orv_store(miceq_enb, property_get_int("persist.vendor.audio.miceqos", 0));
    orv_store(spk_eq, property_get_int("persist.vendor.audio.spkeq", 0));
    orv_store(spkeq_enb, property_get_int("persist.vendor.audio.spkeqos", 0));
    orv_store(mic_sndcap, property_get_int("persist.vendor.audio.micsndcap", 0));
    orv_store(mic_ns, property_get_int("persist.vendor.audio.micns", 0));
    orv_store(spk_ns, property_get_int("persist.vendor.audio.spkns", 0));
    orv_store(spk_auv, property_get_int("persist.vendor.audio.spkauv", 0));
    orv_store(cam_frm, property_get_int("persist.vendor.audio.framemode", 0));
    orv_store(cam_dep, property_get_float("persist.vendor.audio.camdepth", 2.5f));
    orv_store(cam_ang, property_get_float("persist.vendor.audio.camangle", 120.0f));

    const int type = orv_load(device_type);
    // Only non-zero models read these. Model 0 leaves analog_mod, analog_enb and aec_mode as they
    // were and enables USB audio whatever the stored uac value.
    if (type != 0) {
        orv_store(uac_enb, property_get_bool("persist.vendor.audio.uac", false) ? 1 : 0);
        orv_store(analog_mod, property_get_int("persist.vendor.audio.analog", 0));
        orv_store(analog_enb, property_get_int("persist.vendor.audio.analogos", 1));
        orv_store(aec_mode, property_get_int("persist.vendor.audio.aecmode", 0));
    } else {
        orv_store(uac_enb, 1);
    }

    // Each command is formatted under kCommandLimit, and the tests show longer results cut to 18
    // characters: spkvoldb -2147483648 goes out as "spkvoldb -21474836".
    dsp_send_command(kCommandLimit, "spkvoldb %d", spkvoldb);
    dsp_send_command(kCommandLimit, "micvoldb %d", micvoldb);
    dsp_send_command(kCommandLimit, "spkvolidx %d", spkvolidx);
    dsp_send_command(kCommandLimit, "spkmute 0");
    dsp_send_command(kCommandLimit, "micmute 0");
    // EQ is sent only when its enable flag is exactly 1, and the stored index then goes out one
    // higher: miceq 2 is sent as "miceq 3", so 0 stays free to mean off.
    if (orv_load(miceq_enb) == 1) {
        dsp_send_command(kCommandLimit, "miceq %d", orv_plus_one(orv_load(mic_eq)));
    } else {
        dsp_send_command(kCommandLimit, "miceq 0");
    }
    if (orv_load(spkeq_enb) == 1) {
        dsp_send_command(kCommandLimit, "spkeq %d", orv_plus_one(orv_load(spk_eq)));
    } else {
        dsp_send_command(kCommandLimit, "spkeq 0");
    }

    // The jacks are read before the status updates so that those see the fresh values. An
    // unreadable file keeps the previous jack state.
    if (type == 1) {
        read_jack(kHpJackFile, &hp_jack, "HP_JACK");
        read_jack(kHdmiJackFile, &hdmi_jack, "HDMI_JACK");
        update_analogstatus();
        update_hdmistatus();
        dsp_send_command(kCommandLimit, "aecmode %d", orv_load(aec_mode));
    }

    dsp_send_command(kCommandLimit, "micsoundcap %d", orv_load(mic_sndcap));
    dsp_send_command(kCommandLimit, "micdenoiser %d", orv_load(mic_ns));
    dsp_send_command(kCommandLimit, "spkdenoiser %d", orv_load(spk_ns));
    dsp_send_command(kCommandLimit, "spkautovol %d", orv_load(spk_auv));
    dsp_send_command(kCommandLimit, "framingmode %d", orv_load(cam_frm));
    // Depth goes out with one decimal and the angle is rounded to whole degrees, so 89.6 is sent
    // as 90.
    dsp_send_command(kCommandLimit, "zonedepth %.1f", static_cast<double>(orv_load(cam_dep)));
    dsp_send_command(kCommandLimit, "zoneangle %.0f", static_cast<double>(orv_load(cam_ang)));

    set_threshold("persist.vendor.wa.hd_idle_hour", "persist.vendor.wa.hd_idle_min",
                  kDefaultIdleMinutes, qelvo_set_idle_min_th,
                  "failed to set DSP idle time threshold\n");
    set_threshold("persist.vendor.wa.hd_up_hour", "persist.vendor.wa.hd_up_min",
                  kDefaultUptimeMinutes, qelvo_set_uptime_min_th,
                  "failed to set DSP up time threshold\n");

    ALOGI("welbadsp parameters loaded.");
    // Always 0; any failure above is only logged.
    return 0;
}
