// Handler of host-link records addressed to liborvdsp.
#pragma once

#include "vorthclient.h"

void notification_dsp_callback(Notification *n, void *userdata);
