// The AudioTrack sink against the host AudioTrack, with the test as the
// reader: it queues blocks of a counting pattern and watches what the track
// plays, what goes back to the pool and what is logged.
#include <gtest/gtest.h>

#include <cutils/properties.h>

#include "../testing/playback_test_util.h"

namespace {

using namespace playtest;
namespace audio = orvhost::audio;

class TrackerTest : public CapDeviceTest {
  protected:
    void start_sink(unsigned card = 1) {
        Audio_Device &d = make_device(card);
        block_bytes_ = d.channels * d.period_size * d.bits / 8;
        d.request_buffer_list(static_cast<int>(block_bytes_), 8);
        d.worker_created.store(true);  // as pc_glass does before the create
        sink_.start(tracker_data_thread, &d);
        ASSERT_TRUE(log_wait("tracker_data_thread: tracker start"));
        ASSERT_TRUE(log_wait("tracker_data_thread: tracker pause"));
    }
    void resume() {
        stream_start();
        ASSERT_TRUE(log_wait("tracker_data_thread: tracker resume", ++resumes_));
    }
    // Queues n blocks at once, as a reader that got ahead would; with `stop`,
    // they land together with a stream stop, before the sink can see it.
    void queue(int n, bool stop = false) {
        {
            std::lock_guard<std::mutex> lock(dev().buffer_mutex);
            if (stop) {
                dev().running.store(false);
                dev().mute_on_stop.store(true);
            }
            for (int i = 0; i < n; ++i) {
                ASSERT_FALSE(dev().free_list.empty()) << "pool ran dry";
                uac_buffer_ptr b = dev().free_list.front();
                dev().free_list.pop_front();
                for (int32_t off = 0; off + 4 <= b->size; off += 4) {
                    const uint16_t v = next_++;
                    memcpy(b->data + off, &v, 2);
                    memcpy(b->data + off + 2, &kMarker, 2);
                }
                dev().avail_list.push_back(std::move(b));
            }
            dev().sync_counts_l();
        }
        dev().notify_state();
    }
    uint16_t first_of_block(int k) const { return static_cast<uint16_t>(1 + k * block_bytes_ / 4); }
    Content played() { return check_counting(newest_track().data); }
    uint64_t writes() { return audio::counters().writes; }

