// Implements android::AudioTrack on the host as a thin wrapper over a simulated Track that plays
// against a clock rather than a device. write copies whole frames into a ring buffer. advance_l,
// called under the monitor by write, stop, pause, flush, close and snapshot, consumes each
// completed mixer period's frames from that ring and fills any shortfall with underrun silence.
// Played frames go to a bounded in-memory copy, an optional WAV file and the counters. A sidecar
// text file is rewritten on state changes with the totals and the segments, each holding a start
// frame and its time. start and write return NO_INIT until set has succeeded, and the destructor
// calls close, which marks the track dead and wakes waiters.
#define LOG_TAG "AudioTrack"

#include <media/AudioTrack.h>

#include <math.h>
#include <string.h>

#include <algorithm>

#include <log/log.h>

#include "track.h"

// ---- the simulated track ----

namespace orvhost::audio::detail {

// Each construction is counted in tracks_created; close counts the matching tracks_destroyed.
Track::Track() : Stream(Side::kTrack, next_track_id(), LOG_TAG) {
    counters().tracks_created++;
}

Track::~Track() = default;

status_t Track::set(audio_stream_type_t stream, uint32_t rate, audio_format_t format, audio_channel_mask_t mask,
                    size_t frame_count, audio_output_flags_t flags, bool callback, int transfer,
                    bool shared_buffer) {
    Hold hold(mMon);
    // mSet is raised before any validation, so a second set is refused even if the first one
    // failed.
    if (mSet) {
        ALOGE("set(): track %d already set", mId);
        return android::INVALID_OPERATION;
    }
    const Settings s = load_settings();
    mSet = true;
    // mInitStatus stays NO_INIT until every check passes. Each failure both stores and returns its
    // code.
    mInitStatus = android::NO_INIT;

    if (stream == AUDIO_STREAM_DEFAULT) stream = AUDIO_STREAM_MUSIC;
    if (stream < AUDIO_STREAM_DEFAULT || stream >= AUDIO_STREAM_PUBLIC_CNT) {
        ALOGE("set(): invalid stream type %d", stream);
        return mInitStatus = android::BAD_VALUE;
    }
    const uint32_t channels = audio_channel_count_from_out_mask(mask);
    if (check_pcm(&format, mask, channels) != android::NO_ERROR) return mInitStatus = android::BAD_VALUE;
    // A rate of 0 means the device rate. Any rate outside 4000–192000 Hz is refused.
    if (rate == 0) rate = kDeviceRate;
    if (rate < 4000 || rate > 192000) {
        ALOGE("set(): sample rate %u out of range", rate);
        return mInitStatus = android::BAD_VALUE;
    }
    // Only blocking writes are simulated: callback, obtain and shared-memory
    // transfers are refused rather than half done.
    if (transfer == android::AudioTrack::TRANSFER_DEFAULT) {
        // TRANSFER_DEFAULT resolves by whether a callback was given. With a callback it becomes
        // TRANSFER_CALLBACK, which the next check refuses.
        transfer = callback ? android::AudioTrack::TRANSFER_CALLBACK : android::AudioTrack::TRANSFER_SYNC;
    }
    if (shared_buffer || (transfer != android::AudioTrack::TRANSFER_SYNC &&
                          transfer != android::AudioTrack::TRANSFER_SYNC_NOTIF_CALLBACK)) {
        ALOGE("set(): transfer type %d not supported on the host", transfer);
        return mInitStatus = android::INVALID_OPERATION;
    }
    // TRANSFER_SYNC_NOTIF_CALLBACK may carry a callback, but plain TRANSFER_SYNC may not.
    if (transfer == android::AudioTrack::TRANSFER_SYNC && callback) {
        ALOGE("set(): TRANSFER_SYNC with a callback");
        return mInitStatus = android::BAD_VALUE;
    }
    // Injected failures are checked after argument validation, so bad arguments still report
    // BAD_VALUE while an injection is configured.
    if (const status_t injected = injected_set_failure(s)) return mInitStatus = injected;

    // A buffer below the minimum is raised to it, as the audio service does.
    size_buffer_l(s, frame_count, format, channels, rate);
    mStream = stream;
    mFlags = flags;
    mMask = mask;
    // Sets how many bytes of played audio are kept for snapshots. For example, keep_ms 1000 at
    // 48000 Hz with 4-byte frames gives 48000 × 4 = 192000 bytes. The 64-bit product avoids
    // overflow.
    mKeepBytes = static_cast<size_t>(static_cast<uint64_t>(s.keep_ms) * rate / 1000) * mFrameSize;
    mKept.reserve(mKeepBytes);  // untouched pages cost nothing
    mSegments.reserve(256);

    // The sidecar and WAV share the base name sim_dir()/track_<id>. The WAV is capped at wav_max_s
    // seconds' worth of frames.
    const std::string base = sim_dir() + "/track_" + std::to_string(mId);
    mSidecar = base + ".txt";
    if (s.wav) mWav.open(base + ".wav", format, channels, rate, static_cast<uint64_t>(s.wav_max_s) * rate);
    mInitStatus = android::NO_ERROR;
    // The sidecar is written as soon as set succeeds, so a track that never plays still has one.
    write_sidecar_l();
    return android::NO_ERROR;
}

// Latency is the buffer time plus one mixer period. For example, 1920 frames at 48000 Hz is 40 ms,
// plus a 480-frame period at the device rate is 10 ms, giving 50 ms. It returns 0 while the clock
// has no rate.
uint32_t Track::latency_ms() const {
    if (mClock.rate == 0) return 0;
    return static_cast<uint32_t>(mCapacity * 1000 / mClock.rate + mClock.period_frames * 1000 / kDeviceRate);
}

// Plays every mixer period that has completed by `now`: each takes its
// frames from the queue, and what the queue lacks is underrun silence. While
// stopping, the track ends once the queue is empty, without silence.
void Track::advance_l(int64_t now) {
    // Idle and paused tracks consume nothing. Because start later resets the clock, time spent in
    // those states is never played back as underrun.
    if (mState != State::kActive && mState != State::kStopping) return;
    // k_now counts the periods completed since t0. Periods up to mClock.done have already been
    // played.
    const uint64_t k_now = mClock.periods_by(now);
    while (mClock.done < k_now) {
        const uint64_t k = mClock.done + 1;
        // A segment marks where continuous output began: the frame count at that point and the end
        // time of its first period.
        if (!mSegmentOpen) {
            mSegments.push_back({mFrames, mClock.period_end(k)});
            mSegmentOpen = true;
        }
        // frames_after(k) is the cumulative frame count after k periods, so differences between
        // calls give per-period lengths.
        const uint64_t begin = mClock.frames_after(k - 1);
        // Silence for all remaining periods goes out as one run; for example, three 480-frame
        // periods become one play_silence_l(1440). The underrun count rises only on entering
        // underrun, not on each period.
        if (mQueued == 0 && mState == State::kActive) {
            // Every period left is silence: account them at once.
            const uint64_t n = mClock.frames_after(k_now) - begin;
            if (n > 0) {
                if (!mInUnderrun) mUnderruns++;
                mInUnderrun = true;
                play_silence_l(n);
                mUnderrunFrames += n;
                counters().underrun_frames += n;
            }
            mClock.done = k_now;
            break;
        }
        const uint64_t n = mClock.frames_after(k) - begin;
        // take is capped by what is queued. Any shortfall in the period is filled with silence
        // after the copy loop.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, mQueued));
        size_t left = take;
        while (left > 0) {  // the queue may wrap
            // Each run stops at the ring's end, so a wrapped queue is played in two runs. For
            // example, with capacity 1920, head 1800 and take 480, it plays 120 frames, then 360
            // frames from index 0.
            const size_t run = std::min(left, mCapacity - mHead);
            play_l(mRing.data() + mHead * mFrameSize, run);
            mHead = (mHead + run) % mCapacity;
            mQueued -= run;
            left -= run;
        }
        // Any frames played end the underrun streak, so the next shortfall counts as a new
        // underrun.
        if (take > 0) mInUnderrun = false;
        mClock.done = k;
        // A stopping track goes idle as soon as its queue drains, without playing the rest of the
        // period. The broadcast wakes threads waiting on the monitor.
        if (mState == State::kStopping && mQueued == 0) {
            mState = State::kIdle;
            mSegmentOpen = false;
            write_sidecar_l();
            mMon.broadcast();
            break;
        }
        if (take < n) {
            if (!mInUnderrun) mUnderruns++;
            mInUnderrun = true;
            play_silence_l(n - take);
            mUnderrunFrames += n - take;
            counters().underrun_frames += n - take;
        }
    }
}

void Track::play_l(const uint8_t *frames, size_t count) {
    const size_t bytes = count * mFrameSize;
    // mKept never grows past mKeepBytes. Once it is full, only the WAV and the frame count see
    // further frames.
    const size_t keep = std::min(bytes, mKeepBytes - mKept.size());
    mKept.insert(mKept.end(), frames, frames + keep);
    mWav.append(frames, count);
    mFrames += count;
}

void Track::play_silence_l(uint64_t count) {
    // Silence is 0x80 for unsigned 8-bit PCM and zero for the other formats.
    const uint8_t fill = mFormat == AUDIO_FORMAT_PCM_8_BIT ? 0x80 : 0;
    const uint64_t bytes = count * mFrameSize;
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(bytes, mKeepBytes - mKept.size()));
    mKept.insert(mKept.end(), keep, fill);
    mWav.append_silence(count);
    mFrames += count;
}

