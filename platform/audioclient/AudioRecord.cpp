// Simulates audio capture. Record produces frames from a configured source (silence, a counting
// pattern, a tone or a looped WAV file) on a clock that starts at the first start(), and
// android::AudioRecord forwards each call to one shared Record. set() must succeed before start()
// and read() do anything. Frames are produced lazily: read() and snapshot() call advance_l(),
// which fills a ring buffer for every input period elapsed since the last call and counts what
// does not fit as overrun. read() drains the ring and, when blocking, waits on the monitor until
// frames arrive or stop() or close() runs. Timing and counters go to a per-record sidecar text
// file and to snapshot().
#define LOG_TAG "AudioRecord"

#include <media/AudioRecord.h>

#include <math.h>
#include <string.h>

#include <algorithm>

#include <audio_utils/format.h>
#include <log/log.h>
#include <utils/String8.h>

#include "record.h"

// ---- the simulated record ----

namespace orvhost::audio::detail {

namespace {
// Source samples are made this many frames at a time (bounded scratch).
constexpr size_t kChunkFrames = 256;
}  // namespace

// Each Record takes its id from next_record_id() and bumps the records_created counter, which
// close() balances with records_destroyed.
Record::Record(std::string op_package_name)
    : Stream(Side::kRecord, next_record_id(), LOG_TAG), mOpPackageName(std::move(op_package_name)) {
    counters().records_created++;
}

Record::~Record() = default;

// Runs once per Record: a second call fails with INVALID_OPERATION and leaves the first result
// alone. Once mSet is raised, every failure is also stored in mInitStatus, so initCheck() and
// read() report it and the record cannot be set again.
status_t Record::set(audio_source_t source, uint32_t rate, audio_format_t format, audio_channel_mask_t mask,
                     size_t frame_count, audio_input_flags_t flags, bool callback, int transfer) {
    Hold hold(mMon);
    if (mSet) {
        ALOGE("set(): record %d already set", mId);
        return android::INVALID_OPERATION;
    }
    const Settings s = load_settings();
    mSet = true;
    mInitStatus = android::NO_INIT;

    if (source == AUDIO_SOURCE_DEFAULT) source = AUDIO_SOURCE_MIC;
    if (source < AUDIO_SOURCE_DEFAULT || source >= AUDIO_SOURCE_CNT) {
        ALOGE("set(): invalid source %d", source);
        return mInitStatus = android::BAD_VALUE;
    }
    if (rate == 0 || rate < 4000 || rate > 192000) {
        ALOGE("set(): sample rate %u out of range", rate);
        return mInitStatus = android::BAD_VALUE;
    }
    const uint32_t channels = audio_channel_count_from_in_mask(mask);
    if (check_pcm(&format, mask, channels) != android::NO_ERROR) return mInitStatus = android::BAD_VALUE;
    // Transfer DEFAULT becomes CALLBACK when a callback is given and SYNC otherwise, and only SYNC
    // passes. So a callback with DEFAULT fails with INVALID_OPERATION, and a callback with an
    // explicit SYNC fails with BAD_VALUE below.
    if (transfer == android::AudioRecord::TRANSFER_DEFAULT) {
        transfer = callback ? android::AudioRecord::TRANSFER_CALLBACK : android::AudioRecord::TRANSFER_SYNC;
    }
    if (transfer != android::AudioRecord::TRANSFER_SYNC) {
        ALOGE("set(): transfer type %d not supported on the host", transfer);
        return mInitStatus = android::INVALID_OPERATION;
    }
    if (callback) {
        ALOGE("set(): TRANSFER_SYNC with a callback");
        return mInitStatus = android::BAD_VALUE;
    }
    // An injected failure from the settings ends set() here, before any WAV file is read.
    if (const status_t injected = injected_set_failure(s)) return mInitStatus = injected;
    mSourceKind = s.source;
    if (mSourceKind.kind == Source::kWav) {
        // The WAV file must load and hold at least one frame, since generate_l() takes the frame
        // index modulo its length.
        if (!read_wav_file(mSourceKind.wav_path, &mWav) || mWav.frames() == 0) {
            ALOGE("set(): cannot use \"%s\" as the capture source", mSourceKind.wav_path.c_str());
            return mInitStatus = android::BAD_VALUE;
        }
    }

    size_buffer_l(s, frame_count, format, channels, rate);
    mSource = source;
    mFlags = flags;
    mMask = mask;
    // Scratch holds kChunkFrames frames of 32-bit samples, so generate_l() needs no other buffer.
    mScratch.assign(kChunkFrames * channels, 0);
    mSidecar = sim_dir() + "/record_" + std::to_string(mId) + ".txt";
    mInitStatus = android::NO_ERROR;
    write_sidecar_l();
    return android::NO_ERROR;
}

// Produces count frames starting at absolute frame index first and writes them to dst in mFormat.
// Each chunk of up to kChunkFrames frames is built as 32-bit samples in mScratch, then converted
// in one memcpy_by_audio_format call. Samples depend only on the index, so a frame has the same
// value whichever call produces it.
void Record::generate_l(uint64_t first, size_t count, uint8_t *dst) {
    while (count > 0) {
        const size_t n = std::min(count, kChunkFrames);
        int32_t *out = mScratch.data();
        // Amplitude from dBFS: -6 dBFS gives 10^(-0.3), about 0.501 of full scale.
        const double amp = pow(10.0, mSourceKind.tone_dbfs / 20.0);
        for (size_t f = 0; f < n; ++f) {
            const uint64_t index = first + f;
            for (uint32_t c = 0; c < mChannels; ++c) {
                int32_t v = 0;
                switch (mSourceKind.kind) {
                    case Source::kSilence: break;
                    case Source::kCounting: {
                        // Counting puts the low 16 bits of the frame index in channel 0's top half
                        // and the high 16 bits in channel 1's; any other channel gets its channel
                        // number, with low_byte in bits 8 to 15. With low_byte 0, index 0x00012345
                        // gives 0x23450000 and 0x00010000, which 16-bit output truncates to 0x2345
                        // and 0x0001.
                        const uint32_t counter = static_cast<uint32_t>(index);
                        const uint32_t top = c == 0 ? (counter & 0xFFFF) : c == 1 ? (counter >> 16) : c;
                        v = static_cast<int32_t>(top << 16 | static_cast<uint32_t>(mSourceKind.low_byte) << 8);
                        break;
                    }
                    case Source::kTone: {
                        // Phase from the index: continuous across overruns and restarts.
                        const double phase = fmod(static_cast<double>(index) * mSourceKind.tone_hz / mClock.rate, 1.0);
                        v = static_cast<int32_t>(lrint(amp * sin(2.0 * M_PI * phase) * 2147483647.0));
                        break;
                    }
                    case Source::kWav: {
                        // The WAV file loops, and channels past the file's last channel repeat its
                        // last channel.
                        const size_t frame = static_cast<size_t>(index % mWav.frames());
                        v = mWav.samples[frame * mWav.channels + std::min(c, mWav.channels - 1)];
                        break;
                    }
                }
                *out++ = v;
            }
        }
        memcpy_by_audio_format(dst, mFormat, mScratch.data(), AUDIO_FORMAT_PCM_32_BIT, n * mChannels);
        dst += n * mFrameSize;
        first += n;
        count -= n;
    }
}

// Captures every input period completed by `now` into the buffer. What does
// not fit is lost (overrun): the buffer keeps its oldest frames, so the
// reader later sees the counter jump.
void Record::advance_l(int64_t now) {
    if (!mActive) return;
    // Frames are produced only for input periods completed by now. mClock.done counts periods
    // already handled, so a second call within the same period does nothing.
    const uint64_t k_now = mClock.periods_by(now);
    if (k_now <= mClock.done) return;
    const uint64_t first = mClock.frames_after(mClock.done);
    const uint64_t n = mClock.frames_after(k_now) - first;
    mClock.done = k_now;
    // Only free space is filled: with capacity 960, 900 frames buffered and 480 new, 60 are stored
    // and 420 lost.
    const size_t store = static_cast<size_t>(std::min<uint64_t>(n, mCapacity - mBuffered));
    if (store > 0 && mFirstCapturedIndex < 0) mFirstCapturedIndex = static_cast<int64_t>(first);
    size_t left = store;
    uint64_t index = first;
    while (left > 0) {
        // The write position is head plus buffered, wrapped, and a run stops at the ring's end.
        // For example, a tail of 900 in a ring of 960 with 100 frames to store gives runs of 60
        // and 40.
        const size_t tail = (mHead + mBuffered) % mCapacity;
        const size_t run = std::min(left, mCapacity - tail);
        generate_l(index, run, mRing.data() + tail * mFrameSize);
        mBuffered += run;
        index += run;
        left -= run;
    }
    const uint64_t lost = n - store;
    if (lost > 0) {
        // overruns counts episodes: consecutive advances that lose frames add one in all. An
        // episode ends only when an advance stores frames without losing any.
        if (!mInOverrun) mOverruns++;
        mInOverrun = true;
        mOverrunFrames += lost;
        counters().overrun_frames += lost;
    } else if (store > 0) {
        mInOverrun = false;
    }
}

// Fails with NO_INIT until set() has succeeded, or with an injected failure; starting an active
// record does nothing. The broadcast runs on every path and wakes any waiting reader.
status_t Record::start() {
    mMon.lock();
    status_t rc = android::NO_ERROR;
    status_t injected = android::NO_ERROR;
    if (mInitStatus != android::NO_ERROR) {
        rc = android::NO_INIT;
    } else if ((injected = injected_start_failure()) != android::NO_ERROR) {
        rc = injected;
    } else if (!mActive) {
        const int64_t now = audio_now();
        if (!mStartedOnce) {
            // The first start fixes the clock origin t0, and frame indices count from it.
            mClock.t0 = now;
            mClock.done = 0;
            mStartedOnce = true;
        } else {
            // The input clock kept running while stopped: skip those periods.
            mClock.done = mClock.periods_by(now);
        }
        mActive = true;
        mInOverrun = false;
        write_sidecar_l();
    }
    mMon.broadcast();
    mMon.unlock();
    return rc;
}

void Record::stop() {
    mMon.lock();
    if (mActive) {
        // Stopping drops buffered frames and resets the ring. Bumping mInterrupts makes a blocked
        // read() return with what it has copied so far.
        mActive = false;
        mBuffered = 0;
        mHead = 0;
        if (mFirstReadNs < 0) mFirstCapturedIndex = -1;  // those frames will never be delivered
        mInterrupts++;
        write_sidecar_l();
        mMon.broadcast();
    }
    mMon.unlock();
}

bool Record::stopped() {
    mMon.lock();
    bool r = !mActive;
    mMon.unlock();
    return r;
}

ssize_t Record::read(void *buffer, size_t bytes, bool blocking) {
    // These checks run without the monitor held. A byte count that is not a multiple of the frame
    // size is rounded down to whole frames.
    if (mInitStatus != android::NO_ERROR) return android::NO_INIT;
    if (buffer == nullptr && bytes > 0) return android::BAD_VALUE;
    if (const status_t injected = begin_io()) return injected;
    const size_t frames = bytes / mFrameSize;
    uint8_t *dst = static_cast<uint8_t *>(buffer);
    size_t done = 0;

    mMon.lock();
    // read() returns early once this count changes, that is, after any stop() during the call.
    const uint64_t interrupts = mInterrupts;
    while (done < frames) {
        const int64_t now = audio_now();
        advance_l(now);
        if (mBuffered > 0) {
            if (mFirstReadNs < 0) {
                // The first frame delivered fixes its index and its capture time, t0 + index * 1e9
                // / rate, computed in 128 bits; at 48000 Hz, index 480 is t0 + 10 ms.
                mFirstIndex = mFirstCapturedIndex;
                mFirstCaptureNs = mClock.t0 + static_cast<int64_t>(static_cast<__int128>(mFirstIndex) *
                                                                  1000000000 / mClock.rate);
                mFirstReadNs = now;
            }
            // Copies up to the frames asked for, in two runs when the data wraps past the ring's
            // end.
            size_t n = std::min(mBuffered, frames - done);
            while (n > 0) {
                const size_t run = std::min(n, mCapacity - mHead);
                memcpy(dst + done * mFrameSize, mRing.data() + mHead * mFrameSize, run * mFrameSize);
                mHead = (mHead + run) % mCapacity;
                mBuffered -= run;
                done += run;
                n -= run;
            }
            continue;
        }
        // With no data, the loop ends if the read is non-blocking, if stop() ran during this read,
        // or if the record is closed; otherwise it waits on the monitor.
        if (!blocking || mInterrupts != interrupts || mClosed) break;
        wait_l(mActive);
    }
    mFramesRead += done;
    mMon.unlock();

    counters().frames_read += done;
    // A request for at least one frame that got none gives WOULD_BLOCK; a zero-frame request
    // returns 0.
    if (done == 0 && frames > 0) return android::WOULD_BLOCK;
    return static_cast<ssize_t>(done * mFrameSize);
}

void Record::close() {
    mMon.lock();
    // Closing wakes any blocked read(), which then sees mClosed and returns. The sidecar, if one
    // exists, is rewritten with alive 0.
    mClosed = true;
    mActive = false;
    if (mSet) write_sidecar_l();
    mMon.broadcast();
    mMon.unlock();
    counters().records_destroyed++;
}

void Record::write_sidecar_l() {
    // Nothing is written until set() has assigned the path; origin_ns is -1 before the first
    // start.
    if (mSidecar.empty()) return;
    std::string t;
    sidecar_head(&t, "source", mSource, mFlags);
    t += "origin_ns " + std::to_string(mStartedOnce ? mClock.t0 : -1) + "\n";
    t += "first_frame_index " + std::to_string(mFirstIndex) + "\n";
    t += "first_frame_capture_ns " + std::to_string(mFirstCaptureNs) + "\n";
    t += "first_frame_read_ns " + std::to_string(mFirstReadNs) + "\n";
    t += "frames_read " + std::to_string(mFramesRead) + "\n";
    t += "overrun_frames " + std::to_string(mOverrunFrames) + "\n";
    t += "overruns " + std::to_string(mOverruns) + "\n";
    t += "alive " + std::string(mClosed ? "0" : "1") + "\n";
    write_text_file(mSidecar, t);
}

void Record::snapshot(Captured *out) {
    mMon.lock();
    // Advancing first brings the overrun figures up to the current time before they are copied.
    advance_l(audio_now());
    out->id = mId;
    out->alive = !mClosed;
    out->source = mSource;
    out->flags = mFlags;
    out->sample_rate = mClock.rate;
    out->format = mFormat;
    out->channel_mask = mMask;
    out->channels = mChannels;
    out->frame_count = mCapacity;
    out->op_package_name = mOpPackageName;
    out->origin_ns = mStartedOnce ? mClock.t0 : -1;
    out->first_frame_index = mFirstIndex;
    out->first_frame_capture_ns = mFirstCaptureNs;
    out->first_frame_read_ns = mFirstReadNs;
    out->frames_read = mFramesRead;
    out->overrun_frames = mOverrunFrames;
    out->overruns = mOverruns;
    mMon.unlock();
}

}  // namespace orvhost::audio::detail

