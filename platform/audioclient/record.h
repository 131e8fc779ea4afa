// The simulated record behind android::AudioRecord. Lock: mMon (see sim.h for
// the order). Functions ending in _l expect it held.
#pragma once

#include <string>
#include <vector>

#include "stream.h"

namespace orvhost::audio::detail {

class Record : public Stream {
public:
    explicit Record(std::string op_package_name);
    ~Record();

    status_t set(audio_source_t source, uint32_t rate, audio_format_t format,
                 audio_channel_mask_t mask, size_t frame_count, audio_input_flags_t flags,
                 bool callback, int transfer);
    status_t start();
    void stop();
    bool stopped();
    ssize_t read(void *buffer, size_t bytes, bool blocking);
    void close();
    void snapshot(Captured *out);

    audio_source_t source() const { return mSource; }

private:
    void advance_l(int64_t now);
    // Fills `count` frames of input-clock index `first` on into `dst`.
    void generate_l(uint64_t first, size_t count, uint8_t *dst);
    void write_sidecar_l();

    std::string mOpPackageName;
    bool mActive = false;

    audio_source_t mSource = AUDIO_SOURCE_DEFAULT;
    audio_input_flags_t mFlags = AUDIO_INPUT_FLAG_NONE;
    audio_channel_mask_t mMask = AUDIO_CHANNEL_IN_STEREO;

    Source mSourceKind;
    WavData mWav;
    std::vector<int32_t> mScratch;  // one chunk of source samples, Q0.31

    // Captured and not yet read (in mRing): mBuffered frames from mHead.
    // mClock's t0 is the first start: frame n was captured at t0 + n / rate.
    size_t mBuffered = 0;
    bool mStartedOnce = false;
    bool mInOverrun = false;

    int64_t mFirstIndex = -1, mFirstCaptureNs = -1, mFirstReadNs = -1;
    int64_t mFirstCapturedIndex = -1;
    uint64_t mFramesRead = 0, mOverrunFrames = 0, mOverruns = 0;
};

}  // namespace orvhost::audio::detail