status_t Track::start() {
    mMon.lock();
    status_t rc = android::NO_ERROR;
    status_t injected = android::NO_ERROR;
    // Checks run in order: NO_INIT if set has not succeeded, then any injected failure, then
    // INVALID_OPERATION if already active. The broadcast happens on every path, including
    // failures.
    if (mInitStatus != android::NO_ERROR) {
        rc = android::NO_INIT;
    } else if ((injected = injected_start_failure()) != android::NO_ERROR) {
        rc = injected;
    } else if (mState == State::kActive) {
        rc = android::INVALID_OPERATION;
    } else if (mState == State::kStopping) {
        mState = State::kActive;  // still draining: the output never stopped
    } else {
        // From idle or paused, the clock restarts at the current time with no periods done, so the
        // time away is not counted as underrun. A new segment opens at the next advance.
        mState = State::kActive;
        mClock.t0 = audio_now();
        mClock.done = 0;
        mSegmentOpen = false;
        mInUnderrun = false;
        write_sidecar_l();
    }
    mMon.broadcast();
    mMon.unlock();
    return rc;
}

void Track::stop() {
    mMon.lock();
    if (mInitStatus == android::NO_ERROR) {
        // Plays everything due up to now before the state changes.
        advance_l(audio_now());
        if (mState == State::kActive) {
            // With frames still queued, the track drains as kStopping, and advance_l turns it idle
            // once the queue is empty.
            mState = mQueued > 0 ? State::kStopping : State::kIdle;
        } else if (mState == State::kPaused) {
            mState = State::kIdle;
        }
        if (mState == State::kIdle) mSegmentOpen = false;
        // Bumping mInterrupts makes any write blocked on this track return with what it has copied
        // so far.
        mInterrupts++;
        mWav.flush();
        write_sidecar_l();
        mMon.broadcast();
    }
    mMon.unlock();
}

