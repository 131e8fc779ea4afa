// What the simulated track and record share: the lock and state every call
// checks, the buffer's format and size, the device clock that paces them,
// the checks of set(), injected failures, and the sidecar's first lines.
// Lock: mMon (see sim.h for the order). Functions ending in _l expect it held.
#pragma once

#include <string>
#include <vector>

#include "sim.h"

namespace orvhost::audio::detail {

// Holds a Monitor for a scope.
class Hold {
public:
    explicit Hold(Monitor &m) : mMon(m) { mMon.lock(); }
    ~Hold() { mMon.unlock(); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    Monitor &mMon;
};

// A buffer minimum given at 48 kHz, scaled up to `rate`.
size_t min_frames_at(size_t min_frames, uint32_t rate);

class Stream {
public:
    status_t init_status() const { return mInitStatus; }
    int id() const { return mId; }
    size_t frame_count() const { return mCapacity; }
    size_t frame_size() const { return mFrameSize; }
    uint32_t channels() const { return mChannels; }
    audio_format_t format() const { return mFormat; }
    uint32_t rate() const { return mClock.rate; }

protected:
    // `tag`: the log tag of the side's public class.
    Stream(Side side, int id, const char *tag) : mSide(side), mTag(tag), mId(id) {}

    const SideConfig &side_config(const Settings &s) const { return mSide == Side::kTrack ? s.track : s.record; }

    // set(): the format (the default taken as 16-bit) and the channel count.
    status_t check_pcm(audio_format_t *format, audio_channel_mask_t mask, uint32_t channels) const;
    // set(): the failure audio.conf asks of this side, logged.
    status_t injected_set_failure(const Settings &s) const;
    // start(): the same, read from the settings now.
    status_t injected_start_failure() const;
    // set(): the buffer (raised to the side's minimum) and the clock.
    void size_buffer_l(const Settings &s, size_t frame_count, audio_format_t format, uint32_t channels,
                       uint32_t rate);
    // Each read or write: counted, and failed when a failure is armed.
    status_t begin_io() const;
    // A blocked read or write: sleeps to the next period while the clock
    // runs, else waits a while for start, or for a call that ends it.
    void wait_l(bool running);
    // The sidecar's first lines: id, `kind` (stream or source), then format and clock.
    void sidecar_head(std::string *t, const char *kind, int kind_value, unsigned flags) const;

    const Side mSide;
    const char *const mTag;
    Monitor mMon;
    int mId = 0;
    status_t mInitStatus = android::NO_INIT;
    bool mSet = false;
    bool mClosed = false;
    uint64_t mInterrupts = 0;  // bumped by the calls that end blocked ones

    audio_format_t mFormat = AUDIO_FORMAT_PCM_16_BIT;
    uint32_t mChannels = 0;
    size_t mFrameSize = 0;

    // The buffer between the caller and the device: frames from mHead.
    std::vector<uint8_t> mRing;
    size_t mCapacity = 0, mHead = 0;

    PeriodClock mClock;
    std::string mSidecar;
};

}  // namespace orvhost::audio::detail
