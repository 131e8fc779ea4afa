// The AudioRecord source of the device -> PC direction.
#pragma once

#include <atomic>

#include <media/AudioRecord.h>
#include <system/audio.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

// Source thread ("recorder_thread"); its argument is play_device. Records
// 24-bit packed stereo all the time, queues 16-bit stereo while the PC
// records and keeps only the newest block while it does not.
void *recorder_data_thread(void *device);

// A configured recorder at 48 kHz, 24-bit packed stereo, blocking reads; not
// started. Null when it cannot be made.
android::sp<android::AudioRecord> create_recorder(android::String16 opPackageName,
                                                  audio_input_flags_t flags, size_t frameCount);

// Renewal timer: marks the recorder for renewal once 45 days of monotonic
// time have passed.
void *recorder_check_time_thread(void *arg);

// Set by the timer, cleared after a renewal.
extern std::atomic<bool> recorder_reset_due;