// ---- android::AudioRecord ----

namespace android {

using orvhost::audio::detail::Record;

status_t AudioRecord::getMinFrameCount(size_t *frameCount, uint32_t sampleRate, audio_format_t format,
                                       audio_channel_mask_t channelMask) {
    // An injected failure takes precedence over the argument checks. The count itself comes from
    // min_frames_at() with the configured minimum and the rate.
    if (frameCount == nullptr) return BAD_VALUE;
    const auto s = orvhost::audio::detail::load_settings();
    if (s.record.min_frame_count_status != NO_ERROR) {
        ALOGE("getMinFrameCount(): injected failure %d", s.record.min_frame_count_status);
        return s.record.min_frame_count_status;
    }
    if (sampleRate == 0 || !audio_is_linear_pcm(format) || audio_channel_count_from_in_mask(channelMask) == 0) {
        return BAD_VALUE;
    }
    *frameCount = orvhost::audio::detail::min_frames_at(s.record.min_frames, sampleRate);
    return NO_ERROR;
}

AudioRecord::AudioRecord(const String16 &opPackageName)
    : mSim(std::make_shared<Record>(String8(opPackageName).string())) {
    orvhost::audio::detail::register_record(mSim);
}

AudioRecord::~AudioRecord() { mSim->close(); }

status_t AudioRecord::set(audio_source_t inputSource, uint32_t sampleRate, audio_format_t format,
                          audio_channel_mask_t channelMask, size_t frameCount, callback_t cbf, void * /*user*/,
                          uint32_t /*notificationFrames*/, bool /*threadCanCallJava*/,
                          audio_session_t /*sessionId*/, transfer_type transferType, audio_input_flags_t flags,
                          uid_t /*uid*/, pid_t /*pid*/, const audio_attributes_t * /*pAttributes*/,
                          audio_port_handle_t /*selectedDeviceId*/,
                          audio_microphone_direction_t /*selectedMicDirection*/,
                          float /*selectedMicFieldDimension*/) {
    // Only whether a callback was given is passed on; user data, session, attributes, device and
    // mic choices are ignored.
    return mSim->set(inputSource, sampleRate, format, channelMask, frameCount, flags, cbf != nullptr, transferType);
}

status_t AudioRecord::initCheck() const { return mSim->init_status(); }
status_t AudioRecord::start(AudioSystem::sync_event_t /*event*/, audio_session_t /*triggerSession*/) {
    return mSim->start();
}
void AudioRecord::stop() { mSim->stop(); }
bool AudioRecord::stopped() const { return mSim->stopped(); }
ssize_t AudioRecord::read(void *buffer, size_t bytes, bool blocking) { return mSim->read(buffer, bytes, blocking); }
size_t AudioRecord::frameCount() const { return mSim->frame_count(); }
size_t AudioRecord::frameSize() const { return mSim->frame_size(); }
uint32_t AudioRecord::channelCount() const { return mSim->channels(); }
audio_format_t AudioRecord::format() const { return mSim->format(); }
uint32_t AudioRecord::getSampleRate() const { return mSim->rate(); }
audio_source_t AudioRecord::inputSource() const { return mSim->source(); }

}  // namespace android
