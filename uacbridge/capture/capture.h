// Device -> PC: the writer of the gadget's playback PCM and its sources.
#pragma once

class Audio_Device;

// Direction thread ("glass_pc"); its argument is play_device.
void *glass_pc(void *device);
// Capture routing of the direct microphone path; 0 or the first failing status.
int directly_mic_path_config();