    uint32_t block_bytes_ = 0;
    uint16_t next_ = 1;
    size_t resumes_ = 0;
};

TEST_F(TrackerTest, FirstBlockOfAStreamWaitsForASecond) {
    start_sink();
    resume();
    queue(1);
    // Alone it is held back, polled every 4 ms.
    ASSERT_TRUE(log_wait("the filled buffer less than 1, don't write to AF", 5));
    EXPECT_EQ(played().data, 0u);
    queue(1);
    ASSERT_TRUE(wait_until([&] { return played().data >= 2 * kPeriod; }));
    Content c = played();
    EXPECT_EQ(c.first, first_of_block(0));
    EXPECT_EQ(c.jumps, 0u) << c.describe();
    // From then on every block goes out at once, with nothing behind it.
    queue(1);
    ASSERT_TRUE(wait_until([&] { return played().data >= 3 * kPeriod; }));
    EXPECT_EQ(played().jumps, 0u);
}

TEST_F(TrackerTest, SevenQueuedAreCutToTheNewest) {
    start_sink();
    resume();
    std::this_thread::sleep_for(20ms);  // the sink waits for data now
    queue(7);
    ASSERT_TRUE(log_wait(
            "tracker_data_thread: there are too many data 7 need to be send, drop oldest data"));
    // Six back to the pool, the newest held for the cushion.
    ASSERT_TRUE(wait_until([&] { return dev().free_count() == 7 && dev().avail_count() == 0; }));
    queue(1);
    ASSERT_TRUE(wait_until([&] { return played().data >= 2 * kPeriod; }));
    Content c = played();
    EXPECT_EQ(c.first, first_of_block(6));
    EXPECT_EQ(c.jumps, 0u) << c.describe();
    EXPECT_EQ(log_count("there are too many data"), 1u);
    // The figures say what the track missed.
    EXPECT_EQ(dev().counters.current(Stream_Count::kDroppedBlocks), 6u);
    EXPECT_EQ(dev().counters.current(Stream_Count::kDroppedFrames), 6u * kPeriod);
    // Six queued is no overload.
    queue(6);
    ASSERT_TRUE(wait_until([&] { return played().data >= 8 * kPeriod; }));
    EXPECT_EQ(log_count("there are too many data"), 1u);
    EXPECT_EQ(played().jumps, 0u);
}

TEST_F(TrackerTest, SilenceAfterEightEmptyWaitsThenOnePeriodPerWait) {
    start_sink();
    resume();
    queue(2);
    ASSERT_TRUE(wait_until([&] { return played().data >= 2 * kPeriod; }));
    const uint64_t w0 = writes();
    const uint64_t f0 = audio::counters().frames_written;
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(t0 + 700ms);
    EXPECT_EQ(writes(), w0) << "silence before 800 ms without data";
    std::this_thread::sleep_until(t0 + 1450ms);
    const uint64_t silent = writes() - w0;
    // Waits 9 to 14 end before 1.45 s: one period each.
    EXPECT_GE(silent, 2u);
    EXPECT_LE(silent, 6u);
    EXPECT_EQ(audio::counters().frames_written - f0, silent * kPeriod);
    EXPECT_EQ(dev().counters.current(Stream_Count::kSilenceFrames), silent * kPeriod);
    EXPECT_EQ(dev().counters.current(Stream_Count::kDeviceFrames), 2u * kPeriod);
    // Data again: written at once (the stream's cushion is behind it).
    queue(1);
    ASSERT_TRUE(wait_until([&] { return played().data >= 3 * kPeriod; }));
}

TEST_F(TrackerTest, PauseDrainsTheQueueAndKeepsTheTrackFed) {
    start_sink();
    resume();
    queue(2);
    ASSERT_TRUE(wait_until([&] { return played().data >= 2 * kPeriod; }));
    queue(3, /*stop=*/true);  // what the reader queued around the stop
    ASSERT_TRUE(log_wait("tracker_data_thread: tracker pause", 2));
    ASSERT_TRUE(wait_until([&] { return dev().avail_count() == 0; }));
    EXPECT_EQ(dev().free_count(), 8u);
    // Continuous silence: the output never runs dry while paused.
    std::this_thread::sleep_for(50ms);
    audio::Played p0 = newest_track();
    const uint64_t w0 = writes();
    std::this_thread::sleep_for(1s);  // longer than the host's stalls (~100 ms)
    audio::Played p1 = newest_track();
    EXPECT_GE(writes() - w0, 50u);
    // A stalled machine may starve the track now and then; a sink that
    // stopped writing would leave it all underrun.
    EXPECT_LT(p1.underrun_frames - p0.underrun_frames, (p1.frames - p0.frames) / 2);
    EXPECT_STREQ(playback_tracker_state(&dev()), "Active");
}

TEST_F(TrackerTest, StopWhileHoldingTheCushionBlockKeepsThePool) {
    start_sink();
    resume();
    queue(1);
    ASSERT_TRUE(log_wait("the filled buffer less than 1"));
    stream_stop();
    ASSERT_TRUE(log_wait("tracker_data_thread: tracker pause", 2));
    ASSERT_TRUE(wait_until([&] { return dev().free_count() == 8; }));
    EXPECT_EQ(played().data, 0u);
}

TEST_F(TrackerTest, EmptyWaitsCarryOverAPause) {
    start_sink();
    resume();
    queue(2);
    ASSERT_TRUE(wait_until([&] { return played().data >= 2 * kPeriod; }));
    const uint64_t w0 = writes();
    ASSERT_TRUE(wait_until([&] { return writes() > w0; }, 2s));  // silence has begun
    stream_stop();
    ASSERT_TRUE(log_wait("tracker_data_thread: tracker pause", 2));
    resume();
    const uint64_t w1 = writes();
    // The first empty wait of the new stream already writes silence.
    ASSERT_TRUE(wait_until([&] { return writes() > w1; }, 400ms));
}

// Blocks the overload rule has handed back so far, from its lines.
uint64_t dropped_blocks() {
    static const std::string kLine = "there are too many data ";
    uint64_t dropped = 0;
    for (const auto &l : orvhost::logcapture::lines()) {
        const size_t pos = l.msg.find(kLine);
        if (pos == std::string::npos)
            continue;
        const unsigned long queued = strtoul(l.msg.c_str() + pos + kLine.size(), nullptr, 10);
        if (queued > 1)
            dropped += queued - 1;
    }
    return dropped;
}

// An output with a 100 ms period: the sink leaves its pause up to a period
// after the stream starts, when pc_glass has filled the pool and sleeps
// waiting for a free block. The overload drop hands the oldest back and must
// wake it, or the cushion block waits with it and the stream is lost for the
// whole wait (here 10 s). Each stream plays on with no gap beyond the logged
// drop and what the gadget's ring lost meanwhile.
TEST_F(TrackerTest, OverloadDropAtAStreamStartWakesTheReader) {
    audio::SideConfig slow = audio::config(audio::Side::kTrack);
    slow.period_frames = 4800;
    slow.min_frames = 9600;
    audio::configure(audio::Side::kTrack, slow);
    uac_set_delay(UacDelay::kBufferWait, 10s);
    pc_plays_counting();
    Audio_Device &d = make_device();
    reader_.start(pc_glass, &d);
    ASSERT_TRUE(log_wait("tracker_data_thread: tracker pause"));
    const orvhost::vcard::PcmId gadget = orvhost::vcard::capture_pcm(1);
    for (size_t round = 1; round <= 4; ++round) {
        SCOPED_TRACE("stream " + std::to_string(round));
        // The PC pauses: the track plays out the last stream (its buffer and
        // a period) before this one is looked at.
        const uint64_t played = newest_track().frames;
        ASSERT_TRUE(wait_until([&] { return newest_track().frames >= played + 9600 + 4800; }));
        const size_t from = newest_track().data.size();
        const uint64_t dropped = dropped_blocks();
        const uint64_t lost = orvhost::vcard::counters(gadget).frames_lost;
        stream_start();
        std::this_thread::sleep_for(500ms);
        stream_stop();
        ASSERT_TRUE(log_wait("tracker_data_thread: tracker pause", round + 1));
        const std::vector<uint8_t> all = newest_track().data;
        Content c = check_counting(all.data() + from, all.size() - from);
        EXPECT_GE(c.data, 48u * 250) << c.describe();
        EXPECT_EQ(c.backwards, 0u) << c.describe();
        EXPECT_LE(c.skipped, (dropped_blocks() - dropped) * kPeriod +
                                     (orvhost::vcard::counters(gadget).frames_lost - lost))
                << c.describe();
    }
    // A stream whose sink came back within 28 ms found no overload: usual
    // for one stream in four.
    printf("%llu blocks dropped at the stream starts\n", static_cast<unsigned long long>(dropped_blocks()));
}

struct StreamTypeCase {
    unsigned card;
    audio_stream_type_t stream;
};

class TrackerStreamTypeTest : public TrackerTest,
                              public ::testing::WithParamInterface<StreamTypeCase> {};

TEST_P(TrackerStreamTypeTest, TrackFollowsTheCard) {
    start_sink(GetParam().card);
    audio::Played p = newest_track();
    EXPECT_EQ(p.stream, GetParam().stream);
    EXPECT_EQ(p.sample_rate, 48000u);
    EXPECT_EQ(p.format, AUDIO_FORMAT_PCM_16_BIT);
    EXPECT_EQ(p.channel_mask, static_cast<audio_channel_mask_t>(AUDIO_CHANNEL_OUT_STEREO));
    EXPECT_EQ(p.flags, AUDIO_OUTPUT_FLAG_FAST);
    size_t min_frames = 0;
    ASSERT_EQ(android::AudioTrack::getMinFrameCount(&min_frames, GetParam().stream, 48000),
              android::NO_ERROR);
    EXPECT_EQ(p.frame_count, min_frames);
    EXPECT_FLOAT_EQ(p.volume_left, 1.0f);
    EXPECT_FLOAT_EQ(p.volume_right, 1.0f);
    EXPECT_EQ(audio::track_ids().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cards, TrackerStreamTypeTest,
                         ::testing::Values(StreamTypeCase{1, AUDIO_STREAM_VOICE_CALL},
                                           StreamTypeCase{2, AUDIO_STREAM_MUSIC}));

// How the track is made to fail, and what the sink must say.
struct FailureCase {
    const char *name;
    android::status_t min_frame_count_status, set_status, start_status;
    std::vector<const char *> lines;
};

void inject(const FailureCase &f) {
    audio::SideConfig cfg = audio::config(audio::Side::kTrack);
    cfg.min_frame_count_status = f.min_frame_count_status;
    cfg.set_status = f.set_status;
    cfg.start_status = f.start_status;
    audio::configure(audio::Side::kTrack, cfg);
}

class TrackerStartFailureTest : public TrackerTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TrackerStartFailureTest, EndsTheSinkAndReleasesEverything) {
    inject(GetParam());
    Audio_Device &d = make_device();
    d.request_buffer_list(kBlockBytes, 8);
    d.worker_created.store(true);
    sink_.start(tracker_data_thread, &d);
    ASSERT_TRUE(sink_.join(3s)) << "the sink must end by itself";
    for (const char *line : GetParam().lines)
        EXPECT_EQ(log_count(line), 1u) << line;
    EXPECT_EQ(log_count("tracker_data_thread: exit, tid"), 1u);
    EXPECT_FALSE(d.worker_created.load());
    EXPECT_EQ(d.worker_thread.load(), 0u);
    EXPECT_EQ(d.tracker, nullptr);
    EXPECT_STREQ(playback_tracker_state(&d), "Stoppd");
    EXPECT_EQ(audio::counters().tracks_alive(), 0u);
    EXPECT_EQ(pool_size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(
        Failures, TrackerStartFailureTest,
        ::testing::Values(FailureCase{"MinFrameCount",
                                      android::NO_INIT,
                                      android::NO_ERROR,
                                      android::NO_ERROR,
                                      {"pc_glass_1: getMinFrameCount failed, exit!"}},
                          FailureCase{"Set",
                                      android::NO_ERROR,
                                      android::BAD_VALUE,
                                      android::NO_ERROR,
                                      {"Failed to initialize AudioTracker",
                                       "pc_glass_1: Failed to creat audiotracker, exit!"}},
                          FailureCase{"Start",
                                      android::NO_ERROR,
                                      android::NO_ERROR,
                                      android::INVALID_OPERATION,
                                      {"pc_glass_1: tracker start failed, exit!"}}),
        [](const ::testing::TestParamInfo<FailureCase> &info) {
            return std::string(info.param.name);
        });

class TrackerRenewalTest : public TrackerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TrackerRenewalTest, RenewsAtTheFirstPauseAfterTheTimerFired) {
    uac_set_delay(UacDelay::kTrackRenewal, 150ms);
    start_sink();
    resume();
    queue(2);
    ASSERT_TRUE(log_wait("tracker_check_time_thread: tracker reset time is up"));
    uac_set_delay(UacDelay::kTrackRenewal, std::chrono::hours(1));
    // Nothing happens while the stream goes on.
    queue(2);
    ASSERT_TRUE(wait_until([&] { return played().data >= 4 * kPeriod; }));
    EXPECT_EQ(audio::track_ids().size(), 1u);
    EXPECT_EQ(tracker_reset_due.load(), 1);