void Track::pause() {
    mMon.lock();
    // Pause only acts on an active track. The queue is kept and is played after the next start.
    if (mState == State::kActive) {
        advance_l(audio_now());
        mState = State::kPaused;
        mSegmentOpen = false;
        mInterrupts++;
        mWav.flush();
        write_sidecar_l();
        mMon.broadcast();
    }
    mMon.unlock();
}

void Track::flush() {
    mMon.lock();
    // Only a track that is not active is flushed. Queued frames are dropped and added to mFlushed,
    // and a draining track goes idle. With the queue empty, the head can restart at 0.
    if (mState != State::kActive) {
        advance_l(audio_now());
        mFlushed += mQueued;
        mQueued = 0;
        mHead = 0;
        if (mState == State::kStopping) mState = State::kIdle;
        mSegmentOpen = false;
        mInterrupts++;
        mMon.broadcast();
    }
    mMon.unlock();
}

bool Track::stopped() {
    mMon.lock();
    // A track that is still draining in kStopping already counts as stopped.
    bool r = mState != State::kActive;
    mMon.unlock();
    return r;
}

ssize_t Track::write(const void *buffer, size_t bytes, bool blocking) {
    // These checks run before the lock is taken. begin_io may return an injected I/O error, which
    // is passed straight back.
    if (mInitStatus != android::NO_ERROR) return android::NO_INIT;
    if (buffer == nullptr && bytes > 0) return android::BAD_VALUE;
    if (const status_t injected = begin_io()) return injected;
    // A trailing partial frame is ignored; for example, 10 bytes with 4-byte frames writes 2
    // frames, or 8 bytes.
    const size_t frames = bytes / mFrameSize;
    const uint8_t *src = static_cast<const uint8_t *>(buffer);
    size_t done = 0;

    mMon.lock();
    // Records mInterrupts at the start of the call. A stop, pause or flush during the call changes
    // the value and ends the wait.
    const uint64_t interrupts = mInterrupts;
    while (done < frames) {
        advance_l(audio_now());
        const size_t space = mCapacity - mQueued;
        if (space > 0) {
            size_t n = std::min(space, frames - done);
            while (n > 0) {  // the free space may wrap
                // Free space starts at the queue's tail and wraps at capacity. For example,
                // capacity 1920, head 100 and 1800 queued give tail 1900, so the first run is 20
                // frames.
                const size_t tail = (mHead + mQueued) % mCapacity;
                const size_t run = std::min(n, mCapacity - tail);
                memcpy(mRing.data() + tail * mFrameSize, src + done * mFrameSize, run * mFrameSize);
                mQueued += run;
                done += run;
                n -= run;
            }
            // Loops back to advance again before checking space, so periods completed in the
            // meantime free room.
            continue;
        }
        // A non-blocking write returns whatever fitted. A closed track or an interrupted call also
        // stops here.
        if (!blocking || mInterrupts != interrupts || mClosed) break;
        // Room comes with the next mixer period; while nothing consumes, a
        // start comes, or a stop, pause or flush ends the call.
        wait_l(mState == State::kActive || mState == State::kStopping);
    }
    mMon.unlock();

    counters().frames_written += done;
    // If nothing was copied for a non-empty request, the result is WOULD_BLOCK. Otherwise it is
    // the byte count of the whole frames copied.
    if (done == 0 && frames > 0) return android::WOULD_BLOCK;
    return static_cast<ssize_t>(done * mFrameSize);
}

