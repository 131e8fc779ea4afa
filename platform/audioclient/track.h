// The simulated track behind android::AudioTrack. Lock: mMon (see sim.h for
// the order). Functions ending in _l expect it held.
#pragma once

#include <string>
#include <vector>

#include "stream.h"

namespace orvhost::audio::detail {

class Track : public Stream {
public:
    enum class State { kIdle, kActive, kPaused, kStopping };

    Track();
    ~Track();

    status_t set(audio_stream_type_t stream, uint32_t rate, audio_format_t format,
                 audio_channel_mask_t mask, size_t frame_count, audio_output_flags_t flags,
                 bool callback, int transfer, bool shared_buffer);
    status_t start();
    void stop();
    void pause();
    void flush();
    bool stopped();
    ssize_t write(const void *buffer, size_t bytes, bool blocking);
    status_t set_volume(float left, float right);
    // Final accounting when the AudioTrack goes away.
    void close();
    // With `take`, the kept frames are handed over and keeping starts afresh.
    void snapshot(Played *out, bool take = false);

    audio_stream_type_t stream() const { return mStream; }
    uint32_t latency_ms() const;

private:
    void advance_l(int64_t now);
    void play_l(const uint8_t *frames, size_t count);
    void play_silence_l(uint64_t count);
    void write_sidecar_l();

    State mState = State::kIdle;

    audio_stream_type_t mStream = AUDIO_STREAM_DEFAULT;
    audio_output_flags_t mFlags = AUDIO_OUTPUT_FLAG_NONE;
    audio_channel_mask_t mMask = AUDIO_CHANNEL_OUT_STEREO;
    float mVolumeLeft = 1.0f, mVolumeRight = 1.0f;

    // The buffer shared with the mixer (mRing) holds mQueued frames from mHead.
    size_t mQueued = 0;

    bool mSegmentOpen = false;
    bool mInUnderrun = false;

    // What was played.
    std::vector<uint8_t> mKept;  // reserved at set(): filling it never allocates
    uint64_t mKeptFirst = 0;     // played-frame index of mKept's first frame
    size_t mKeepBytes = 0;
    std::vector<Segment> mSegments;
    uint64_t mFrames = 0, mUnderrunFrames = 0, mUnderruns = 0, mFlushed = 0;
    WavWriter mWav;
};

}  // namespace orvhost::audio::detail
