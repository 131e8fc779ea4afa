// Switching the USB audio function on or off: the gadget's configuration
// keeps its other functions (camera, HID, and diag and adb where the build
// has them).
#define LOG_TAG "orv_dsp"

#include <cutils/properties.h>
#include <log/log.h>
#include <string.h>

#include "../core/dsp_core.h"
#include "notification.h"

namespace {

constexpr const char *kFunc = "notification_dsp_callback";

// [userdebug][adb][uac on]
const char *const kUsbConfigs[2][2][2] = {
        {{"uvc,hid", "uac2,uvc,hid"}, {"uvc,hid,adb", "uac2,uvc,hid,adb"}},
        {{"diag,uvc,hid", "diag,uac2,uvc,hid"}, {"diag,uvc,hid,adb", "diag,uac2,uvc,hid,adb"}},
};

}  // namespace

// Returns at once when the value has not changed. Otherwise, only device_type 1 rewrites the USB
// properties; every other device type returns without touching them.
void usb_function_switch(int old_value, int new_value) {
    if (old_value == new_value) {
        ALOGI("%s: uac is already %s\n", kFunc, new_value != 0 ? "enabled" : "disabled");
        return;
    }
    if (orv_load(device_type) != 1) return;

    char build_type[PROPERTY_VALUE_MAX] = {};
    char usb_config[PROPERTY_VALUE_MAX] = {};
    property_get("ro.build.type", build_type, "");
    property_get("sys.usb.config", usb_config, "");
    // Each flag is 0 or 1 so that it can index kUsbConfigs directly. adb comes from the live
    // sys.usb.config, so adb stays in the new configuration exactly when it is in the current one.
    // uac comes from uac_enb, not from new_value.
    const int userdebug = strcmp(build_type, "userdebug") == 0 ? 1 : 0;
    const int adb = strstr(usb_config, "adb") != nullptr ? 1 : 0;
    const int uac = orv_load(uac_enb) != 0 ? 1 : 0;
    ALOGI("%s: is_userdebug(%d), adb_enabled(%d), uac_enabled(%d)\n", kFunc, userdebug, adb, uac);

    const char *stored = uac != 0 ? "1" : "0";
    // A failed store is only logged; the USB configuration is still switched.
    if (property_set("persist.vendor.audio.uac", stored) < 0) {
        ALOGE("%s: failed to set persist.vendor.audio.uac to %s\n", kFunc, stored);
    }
    // For example, a userdebug build whose current config contains adb, with uac_enb nonzero,
    // picks [1][1][1], which is "diag,uac2,uvc,hid,adb".
    const char *config = kUsbConfigs[userdebug][adb][uac];
    property_set("persist.sys.usb.config", config);
    property_set("sys.usb.config", config);
}
