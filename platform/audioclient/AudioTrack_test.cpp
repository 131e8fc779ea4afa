#include <media/AudioTrack.h>

#include <string.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <orvhost/hostclock.h>

#include "test_support.h"

namespace audiotest {
namespace {

using android::AudioTrack;
using android::sp;
using orvhost::audio::Played;

// Bytes per frame: two channels of two bytes each. Used to turn frame counts into write() byte
// counts and to index Played::data.
constexpr size_t kFrame = 4;  // 16-bit stereo

// A track as the sink makes it: 48 kHz 16-bit stereo, blocking writes.
sp<AudioTrack> make_track(size_t frames = 0, android::status_t *status = nullptr) {
    sp<AudioTrack> t = new AudioTrack();
    // frames of 0 lets set() pick the minimum, which is 960 at 48 kHz according to the table
    // below. The track is returned even when set() fails, so callers can still check initCheck().
    android::status_t rc = t->set(AUDIO_STREAM_VOICE_CALL, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO,
                                  frames, AUDIO_OUTPUT_FLAG_FAST, nullptr, nullptr, 0, nullptr, true,
                                  AUDIO_SESSION_ALLOCATE, AudioTrack::TRANSFER_SYNC, nullptr, AUDIO_UID_INVALID, -1,
                                  nullptr, false, 1.0f, AUDIO_PORT_HANDLE_NONE);
    // The status is optional; callers that don't ask for it see a failed set() only through
    // initCheck().
    if (status != nullptr) *status = rc;
    return t;
}

// Frames whose left channel counts from `first`, right channel its negation.
std::vector<int16_t> counting(size_t frames, int16_t first) {
    // Interleaved L,R samples, two per frame, so the byte size for write() is v.size() * 2.
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        v[2 * i] = static_cast<int16_t>(first + i);
        // Example: first=1000, i=5 gives left 1005 and right -1005. Left values stay nonzero for
        // the positive starts used here, which is what lets the underrun test find silence by
        // looking for zeros.
        v[2 * i + 1] = static_cast<int16_t>(-(first + static_cast<int16_t>(i)));
    }
    return v;
}

// The track argument is ignored. The result is the newest id from track_ids(), so it only
// describes the track under test while that track is the last one made since reset(). With no
// tracks, the check fails and a default Played is returned.
Played played_of(const sp<AudioTrack> &) {
    Played p;
    auto ids = orvhost::audio::track_ids();
    EXPECT_FALSE(ids.empty());
    if (!ids.empty()) orvhost::audio::played(ids.back(), &p);
    return p;
}

// The offset counts from the start of p.data, so it equals a played-frame index only while
// data_first_frame is zero. memcpy reads the sample from the byte vector without alignment or
// aliasing concerns.
int16_t left_at(const Played &p, size_t frame) {
    int16_t v;
    memcpy(&v, p.data.data() + frame * kFrame, 2);
    return v;
}

class Track : public SimTest {};

// One set() call: its arguments, the status expected, and the frameCount() expected when that
// status is NO_ERROR.
struct SetCase {
    const char *name;
    audio_stream_type_t stream;
    uint32_t rate;
    audio_format_t format;
    audio_channel_mask_t mask;
    size_t frames;
    AudioTrack::transfer_type transfer;
    bool callback;
    android::status_t want;
    size_t want_frames;
};

// Worked rows: a 100-frame request is raised to the 960 minimum, 4800 is kept as asked, and at 16
// kHz the 48 kHz minimum scales as 960 * 16000 / 48000 = 320. Error rows expect frameCount 0, but
// that value is never checked.
const SetCase kSetCases[] = {
    {"defaults_take_min", AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 0,
     AudioTrack::TRANSFER_DEFAULT, false, android::NO_ERROR, 960},
    {"small_buffer_raised", AUDIO_STREAM_VOICE_CALL, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 100,
     AudioTrack::TRANSFER_SYNC, false, android::NO_ERROR, 960},
    {"large_buffer_kept", AUDIO_STREAM_VOICE_CALL, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 4800,
     AudioTrack::TRANSFER_SYNC, false, android::NO_ERROR, 4800},
    {"other_rate_scales_min", AUDIO_STREAM_MUSIC, 16000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_MONO, 0,
     AudioTrack::TRANSFER_SYNC, false, android::NO_ERROR, 320},
    {"bad_format", AUDIO_STREAM_MUSIC, 48000, static_cast<audio_format_t>(0x100), AUDIO_CHANNEL_OUT_STEREO, 0,
     AudioTrack::TRANSFER_SYNC, false, android::BAD_VALUE, 0},
    {"bad_mask", AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, 0, 0, AudioTrack::TRANSFER_SYNC, false,
     android::BAD_VALUE, 0},
    {"bad_stream", static_cast<audio_stream_type_t>(13), 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO,
     0, AudioTrack::TRANSFER_SYNC, false, android::BAD_VALUE, 0},
    {"callback_not_simulated", AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 0,
     AudioTrack::TRANSFER_CALLBACK, true, android::INVALID_OPERATION, 0},
    {"sync_with_callback", AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 0,
     AudioTrack::TRANSFER_SYNC, true, android::BAD_VALUE, 0},
};

class TrackSet : public SimTest, public ::testing::WithParamInterface<SetCase> {};

void dummy_callback(int, void *, void *) {}

TEST_P(TrackSet, StatusAndBuffer) {
    const SetCase &c = GetParam();
    size_t min = 0;
    // Stream 13 from the bad_stream row is swapped for MUSIC so this ASSERT succeeds for every
    // row, leaving set() as the only call judged on it.
    ASSERT_EQ(AudioTrack::getMinFrameCount(&min, c.stream == 13 ? AUDIO_STREAM_MUSIC : c.stream, c.rate),
              android::NO_ERROR);
    sp<AudioTrack> t = new AudioTrack();
    EXPECT_EQ(t->initCheck(), android::NO_INIT);
    // A callback is passed only in rows that set it. With TRANSFER_CALLBACK that gives
    // INVALID_OPERATION, and with TRANSFER_SYNC it gives BAD_VALUE.
    EXPECT_EQ(t->set(c.stream, c.rate, c.format, c.mask, c.frames, AUDIO_OUTPUT_FLAG_NONE,
                     c.callback ? dummy_callback : nullptr, nullptr, 0, 0, false, AUDIO_SESSION_ALLOCATE, c.transfer),
              c.want);
    EXPECT_EQ(t->initCheck(), c.want);
    if (c.want == android::NO_ERROR) {
        EXPECT_EQ(t->frameCount(), c.want_frames);
    } else {
        // 64 bytes is 16 whole frames, so the NO_INIT comes from the failed set(), not from a
        // partial frame.
        char buf[64] = {};
        EXPECT_EQ(t->write(buf, sizeof buf), android::NO_INIT);
        EXPECT_EQ(t->start(), android::NO_INIT);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TrackSet, ::testing::ValuesIn(kSetCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Track, SetTwiceIsRefused) {
    sp<AudioTrack> t = make_track();
    // A second set() on a set-up track is refused and leaves initCheck() at the first call's
    // NO_ERROR.
    EXPECT_EQ(t->set(AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO),
              android::INVALID_OPERATION);
    EXPECT_EQ(t->initCheck(), android::NO_ERROR);
}

// A blocking write of the buffer plus 100 ms returns once the output has
// taken the excess: about 100 ms, never much less.
TEST_F(Track, BlockingWriteTakesTheTimeOfTheExcess) {
    sp<AudioTrack> t = make_track();
    ASSERT_EQ(t->start(), android::NO_ERROR);
    // The first 960 frames fill the buffer at once; the remaining 4800 frames are 100 ms at 48
    // kHz, which the write must wait for.
    auto data = counting(960 + 4800, 1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(t->write(data.data(), data.size() * 2), static_cast<ssize_t>(data.size() * 2));
    double ms = ms_since(t0);
    // 95 ms rather than 100 allows for timer granularity at the lower bound.
    EXPECT_GE(ms, 95.0);
    EXPECT_LT(ms, 400.0);
    // Non-blocking on the full buffer: nothing fits.
    EXPECT_EQ(t->write(data.data(), 960 * kFrame, false), android::WOULD_BLOCK);
}

// On the stepped clock the sound cards share, a write to a full track waits
// for the next mixer period of that clock, and what was played is stamped
// with it.
TEST_F(Track, BlockedWriteWaitsForTheSteppedClock) {
    // One second, in ns, as the stepped clock's starting time.
    constexpr int64_t kStart = 1000000000;
    orvhost::hostclock::use_stepped(kStart);
    sp<AudioTrack> t = make_track();
    ASSERT_EQ(t->start(), android::NO_ERROR);
    auto data = counting(960 + 240, 1);
    // Fills the 960-frame buffer, so the next write has no room and must wait.
    EXPECT_EQ(t->write(data.data(), 960 * kFrame), static_cast<ssize_t>(960 * kFrame));
    std::atomic<bool> done{false};
    // The writer thread blocks until the mixer has taken a period's worth of frames.
    std::thread writer([&] {
        EXPECT_EQ(t->write(data.data() + 960 * 2, 240 * kFrame), static_cast<ssize_t>(240 * kFrame));
        done = true;
    });
    while (orvhost::hostclock::sleepers() < 1) std::this_thread::yield();
    // 240 frames at 48 kHz is 5 ms, so the deadline is kStart + 5,000,000 ns.
    EXPECT_EQ(orvhost::hostclock::next_deadline_ns(), kStart + 5000000) << "one 240-frame period";
    EXPECT_FALSE(done.load());
    // The clock is asked to advance by 100 ms, but the next check expects it to stop at the 5 ms
    // period deadline.
    ASSERT_TRUE(orvhost::hostclock::step(100000000));
    writer.join();
    EXPECT_EQ(orvhost::hostclock::now_ns(), kStart + 5000000);
    Played p = played_of(t);
    ASSERT_FALSE(p.segments.empty());
    EXPECT_EQ(p.segments[0].mono_ns, kStart + 5000000);
    // Only the single 240-frame period before the step has been played.
    EXPECT_EQ(p.frames, 240u);
    t->stop();
    // Puts the real clock back so later tests don't run on the stepped one.
    orvhost::hostclock::use_real();
}

// The output runs on while the writer is late: the gap is played as
// silence, counted, and the data after it follows in order.
TEST_F(Track, UnderrunSilenceAppearsInWhatWasPlayed) {
    sp<AudioTrack> t = make_track();
    ASSERT_EQ(t->start(), android::NO_ERROR);
    // 480 frames is 10 ms. The 60 ms sleep that follows lets this drain and leaves about 50 ms
    // with nothing queued.
    auto a = counting(480, 1);
    ASSERT_EQ(t->write(a.data(), a.size() * 2), 480 * static_cast<ssize_t>(kFrame));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto b = counting(480, 1000);
    ASSERT_EQ(t->write(b.data(), b.size() * 2), 480 * static_cast<ssize_t>(kFrame));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Played p = played_of(t);
    ASSERT_GE(p.frames, 480u + 480u);
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(left_at(p, i), static_cast<int16_t>(1 + i)) << i;
    // The scan starts right after the first write and stops at the second write's first frame,
    // whose left value 1000 is nonzero.
    size_t f = 480;
    while (f < p.frames && left_at(p, f) == 0) ++f;
    const size_t silence = f - 480;
    // 1440 frames is 30 ms at 48 kHz, a lower bound well below the expected gap of about 2400
    // frames.
    EXPECT_GE(silence, 1440u);  // ~50 ms of the 60 ms wait
    EXPECT_GE(p.underrun_frames, silence);
    EXPECT_GE(p.underruns, 1u);
    ASSERT_GE(p.frames, f + 480);
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(left_at(p, f + i), static_cast<int16_t>(1000 + i)) << i;
    // The process-wide counter accumulates every track's underruns, so it can only be at least
    // this track's gap.
    EXPECT_EQ(orvhost::audio::counters().underrun_frames >= silence, true);
    ASSERT_FALSE(p.segments.empty());
    EXPECT_EQ(p.segments[0].frame, 0u);
    EXPECT_EQ(p.first_frame_ns, p.segments[0].mono_ns);
}

// Pause stops the output without losing what is queued; flush drops it
// (only when not active); start resumes with a new segment.
TEST_F(Track, PauseFlushAndResume) {
    sp<AudioTrack> t = make_track();
    ASSERT_EQ(t->start(), android::NO_ERROR);
    auto a = counting(960, 1);
    t->flush();  // active: ignored
    // The buffer is empty, so a non-blocking write of exactly 960 frames fits completely.
    ASSERT_EQ(t->write(a.data(), a.size() * 2, false), 960 * static_cast<ssize_t>(kFrame));
    // With 5 ms periods, 12 ms plays at least two periods (480 frames) but less than the 20 ms
    // that is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(12));  // at least two periods play
    t->pause();
    EXPECT_TRUE(t->stopped());
    const uint64_t at_pause = played_of(t).frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(played_of(t).frames, at_pause) << "a paused track must not play";
    EXPECT_EQ(played_of(t).underrun_frames, 0u);
    ASSERT_GE(at_pause, 480u);
    ASSERT_LT(at_pause, 960u);
    // What was played freed exactly at_pause frames of the buffer; for example, at_pause 480 lets
    // 1920 bytes in.
    EXPECT_EQ(t->write(a.data(), 960 * kFrame, false), static_cast<ssize_t>(at_pause * kFrame));
    t->flush();
    // The buffer was full at 960 frames (the unplayed rest of the first write plus the at_pause
    // new frames), and all of it is dropped.
    EXPECT_EQ(played_of(t).flushed_frames, 960u);
    EXPECT_EQ(t->write(a.data(), 960 * kFrame, false), 960 * static_cast<ssize_t>(kFrame));
    ASSERT_EQ(t->start(), android::NO_ERROR);
    // A second start() on an active track is refused.
    EXPECT_EQ(t->start(), android::INVALID_OPERATION);
    EXPECT_FALSE(t->stopped());
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Played p = played_of(t);
    // One segment for the first start and one for the resume.
    EXPECT_EQ(p.segments.size(), 2u);
    // Output resumes at the frame index where the pause stopped it.
    EXPECT_EQ(p.segments[1].frame, at_pause);
    EXPECT_EQ(left_at(p, at_pause), 1) << "after the flush, the new data plays first";
}

// Stop lets the queue drain at the device rate and then plays nothing more.
TEST_F(Track, StopDrainsThenEnds) {
    sp<AudioTrack> t = make_track();
    ASSERT_EQ(t->start(), android::NO_ERROR);
    auto a = counting(960, 1);
    // 960 frames fill the buffer without blocking; 20 ms of audio.
    ASSERT_EQ(t->write(a.data(), a.size() * 2), 960 * static_cast<ssize_t>(kFrame));
    t->stop();
    EXPECT_TRUE(t->stopped());
    // 60 ms is well past the 20 ms needed to drain.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Played p = played_of(t);
    // Exactly what was written plays, with no silence appended after the drain.
    EXPECT_EQ(p.frames, 960u);
    EXPECT_EQ(p.underrun_frames, 0u);
    for (size_t i = 0; i < 960; ++i) ASSERT_EQ(left_at(p, i), static_cast<int16_t>(1 + i));
}

// A writer blocked on a full buffer comes back when another thread pauses
// the track, with what it had queued.
TEST_F(Track, PauseReleasesABlockedWriter) {
    sp<AudioTrack> t = make_track();
    ASSERT_EQ(t->start(), android::NO_ERROR);
    // 19,200 frames: 400 ms, far more than the buffer holds.
    auto a = counting(960 * 20, 1);  // 400 ms of audio
    ssize_t written = 0;
    std::thread writer([&] { written = t->write(a.data(), a.size() * 2); });
    // By now the writer has filled the buffer and is blocked waiting for space.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    auto t0 = std::chrono::steady_clock::now();
    t->pause();
    writer.join();
    EXPECT_LT(ms_since(t0), 50.0);
    // More than one buffer's worth is queued, because about 40 ms played while the writer waited.
    EXPECT_GT(written, static_cast<ssize_t>(960 * kFrame));
    EXPECT_LT(written, static_cast<ssize_t>(a.size() * 2));
    // Partial frames are never counted as written.
    EXPECT_EQ(written % kFrame, 0u);
}

struct FaultCase {
    const char *name;
    const char *conf;  // empty: injected in process
    // Selects which call is expected to fail and which config field or fail_io call injects the
    // fault.
    int where;         // 0 min frame count, 1 set, 2 start, 3 write
    android::status_t status;
};

// The conf rows spell the same faults as text: -1 is PERMISSION_DENIED and -32 is DEAD_OBJECT. The
// trailing 2 on the write line is the call count, matching fail_io(…, 2).
const FaultCase kFaultCases[] = {
    {"min_frame_count", "", 0, android::NO_INIT},
    {"set", "", 1, android::PERMISSION_DENIED},
    {"start", "", 2, android::DEAD_OBJECT},
    {"write", "", 3, android::DEAD_OBJECT},
    {"min_frame_count_conf", "track.min_frame_count_status NO_INIT\n", 0, android::NO_INIT},
    {"set_conf", "# comment\ntrack.set_status -1\n", 1, android::PERMISSION_DENIED},
    {"start_conf", "track.start_status DEAD_OBJECT\n", 2, android::DEAD_OBJECT},
    {"write_conf", "track.write_error -32 2\n", 3, android::DEAD_OBJECT},
};

class TrackFault : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TrackFault, FailsAsInjectedThenRecovers) {
    const FaultCase &c = GetParam();
    using orvhost::audio::Side;
    // Conf text takes effect when getMinFrameCount and set() read it. In-process settings go
    // through configure() and fail_io().
    if (c.conf[0] != '\0') {
        write_conf(c.conf);
    } else {
        auto cfg = orvhost::audio::config(Side::kTrack);
        if (c.where == 0) cfg.min_frame_count_status = c.status;
        if (c.where == 1) cfg.set_status = c.status;
        if (c.where == 2) cfg.start_status = c.status;
        orvhost::audio::configure(Side::kTrack, cfg);
        if (c.where == 3) orvhost::audio::fail_io(Side::kTrack, c.status, 2);
    }
    // A sentinel value shows whether a failing getMinFrameCount left the output untouched.
    size_t min = 12345;
    android::status_t rc = AudioTrack::getMinFrameCount(&min, AUDIO_STREAM_VOICE_CALL, 48000);
    if (c.where == 0) {
        EXPECT_EQ(rc, c.status);
        EXPECT_EQ(min, 12345u) << "untouched on failure";
        return;
    }
    EXPECT_EQ(min, 960u);
    android::status_t set_rc = android::NO_ERROR;
    // Passes the queried minimum explicitly, so set() receives 960 rather than 0.
    sp<AudioTrack> t = make_track(min, &set_rc);
    if (c.where == 1) {
        EXPECT_EQ(set_rc, c.status);
        EXPECT_EQ(t->initCheck(), c.status);
        return;
    }
    ASSERT_EQ(set_rc, android::NO_ERROR);
    if (c.where == 2) {
        EXPECT_EQ(t->start(), c.status);
        EXPECT_TRUE(t->stopped());
        return;
    }
    ASSERT_EQ(t->start(), android::NO_ERROR);
    auto a = counting(48, 1);
    // The two injected failures are used up in turn, and the third write queues all 48 frames.
    EXPECT_EQ(t->write(a.data(), a.size() * 2), c.status);
    EXPECT_EQ(t->write(a.data(), a.size() * 2), c.status);
    EXPECT_EQ(t->write(a.data(), a.size() * 2), static_cast<ssize_t>(a.size() * 2));
    EXPECT_EQ(orvhost::audio::counters().write_errors, 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, TrackFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What was played lands in a WAV file and a sidecar under the host root, and
// every track made is destroyed again.
TEST_F(Track, KeepsWavAndSidecarAndCountsInstances) {
    {
        sp<AudioTrack> t = make_track();
        EXPECT_EQ(orvhost::audio::counters().tracks_alive(), 1u);
        ASSERT_EQ(t->start(), android::NO_ERROR);
        // A volume of 1.0 is accepted, while 1.5 is rejected with BAD_VALUE.
        EXPECT_EQ(t->setVolume(1.0f, 1.0f), android::NO_ERROR);
        EXPECT_EQ(t->setVolume(1.5f, 1.0f), android::BAD_VALUE);
        auto a = counting(960, 1);
        ASSERT_EQ(t->write(a.data(), a.size() * 2), 960 * static_cast<ssize_t>(kFrame));
        t->stop();
        // 40 ms covers the 20 ms drain before the track is released at the end of the block.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    auto c = orvhost::audio::counters();
    // Leaving the block dropped the last sp<> reference, so the track has been destroyed.
    EXPECT_EQ(c.tracks_alive(), 0u);
    EXPECT_EQ(c.tracks_created, 1u);
    Played p;
    ASSERT_TRUE(orvhost::audio::played(orvhost::audio::track_ids().back(), &p));
    EXPECT_FALSE(p.alive);
    EXPECT_EQ(p.stream, AUDIO_STREAM_VOICE_CALL);
    EXPECT_EQ(p.flags, AUDIO_OUTPUT_FLAG_FAST);
    EXPECT_EQ(p.wav_path, root_ + "/sim/audio/track_" + std::to_string(p.id) + ".wav");

    std::ifstream wav(p.wav_path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    // A 44-byte header followed by frames * 4 bytes of 16-bit stereo PCM.
    ASSERT_EQ(bytes.size(), 44 + p.frames * kFrame);
    uint32_t data_size;
    // In the canonical 44-byte WAV header, bytes 40 to 43 hold the size of the data chunk.
    memcpy(&data_size, &bytes[40], 4);
    EXPECT_EQ(data_size, p.frames * kFrame);
    EXPECT_EQ(memcmp(bytes.data() + 44, p.data.data(), p.data.size()), 0);

    std::ifstream side(root_ + "/sim/audio/track_" + std::to_string(p.id) + ".txt");
    std::stringstream ss;
    ss << side.rdbuf();
    // The sidecar records segment 0 with the audio-clock time of frame 0.
    EXPECT_NE(ss.str().find("segment 0 " + std::to_string(p.first_frame_ns)), std::string::npos) << ss.str();
    EXPECT_NE(ss.str().find("alive 0"), std::string::npos);
}

// The sink's loop writes a period at a time for as long as it runs: once the
// track is set up, writing allocates nothing.
TEST_F(Track, SteadyStateWritesDoNotAllocate) {
    sp<AudioTrack> t = make_track();
    ASSERT_EQ(t->start(), android::NO_ERROR);
    auto a = counting(480, 1);
    // Warm-up: 1440 frames exceed the 960-frame buffer, so the timed writes that follow wait for
    // space as they would in steady state.
    for (int i = 0; i < 3; ++i) t->write(a.data(), a.size() * 2);
    count_allocations(true);
    const uint64_t before = allocations();
    // Twenty 10 ms writes, about 200 ms, during which every allocation is counted.
    for (int i = 0; i < 20; ++i) t->write(a.data(), a.size() * 2);
    const uint64_t after = allocations();
    count_allocations(false);
    EXPECT_EQ(after - before, 0u);
}

}  // namespace
}  // namespace audiotest