status_t Track::set_volume(float left, float right) {
    // NaN fails every comparison, so it is tested explicitly. Both volumes must lie in [0, 1].
    if (isnan(left) || isnan(right) || left < 0.0f || left > 1.0f || right < 0.0f || right > 1.0f) {
        return android::BAD_VALUE;
    }
    mMon.lock();
    mVolumeLeft = left;
    mVolumeRight = right;
    mMon.unlock();
    return android::NO_ERROR;
}

void Track::close() {
    mMon.lock();
    // Plays what is due, then marks the track closed and idle. A track that was set gets a final
    // sidecar with alive 0. The broadcast releases blocked writers, which then see mClosed.
    advance_l(audio_now());
    mClosed = true;
    mState = State::kIdle;
    mWav.close();
    if (mSet) write_sidecar_l();
    mMon.broadcast();
    mMon.unlock();
    counters().tracks_destroyed++;
}

void Track::write_sidecar_l() {
    // The whole file is rewritten from the current totals and the full segment list. Nothing is
    // written until set has named the file.
    if (mSidecar.empty()) return;
    std::string t;
    t.reserve(512 + mSegments.size() * 48);
    sidecar_head(&t, "stream", mStream, mFlags);
    t += "frames " + std::to_string(mFrames) + "\n";
    t += "underrun_frames " + std::to_string(mUnderrunFrames) + "\n";
    t += "underruns " + std::to_string(mUnderruns) + "\n";
    t += "flushed_frames " + std::to_string(mFlushed) + "\n";
    t += "alive " + std::string(mClosed ? "0" : "1") + "\n";
    for (const Segment &s : mSegments) {
        t += "segment " + std::to_string(s.frame) + " " + std::to_string(s.mono_ns) + "\n";
    }
    write_text_file(mSidecar, t);
}

void Track::snapshot(Played *out, bool take) {
    mMon.lock();
    advance_l(audio_now());
    mWav.flush();
    out->id = mId;
    out->alive = !mClosed;
    out->stream = mStream;
    out->flags = mFlags;
    out->sample_rate = mClock.rate;
    out->format = mFormat;
    out->channel_mask = mMask;
    out->channels = mChannels;
    out->frame_count = mCapacity;
    out->volume_left = mVolumeLeft;
    out->volume_right = mVolumeRight;
    out->data_first_frame = mKeptFirst;
    // take moves the kept audio out and restarts keeping from the current frame, stored in
    // mKeptFirst so the next data_first_frame says where its bytes begin. Without take, the data
    // is copied and keeps growing.
    if (take) {
        out->data.swap(mKept);
        mKept.clear();
        mKept.reserve(mKeepBytes);  // the test's call allocates, never the mixer
        mKeptFirst = mFrames;
    } else {
        out->data = mKept;
    }
    out->frames = mFrames;
    out->underrun_frames = mUnderrunFrames;
    out->underruns = mUnderruns;
    out->flushed_frames = mFlushed;
    out->segments = mSegments;
    // The value is -1 when nothing has played yet.
    out->first_frame_ns = mSegments.empty() ? -1 : mSegments.front().mono_ns;
    out->wav_path = mWav.path();
    mMon.unlock();
}

}  // namespace orvhost::audio::detail