    inject(GetParam());
    stream_stop();
    if (GetParam().lines.empty()) {
        ASSERT_TRUE(wait_until([&] { return audio::track_ids().size() == 2; }));
        ASSERT_TRUE(wait_until([&] { return tracker_reset_due.load() == 0; }));
        std::vector<int> ids = audio::track_ids();
        audio::Played old_track, new_track;
        ASSERT_TRUE(audio::played(ids[0], &old_track));
        ASSERT_TRUE(audio::played(ids[1], &new_track));
        EXPECT_FALSE(old_track.alive);
        EXPECT_TRUE(new_track.alive);
        EXPECT_EQ(new_track.stream, old_track.stream);
        EXPECT_EQ(new_track.frame_count, old_track.frame_count);
        // A new timer for the new track; the silence goes on in it.
        EXPECT_TRUE(log_wait("tracker check time thread entry, with no params.", 2));
        ASSERT_TRUE(wait_until([&] { return newest_track().frames > 0; }));
        EXPECT_STREQ(playback_tracker_state(&dev()), "Active");
        EXPECT_EQ(audio::counters().tracks_alive(), 1u);
        return;  // the normal exit ends the new timer too (see TearDown's join)
    }
    ASSERT_TRUE(sink_.join(3s)) << "the sink must end by itself";
    for (const char *line : GetParam().lines)
        EXPECT_EQ(log_count(line), 1u) << line;
    EXPECT_FALSE(dev().worker_created.load());
    EXPECT_EQ(dev().tracker, nullptr);
    EXPECT_EQ(audio::counters().tracks_alive(), 0u);

