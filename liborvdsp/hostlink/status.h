// Status globals and the host-facing status exports.
//
// Locks, each taken alone (none is held while taking another):
//   uac lock:  the USB-audio sums and bits (dspstub_uac_single_dsp,
//              notify_actual_uacstatus_dsp)
//   hfp lock:  hfp_spkvolume and btspk_mute
//   jack lock: analogstatus and hdmistatus with the command that reports them
//   led lock:  led_status and its announcements
// Commands go to the DSP under the lock, so the DSP hears the changes in the
// order the globals took them.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "../core/orvdsp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

ORV_EXPORT extern int uac_status;        // host's USB audio sum, 0..3
ORV_EXPORT extern int actualuac_status;  // bit 0 playback, bit 1 record
ORV_EXPORT extern bool uac_recording;
ORV_EXPORT extern int bt_status;
ORV_EXPORT extern bool bt_incoming_call;
ORV_EXPORT extern int hfp_spkvolume;
ORV_EXPORT extern int btspk_mute;  // -1 until the first mute is sent
ORV_EXPORT extern int mic_mute;
ORV_EXPORT extern int led_status;  // 1 idle, 5 call ringing, 12 BT call or PC recording
ORV_EXPORT extern int hp_jack;
ORV_EXPORT extern int hdmi_jack;
ORV_EXPORT extern int analogstatus;  // -1 until first derived
ORV_EXPORT extern int hdmistatus;    // -1 until first derived

// Framework record `event` with `count` values of `data_type` (1 int32,
// 2 float, 3 char*). Returns the send result, 0 for an unknown type.
ORV_EXPORT int send_msg_to_framework(int event, void *data, int data_type, int count);

// Derives the LED code and announces a change to the framework.
ORV_EXPORT void update_led_status(void);

ORV_EXPORT void dspstub_uac_single_dsp(int delta);
ORV_EXPORT void notify_actual_uacstatus_dsp(int delta);
ORV_EXPORT void dspstub_bt_single_dsp(int status);
ORV_EXPORT void dspstub_hfp_volume_dsp(int volume);
ORV_EXPORT void qelvo_hfp_spkmute_dsp(int mute);
ORV_EXPORT void qelvo_hfp_micmute_dsp(int mute);

#ifdef __cplusplus
}

// These three keep C++ linkage: the host resolves them by their mangled names.

// analogstatus := analog_mod + 1 when the headphone is in and analog out is
// enabled, else 0. Returns 1 (and tells the DSP) when it changed.
ORV_EXPORT int update_analogstatus();
// hdmistatus := 1 when HDMI is in and the headphone is out, else 0; a change
// goes to the DSP.
ORV_EXPORT void update_hdmistatus();
// dsp_main, once the DSP library has started: a jack state told before is
// told again, for the library may not have taken it then.
void jack_status_dsp_started();
// Event record to the camera side.
ORV_EXPORT void uac_send_to_uvc_event(unsigned event, char *data, unsigned length);

// Running sum of dspstub_uac_single_dsp; not exported.
extern int uac_single_count;
// Back to "no hands-free volume reported yet", for tests. It stays here: the
// mark is private to the status exports (under their lock), and a test
// process loads the library once.
void reset_hfp_volume_for_test();

// Command size limits, NUL included.
inline constexpr size_t kShortStatusLimit = 15;   // "uacstatus  %d\n", "btstatus  %d\n"
inline constexpr size_t kCommandLimit = 19;       // parameter and jack status commands
inline constexpr size_t kActualUacLimit = 24;     // "actualuacstatus %d"
inline constexpr size_t kHandsFreeLimit = 32;     // hands-free texts

// Framework events.
inline constexpr int kEventMicMute = 123;
inline constexpr int kEventLed = 128;
inline constexpr int kEventBtState = 129;
#endif