// ---- android::AudioTrack ----

namespace android {

using orvhost::audio::detail::Track;

status_t AudioTrack::getMinFrameCount(size_t *frameCount, audio_stream_type_t streamType, uint32_t sampleRate) {
    // frameCount is left unchanged on every failure. The injected status is checked before the
    // stream type, so it wins over a bad stream.
    if (frameCount == nullptr) return BAD_VALUE;
    const auto s = orvhost::audio::detail::load_settings();
    if (s.track.min_frame_count_status != NO_ERROR) {
        ALOGE("getMinFrameCount(): injected failure %d", s.track.min_frame_count_status);
        return s.track.min_frame_count_status;
    }
    if (streamType < AUDIO_STREAM_DEFAULT || streamType >= AUDIO_STREAM_PUBLIC_CNT) return BAD_VALUE;
    if (sampleRate == 0) sampleRate = orvhost::audio::detail::kDeviceRate;
    *frameCount = orvhost::audio::detail::min_frames_at(s.track.min_frames, sampleRate);
    return NO_ERROR;
}

// The destructor only closes the Track; the shared pointer is also passed to register_track.
AudioTrack::AudioTrack() : mSim(std::make_shared<Track>()) { orvhost::audio::detail::register_track(mSim); }

AudioTrack::~AudioTrack() { mSim->close(); }

status_t AudioTrack::set(audio_stream_type_t streamType, uint32_t sampleRate, audio_format_t format,
                         audio_channel_mask_t channelMask, size_t frameCount, audio_output_flags_t flags,
                         callback_t cbf, void * /*user*/, int32_t /*notificationFrames*/,
                         const sp<IMemory> &sharedBuffer, bool /*threadCanCallJava*/,
                         audio_session_t /*sessionId*/, transfer_type transferType,
                         const audio_offload_info_t * /*offloadInfo*/, uid_t /*uid*/, pid_t /*pid*/,
                         const audio_attributes_t * /*pAttributes*/, bool /*doNotReconnect*/,
                         float /*maxRequiredSpeed*/, audio_port_handle_t /*selectedDeviceId*/) {
    // Only the presence of a callback and of a shared buffer is passed on; the other listed
    // arguments are ignored.
    return mSim->set(streamType, sampleRate, format, channelMask, frameCount, flags, cbf != nullptr, transferType,
                     sharedBuffer != nullptr);
}

status_t AudioTrack::initCheck() const { return mSim->init_status(); }
status_t AudioTrack::start() { return mSim->start(); }
void AudioTrack::stop() { mSim->stop(); }
bool AudioTrack::stopped() const { return mSim->stopped(); }
void AudioTrack::pause() { mSim->pause(); }
void AudioTrack::flush() { mSim->flush(); }
ssize_t AudioTrack::write(const void *buffer, size_t bytes, bool blocking) {
    return mSim->write(buffer, bytes, blocking);
}
status_t AudioTrack::setVolume(float left, float right) { return mSim->set_volume(left, right); }
size_t AudioTrack::frameCount() const { return mSim->frame_count(); }
size_t AudioTrack::frameSize() const { return mSim->frame_size(); }
uint32_t AudioTrack::channelCount() const { return mSim->channels(); }
audio_format_t AudioTrack::format() const { return mSim->format(); }
uint32_t AudioTrack::getSampleRate() const { return mSim->rate(); }
audio_stream_type_t AudioTrack::streamType() const { return mSim->stream(); }
uint32_t AudioTrack::latency() { return mSim->latency_ms(); }

status_t AudioSystem::getOutputSamplingRate(uint32_t *samplingRate, audio_stream_type_t /*stream*/) {
    if (samplingRate == nullptr) return BAD_VALUE;
    *samplingRate = orvhost::audio::detail::kDeviceRate;
    return NO_ERROR;
}

}  // namespace android
