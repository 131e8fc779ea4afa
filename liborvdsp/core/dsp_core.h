// Start-up, parameter state and the small exported helpers of liborvdsp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orvdsp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The host process calls this once, on a thread of its own; it returns once
// every long-lived thread is started. A second call starts a second set.
ORV_EXPORT void dspstub_init(void);

// Property value through atoi/atof; an empty or unset property gives the default.
ORV_EXPORT int property_get_int(const char *key, int default_value);
ORV_EXPORT float property_get_float(const char *key, float default_value);

// Number text of a request: -1 (-1.0) when length equals invalid_length, or when
// the text reads as 0 without being made of zeros (and at most one point).
ORV_EXPORT int str2int(const char *text, int length, int invalid_length);
ORV_EXPORT float str2flt(const char *text, int length, int invalid_length);

// hours * 60 + minutes from two int properties, negatives taken as 0.
// Below 1 means no threshold is configured.
ORV_EXPORT int get_time_threshold(const char *hour_key, const char *minute_key);

// 1 on the model with HDMI and analog outputs, else 0. Set once by dsp_main.
ORV_EXPORT extern int device_type;

// Parameter globals: the last loaded or accepted value of each stored setting.
ORV_EXPORT extern int mic_eq;
ORV_EXPORT extern int miceq_enb;
ORV_EXPORT extern int spk_eq;
ORV_EXPORT extern int spkeq_enb;
ORV_EXPORT extern int mic_sndcap;
ORV_EXPORT extern int mic_ns;
ORV_EXPORT extern int spk_ns;
ORV_EXPORT extern int spk_auv;
ORV_EXPORT extern int cam_frm;
ORV_EXPORT extern float cam_dep;
ORV_EXPORT extern float cam_ang;
ORV_EXPORT extern int uac_enb;
ORV_EXPORT extern int analog_mod;
ORV_EXPORT extern int analog_enb;
ORV_EXPORT extern int aec_mode;

#ifdef __cplusplus
}

// Internal to the library.

// Thread bodies started by dspstub_init. `arg` carries the thread-creation
// status by value (intptr_t); they only log it.
void *dsp_main(void *arg);
void *query_reboot_status(void *arg);

// Reads the stored settings into the parameter globals and sends the whole set
// to the DSP. Called once by dsp_main.
int qelvo_load_parameters();

// Formats a DSP command within `limit` bytes (NUL included; longer text is cut)
// and hands it to qelvo_in_biz_command.
void dsp_send_command(size_t limit, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Ends nothing: a thread that has nothing more to do stays alive, as every
// thread of the library lives as long as the host process.
[[noreturn]] void dsp_thread_park();

// Creation status carried in a thread argument.
inline void *dsp_status_arg(int status) { return reinterpret_cast<void *>(static_cast<intptr_t>(status)); }
inline int dsp_status_from_arg(void *arg) { return static_cast<int>(reinterpret_cast<intptr_t>(arg)); }

namespace android {
// Binder-service thread.
void *createAudio(void *arg);
}  // namespace android

#endif
