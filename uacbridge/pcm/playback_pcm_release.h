// Delayed release of the device -> PC direction after the PC stops recording.
#pragma once

class Audio_Device;

// Release thread ("ppcm_release"), started once by control for play_device.
void *playback_pcm_release(void *device);
// Short-lived thread ("playback_close") that closes the gadget PCM if the
// stop still stands.
void *playback_pcm_close(void *device);

// Ends the release thread (it leaves once `alive` is clear) and waits for a
// close thread still running. Control calls it before play_device goes away.
void playback_pcm_release_stop(Audio_Device *device);
