// Host stand-in for the platform's <media/AudioSystem.h>: the parts the audio
// client's signatures use.
#pragma once

#include <system/audio.h>
#include <utils/Errors.h>

namespace android {

class AudioSystem {
public:
    enum sync_event_t {
        SYNC_EVENT_SAME = -1,
        SYNC_EVENT_NONE = 0,
        SYNC_EVENT_PRESENTATION_COMPLETE,
        SYNC_EVENT_CNT,
    };

    // The host output and input run at 48 kHz.
    static status_t getOutputSamplingRate(uint32_t *samplingRate, audio_stream_type_t stream);

private:
    AudioSystem() = delete;
};

}  // namespace android
