// Threads that follow the stream FIFO, the HDMI bridge and the DSP driver.
// `arg` carries the thread-creation status by value; they only log it.
#pragma once

void *dspfifo_init(void *arg);
void *hdmi_in(void *arg);
void *dsp_process_netlink(void *arg);
