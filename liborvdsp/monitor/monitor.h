// Threads that follow the stream FIFO, the HDMI bridge and the DSP driver.
// `arg` carries the thread-creation status by value; they only log it.
#pragma once

#include "../core/orvdsp_export.h"

void *dspfifo_init(void *arg);
// The HDMI listener and the DSP driver receiver are exported, C++ linkage.
ORV_EXPORT void *hdmi_in(void *arg);
ORV_EXPORT void *dsp_process_netlink(void *arg);