    // The next stream starts a new sink, as pc_glass does. Its track is new,
    // so not due: its first pause must neither renew it nor wait for a timer
    // that has 45 days to go, and the next stream plays.
    inject(FailureCase{"None", android::NO_ERROR, android::NO_ERROR, android::NO_ERROR, {}});
    dev().worker_created.store(true);
    sink_.start(tracker_data_thread, &dev());
    ASSERT_TRUE(log_wait("tracker_data_thread: tracker start", 2));
    EXPECT_EQ(tracker_reset_due.load(), 0);
    ASSERT_TRUE(log_wait("tracker_data_thread: tracker pause", 3));
    const size_t before = newest_track().data.size();
    resume();
    queue(2);
    ASSERT_TRUE(wait_until([&] { return newest_track().data.size() >= before + 2 * block_bytes_; }));
    dormant();
    EXPECT_TRUE(sink_.join(3s)) << "the new sink must end at the dormant";
    EXPECT_EQ(audio::counters().tracks_alive(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
        Renewals, TrackerRenewalTest,
        ::testing::Values(
                FailureCase{"Renewed", android::NO_ERROR, android::NO_ERROR, android::NO_ERROR, {}},
                FailureCase{"SetFails",
                            android::NO_ERROR,
                            android::DEAD_OBJECT,
                            android::NO_ERROR,
                            {"pc_glass_1: Reset Failed to creat audiotracker, exit!"}},
                FailureCase{"StartFails",
                            android::NO_ERROR,
                            android::NO_ERROR,
                            android::DEAD_OBJECT,
                            {"pc_glass_1: reset tracker start failed, exit!"}}),
        [](const ::testing::TestParamInfo<FailureCase> &info) {
            return std::string(info.param.name);
        });

TEST_F(TrackerTest, TimerObjectsAreMadeOnceWhileAnEarlierTimerWaits) {
    uac_set_delay(UacDelay::kTrackRenewal, 300ms);
    start_sink();
    // A second sink starts while the first one's timer waits on the shared
    // mutex and condition: they must not be made again under it.
    Audio_Device other;
    other.card = 1;
    other.channels = 2;
    other.rate = 48000;
    other.bits = 16;
    other.period_size = kPeriod;
    other.worker_created.store(true);
    Thread other_sink;
    other_sink.start(tracker_data_thread, &other);
    ASSERT_TRUE(log_wait("tracker_data_thread: tracker start", 2));
    // Both timers wait out their time and fire (the paused sinks then renew).
    ASSERT_TRUE(log_wait("tracker_check_time_thread: tracker reset time is up", 2));
    other.alive.store(false);
    other.notify_state();
    EXPECT_TRUE(other_sink.join());
}

TEST_F(TrackerTest, LeavesNoThreadBehind) {
    const size_t before = thread_count();
    const std::string names = thread_names();
    start_sink();
    resume();
    queue(2);
    ASSERT_TRUE(wait_until([&] { return played().data >= 2 * kPeriod; }));
    EXPECT_EQ(thread_count(), before + 2)  // the sink and its renewal timer
            << thread_names() << " now, " << names << " before";
    dormant();
    ASSERT_TRUE(sink_.join(2s));
    EXPECT_EQ(log_count("tracker_data_thread: tracker stop"), 1u);
    EXPECT_EQ(audio::counters().tracks_alive(), 0u);
    EXPECT_EQ(dev().tracker, nullptr);
    // The timer's 45 days are not waited out in a thread of their own.
    EXPECT_TRUE(wait_until([&] { return thread_count() == before; }, 1s));
    EXPECT_EQ(tracker_reset_due.load(), 0);
}

}  // namespace
