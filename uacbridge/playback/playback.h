// PC -> device: the reader of the gadget's capture PCM and its sinks.
#pragma once

class Audio_Device;

// Direction thread ("pc_glass"); its argument is cap_device.
void *pc_glass(void *device);
// Mixer route of the direct speaker path; returns the command's status.
int directly_speaker_path_config();
// The dump's word for the sink's AudioTrack: "Stoppd" or "Active".
const char *playback_tracker_state(Audio_Device *device);
