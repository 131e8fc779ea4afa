// Daemon-wide state of uacbridge and the entry points of its threads.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>

class Audio_Device;

// Cleared only by "SYSTEM_DORMANT": control and the command FIFO thread leave.
extern std::atomic<bool> daemon_running;
// Firmware update in progress: stream events change nothing, reads are zeroed.
extern std::atomic<bool> ota_mode;
// Set by the SIGINT/SIGTERM handler.
extern std::atomic<int> stream_exit;
// Valid while control runs; the command FIFO thread and the dump use them.
// The devices live in control's frame: a user holds device_handles_mutex
// from loading a handle to its last use, and control clears the handles
// under it before the devices go.
extern std::atomic<Audio_Device *> cap_device_handle;
extern std::atomic<Audio_Device *> play_device_handle;
extern std::mutex device_handles_mutex;
// Model with HDMI output ("VB310" in the dump).
extern std::atomic<bool> hdmi_device;

void *control(void *arg);
void *uacfifo_init(void *arg);
void debug_show_params();
// Acts on one command text read from the command FIFO (NUL-terminated).
void uacfifo_command(const char *text);
void stream_close(int signo);


// Creates a thread with default attributes; the handle goes to *out only on
// success. Returns the pthread_create result.
int uac_thread_create(std::atomic<pthread_t> *out, void *(*fn)(void *), void *arg);
