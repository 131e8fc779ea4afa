/*
 * Shared steps of the simulated track and record: set() checks the PCM format and channel count,
 * reads any failure the settings inject for this side, then sizes the ring and the clock. Each
 * read or write is counted and may fail by injection, and a blocked call waits on the device
 * clock. Functions ending in _l run with mMon held; wait_l drops it only while it sleeps.
 */
#include "stream.h"

#include <algorithm>

#include <android/log.h>

namespace orvhost::audio::detail {

namespace {
// A blocked call with nothing to wait for (paused, stopped) re-checks this often.
constexpr int64_t kIdleWaitNs = 100 * 1000000LL;
}  // namespace

size_t min_frames_at(size_t min_frames, uint32_t rate) {
    // Rounds up, so the minimum is never short: with kDeviceRate at 48000, 1000 frames at 44100 Hz
    // gives (44100000 + 47999) / 48000 = 919. The product is taken in 64 bits so large minimums
    // times the rate do not overflow.
    return static_cast<size_t>((static_cast<uint64_t>(min_frames) * rate + kDeviceRate - 1) / kDeviceRate);
}

status_t Stream::check_pcm(audio_format_t *format, audio_channel_mask_t mask, uint32_t channels) const {
    // Written back through the pointer, so the caller keeps the format actually used.
    if (*format == AUDIO_FORMAT_DEFAULT) *format = AUDIO_FORMAT_PCM_16_BIT;
    if (!audio_is_linear_pcm(*format)) {
        __android_log_print(ANDROID_LOG_ERROR, mTag, "set(): invalid format %#x", static_cast<unsigned>(*format));
        return android::BAD_VALUE;
    }
    // Only the count is checked; the mask is passed in only to be logged.
    if (channels == 0 || channels > 8) {
        __android_log_print(ANDROID_LOG_ERROR, mTag, "set(): invalid channel mask %#x", mask);
        return android::BAD_VALUE;
    }
    return android::NO_ERROR;
}

status_t Stream::injected_set_failure(const Settings &s) const {
    const status_t injected = side_config(s).set_status;
    if (injected != android::NO_ERROR) {
        __android_log_print(ANDROID_LOG_ERROR, mTag, "set(): injected failure %d (%s)", injected,
                            status_name(injected));
    }
    return injected;
}

status_t Stream::injected_start_failure() const {
    const status_t injected = side_config(current_settings()).start_status;
    if (injected != android::NO_ERROR) {
        __android_log_print(ANDROID_LOG_ERROR, mTag, "start(): injected failure %d (%s)", injected,
                            status_name(injected));
    }
    return injected;
}

void Stream::size_buffer_l(const Settings &s, size_t frame_count, audio_format_t format, uint32_t channels,
                           uint32_t rate) {
    const SideConfig &c = side_config(s);
    // The caller's frame count is raised, never lowered, to the side's minimum at this rate.
    mCapacity = std::max(frame_count, min_frames_at(c.min_frames, rate));
    mFormat = format;
    mChannels = channels;
    mFrameSize = audio_bytes_per_sample(format) * channels;
    mClock.rate = rate;
    mClock.period_frames = static_cast<uint32_t>(c.period_frames);
    // Capacity times frame size, zero-filled: 1024 frames of 16-bit stereo take 4096 bytes.
    mRing.assign(mCapacity * mFrameSize, 0);
}

status_t Stream::begin_io() const {
    GlobalCounters &c = counters();
    const bool track = mSide == Side::kTrack;
    (track ? c.writes : c.reads)++;
    const status_t injected = take_io_failure(mSide);
    if (injected != android::NO_ERROR) (track ? c.write_errors : c.read_errors)++;
    return injected;
}

void Stream::wait_l(bool running) {
    if (running) {
        const int64_t deadline = mClock.period_end(mClock.done + 1);
        // The lock is dropped for the sleep so that stop, pause and the other calls can run
        // meanwhile; the caller must re-check state once it is taken back.
        mMon.unlock();
        sleep_until(deadline);
        mMon.lock();
    } else {
        // A bounded wait, so a paused or stopped stream looks at its state again at least every
        // kIdleWaitNs.
        mMon.wait_for(kIdleWaitNs);
    }
}

void Stream::sidecar_head(std::string *t, const char *kind, int kind_value, unsigned flags) const {
    *t += "id " + std::to_string(mId) + "\n";
    *t += std::string(kind) + " " + std::to_string(kind_value) + "\n";
    *t += "flags " + std::to_string(flags) + "\n";
    *t += "rate " + std::to_string(mClock.rate) + "\n";
    *t += "format " + std::to_string(mFormat) + "\n";
    *t += "channels " + std::to_string(mChannels) + "\n";
    *t += "frame_count " + std::to_string(mCapacity) + "\n";
    *t += "period_frames " + std::to_string(mClock.period_frames) + "\n";
}

}  // namespace orvhost::audio::detail
