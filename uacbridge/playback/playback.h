// PC -> device: the reader of the gadget's capture PCM and its sinks.
//
// pc_glass (pc_glass.cpp) reads one period per block into cap_device's pool;
// one sink takes the blocks in order: tracker_data_thread (an AudioTrack,
// tracker_data_thread.cpp, with its renewal timer in tracker_check_time.cpp)
// or, with persist.uac.directly_speaker, speaker_data_thread (the codec PCM,
// speaker_data_thread.cpp).
#pragma once

#include <stddef.h>

#include <media/AudioTrack.h>
#include <system/audio.h>
#include <utils/StrongPointer.h>

class Audio_Device;

// Direction thread ("pc_glass"); its argument is cap_device.
void *pc_glass(void *device);

// The AudioTrack sink ("tracker_thread"); its argument is cap_device.
void *tracker_data_thread(void *device);
// A started-ready track: 48 kHz, 16-bit stereo, fast output, blocking writes,
// `frame_count` frames, volume 1.0. Empty when it cannot be made.
android::sp<android::AudioTrack> creat_tracker(audio_stream_type_t stream_type, size_t frame_count);
// One-shot renewal timer (always started with a null argument): marks the
// track due for renewal when its delay is up.
void *tracker_check_time_thread(void *arg);

// The direct speaker sink ("speaker_thread"); its argument is cap_device.
void *speaker_data_thread(void *device);
// Mixer route of the direct speaker path; returns the command's status.
int directly_speaker_path_config();

// The dump's word for the sink's AudioTrack: "Stoppd" or "Active" ("Stoppd"
// too when there is no track, as on the direct path).
const char *playback_tracker_state(Audio_Device *device);
