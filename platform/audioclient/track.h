// The simulated track behind android::AudioTrack. Lock: mMon (see sim.h for
// the order). Functions ending in _l expect it held.
#pragma once

#include <string>
#include <vector>

#include "sim.h"

namespace orvhost::audio::detail {

class Track {
public:
    enum class State { kIdle, kActive, kPaused, kStopping };

    Track();
    ~Track();

    status_t set(audio_stream_type_t stream, uint32_t rate, audio_format_t format,
                 audio_channel_mask_t mask, size_t frame_count, audio_output_flags_t flags,
                 bool callback, int transfer, bool shared_buffer);
    status_t init_status() const { return mInitStatus; }
    status_t start();
    void stop();
    void pause();
    void flush();
    bool stopped();
    ssize_t write(const void *buffer, size_t bytes, bool blocking);
    status_t set_volume(float left, float right);
    // Final accounting when the AudioTrack goes away.
    void close();
    void snapshot(Played *out);

    int id() const { return mId; }
    size_t frame_count() const { return mCapacity; }
    size_t frame_size() const { return mFrameSize; }
    uint32_t channels() const { return mChannels; }
    audio_format_t format() const { return mFormat; }
    uint32_t rate() const { return mClock.rate; }
    audio_stream_type_t stream() const { return mStream; }
    uint32_t latency_ms() const;

private:
    void advance_l(int64_t now);
    void play_l(const uint8_t *frames, size_t count);
    void play_silence_l(uint64_t count);
    void write_sidecar_l();

    Monitor mMon;
    int mId = 0;
    status_t mInitStatus = android::NO_INIT;
    bool mSet = false;
    bool mClosed = false;
    State mState = State::kIdle;
    uint64_t mInterrupts = 0;  // bumped by stop, pause and flush: blocked writers return

    audio_stream_type_t mStream = AUDIO_STREAM_DEFAULT;
    audio_output_flags_t mFlags = AUDIO_OUTPUT_FLAG_NONE;
    audio_format_t mFormat = AUDIO_FORMAT_PCM_16_BIT;
    audio_channel_mask_t mMask = AUDIO_CHANNEL_OUT_STEREO;
    uint32_t mChannels = 0;
    size_t mFrameSize = 0;
    float mVolumeLeft = 1.0f, mVolumeRight = 1.0f;

    // The buffer shared with the mixer: mQueued frames from mHead.
    std::vector<uint8_t> mRing;
    size_t mCapacity = 0, mHead = 0, mQueued = 0;

    PeriodClock mClock;
    bool mSegmentOpen = false;
    bool mInUnderrun = false;

    // What was played.
    std::vector<uint8_t> mKept;  // reserved at set(): filling it never allocates
    size_t mKeepBytes = 0;
    std::vector<Segment> mSegments;
    uint64_t mFrames = 0, mUnderrunFrames = 0, mUnderruns = 0, mFlushed = 0;
    WavWriter mWav;
    std::string mSidecar;
};

}  // namespace orvhost::audio::detail
