// Handler of host-link records addressed to liborvdsp.
#pragma once

#include "../core/orvdsp_export.h"
#include "vorthclient.h"

// Registered for UACD by dsp_main; the host-link library calls it on its own
// threads with a record that is valid during the call.
ORV_EXPORT void notification_dsp_callback(Notification *n, void *userdata);

// Internal to the library.

// The USB audio function after a valid set of AUDIO_UAC_ENABLE: nothing when
// the value did not change or the model has no switch; otherwise the stored
// switch and the USB gadget configuration.
void usb_function_switch(int old_value, int new_value);
