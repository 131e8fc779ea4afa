// Host stand-in for the platform's <media/AudioTrack.h>: a playback track
// whose blocking writes are paced by a simulated 48 kHz output clock and
// whose output is kept for tests (see <orvhost/audioclient.h>).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>

#include <binder/IMemory.h>
#include <media/AudioSystem.h>
#include <system/audio.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace orvhost::audio::detail {
class Track;
}

namespace android {

class AudioTrack : public RefBase {
public:
    enum event_type {
        EVENT_MORE_DATA = 0,
        EVENT_UNDERRUN = 1,
        EVENT_LOOP_END = 2,
        EVENT_MARKER = 3,
        EVENT_NEW_POS = 4,
        EVENT_BUFFER_END = 5,
        EVENT_NEW_IAUDIOTRACK = 6,
        EVENT_STREAM_END = 7,
    };

    typedef void (*callback_t)(int event, void *user, void *info);

    enum transfer_type {
        TRANSFER_DEFAULT,
        TRANSFER_CALLBACK,
        TRANSFER_OBTAIN,
        TRANSFER_SYNC,
        TRANSFER_SHARED,
        TRANSFER_SYNC_NOTIF_CALLBACK,
    };

    // Minimum buffer of a track of this stream type and rate, in frames.
    static status_t getMinFrameCount(size_t *frameCount, audio_stream_type_t streamType,
                                     uint32_t sampleRate);

    AudioTrack();

    status_t set(audio_stream_type_t streamType, uint32_t sampleRate, audio_format_t format,
                 audio_channel_mask_t channelMask, size_t frameCount = 0,
                 audio_output_flags_t flags = AUDIO_OUTPUT_FLAG_NONE, callback_t cbf = nullptr,
                 void *user = nullptr, int32_t notificationFrames = 0,
                 const sp<IMemory> &sharedBuffer = 0, bool threadCanCallJava = false,
                 audio_session_t sessionId = AUDIO_SESSION_ALLOCATE,
                 transfer_type transferType = TRANSFER_DEFAULT,
                 const audio_offload_info_t *offloadInfo = nullptr, uid_t uid = AUDIO_UID_INVALID,
                 pid_t pid = -1, const audio_attributes_t *pAttributes = nullptr,
                 bool doNotReconnect = false, float maxRequiredSpeed = 1.0f,
                 audio_port_handle_t selectedDeviceId = AUDIO_PORT_HANDLE_NONE);

    // NO_INIT before set(); afterwards what set() returned.
    status_t initCheck() const;

    status_t start();
    // Lets what is queued drain, then stops.
    void stop();
    // State is not active (stopped, stopping, paused or flushed).
    bool stopped() const;
    void pause();
    // Drops what is queued; acts only when stopped or paused.
    void flush();

    // Whole frames only. Blocking: returns once every frame is queued (or the
    // track is stopped, paused or flushed meanwhile). Bytes queued, or a
    // negative status (WOULD_BLOCK when nothing could be queued).
    ssize_t write(const void *buffer, size_t bytes, bool blocking = true);

    status_t setVolume(float left, float right);
    status_t setVolume(float volume) { return setVolume(volume, volume); }

    size_t frameCount() const;
    size_t frameSize() const;
    uint32_t channelCount() const;
    audio_format_t format() const;
    uint32_t getSampleRate() const;
    audio_stream_type_t streamType() const;
    // Buffer plus one mixer period, in ms.
    uint32_t latency();

protected:
    ~AudioTrack() override;

private:
    AudioTrack(const AudioTrack &) = delete;
    AudioTrack &operator=(const AudioTrack &) = delete;

    std::shared_ptr<orvhost::audio::detail::Track> mSim;
};

}  // namespace android
