// Host stand-in for the platform's <media/AudioRecord.h>: a capture stream
// whose blocking reads are paced by a simulated 48 kHz input clock, fed from
// a chosen source (see <orvhost/audioclient.h>).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>

#include <media/AudioSystem.h>
#include <system/audio.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

namespace orvhost::audio::detail {
class Record;
}

namespace android {

class AudioRecord : public RefBase {
public:
    enum event_type {
        EVENT_MORE_DATA = 0,
        EVENT_OVERRUN = 1,
        EVENT_MARKER = 2,
        EVENT_NEW_POS = 3,
        EVENT_NEW_IAUDIORECORD = 4,
    };

    typedef void (*callback_t)(int event, void *user, void *info);

    enum transfer_type {
        TRANSFER_DEFAULT,
        TRANSFER_CALLBACK,
        TRANSFER_OBTAIN,
        TRANSFER_SYNC,
    };

    static status_t getMinFrameCount(size_t *frameCount, uint32_t sampleRate, audio_format_t format,
                                     audio_channel_mask_t channelMask);

    explicit AudioRecord(const String16 &opPackageName);

    status_t set(audio_source_t inputSource, uint32_t sampleRate, audio_format_t format,
                 audio_channel_mask_t channelMask, size_t frameCount = 0, callback_t cbf = nullptr,
                 void *user = nullptr, uint32_t notificationFrames = 0, bool threadCanCallJava = false,
                 audio_session_t sessionId = AUDIO_SESSION_ALLOCATE,
                 transfer_type transferType = TRANSFER_DEFAULT,
                 audio_input_flags_t flags = AUDIO_INPUT_FLAG_NONE, uid_t uid = AUDIO_UID_INVALID,
                 pid_t pid = -1, const audio_attributes_t *pAttributes = nullptr,
                 audio_port_handle_t selectedDeviceId = AUDIO_PORT_HANDLE_NONE,
                 audio_microphone_direction_t selectedMicDirection = MIC_DIRECTION_UNSPECIFIED,
                 float selectedMicFieldDimension = MIC_FIELD_DIMENSION_DEFAULT);

    status_t initCheck() const;

    status_t start(AudioSystem::sync_event_t event = AudioSystem::SYNC_EVENT_NONE,
                   audio_session_t triggerSession = AUDIO_SESSION_NONE);
    // Stops capture and drops what was captured and not read.
    void stop();
    bool stopped() const;

    // Whole frames only. Blocking: returns once every frame asked for is read
    // (or the record is stopped meanwhile). Bytes read, or a negative status.
    ssize_t read(void *buffer, size_t bytes, bool blocking = true);

    size_t frameCount() const;
    size_t frameSize() const;
    uint32_t channelCount() const;
    audio_format_t format() const;
    uint32_t getSampleRate() const;
    audio_source_t inputSource() const;

protected:
    ~AudioRecord() override;

private:
    AudioRecord(const AudioRecord &) = delete;
    AudioRecord &operator=(const AudioRecord &) = delete;

    std::shared_ptr<orvhost::audio::detail::Record> mSim;
};

}  // namespace android
