// Timing of the virtual PCMs: blocking calls take the stream's time, pointers
// move a period at a time with the far side's clock, and xruns happen where
// the thresholds put them.
#include <time.h>

#include <chrono>

#include "vcard_test_util.h"

namespace {

using namespace vcard_test;
using Clock = std::chrono::steady_clock;

// ---- real time: generous bounds, these are not benchmarks

TEST_F(VcardTest, CaptureReadsTakeOnePeriodEach) {
    pcm *p = open(1, PCM_IN, config(480, 4));  // 10 ms periods
    std::vector<int16_t> buf(480 * 2);
    auto t0 = Clock::now();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 400);
}

TEST_F(VcardTest, PlaybackWritesBlockOnceTheRingIsFull) {
    // A loaded machine may stall us past the ring; a far stop threshold keeps
    // the stream running, so the total still follows the hardware pointer.
    pcm_config cfg = config(480, 4);
    cfg.stop_threshold = 10 * 1920;
    pcm *p = open(1, PCM_OUT, cfg);
    std::vector<int16_t> buf(480 * 2);
    auto t0 = Clock::now();
    // 12 periods: the first 4 fill the ring, the last returns when the
    // pointer has taken 8 periods (80 ms).
    for (int i = 0; i < 12; ++i) ASSERT_EQ(pcm_write(p, buf.data(), 480 * 4), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 70);
    EXPECT_LT(ms, 400);
}

// ---- virtual time: exact pointer arithmetic

TEST_F(VirtualClockTest, FirstReadWakesAtThePeriodBoundary) {
    pcm *p = open(1, PCM_IN | PCM_MONOTONIC, config(480, 4));
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    EXPECT_EQ(elapsed(), 10 * kMs);
    unsigned avail = 99;
    timespec ts{};
    ASSERT_EQ(pcm_get_htimestamp(p, &avail, &ts), 0);
    EXPECT_EQ(avail, 0u);
    EXPECT_EQ(ts.tv_sec * 1000000000LL + ts.tv_nsec, kStartNs + 10 * kMs);

    // The pointer moves per period: 15 ms later one more period is there, not 1.5.
    vc::advance_clock(15 * kMs);
    ASSERT_EQ(pcm_get_htimestamp(p, &avail, &ts), 0);
    EXPECT_EQ(avail, 480u);
    EXPECT_EQ(ts.tv_sec * 1000000000LL + ts.tv_nsec, kStartNs + 20 * kMs) << "time of that interrupt";
}

TEST_F(VirtualClockTest, TimestampsAreRealtimeUnlessMonotonicIsAsked) {
    pcm *p = open(1, PCM_IN, config(480, 4));
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    unsigned avail = 0;
    timespec ts{};
    ASSERT_EQ(pcm_get_htimestamp(p, &avail, &ts), 0);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    EXPECT_NEAR(static_cast<double>(ts.tv_sec), static_cast<double>(now.tv_sec), 2.0);
}

struct OverrunCase {
    const char *name;
    unsigned stop_threshold;
    int64_t stall_ms;  // after the first period read
    uint64_t xruns;
    uint64_t lost;
    uint32_t next_counter;  // counter of the first frame read after the stall
};

class CaptureOverrun : public VirtualClockTest, public ::testing::WithParamInterface<OverrunCase> {};

TEST_P(CaptureOverrun, CountedAndVisibleInTheCounter) {
    const OverrunCase &c = GetParam();
    ASSERT_TRUE(vc::set_source(vc::capture_pcm(1), count_source()));
    pcm_config cfg = config(480, 4);  // buffer 1920 frames = 40 ms
    cfg.stop_threshold = c.stop_threshold;
    pcm *p = open(1, PCM_IN, cfg);
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(pcm_read(p, buf.data(), sizeof(int16_t) * buf.size()), 0);
    EXPECT_EQ(count_at(buf, 0), 0u);
    EXPECT_EQ(count_at(buf, 479), 479u);

    vc::advance_clock(c.stall_ms * kMs);
    ASSERT_EQ(pcm_read(p, buf.data(), sizeof(int16_t) * buf.size()), 0);
    EXPECT_EQ(count_at(buf, 0), c.next_counter);
    for (size_t i = 1; i < 480; ++i) ASSERT_EQ(count_at(buf, i), c.next_counter + i) << i;
    vc::Counters k = vc::counters(vc::capture_pcm(1));
    EXPECT_EQ(k.xruns, c.xruns);
    EXPECT_EQ(k.frames_lost, c.lost);
    EXPECT_EQ(k.frames_transferred, 960u);
}

INSTANTIATE_TEST_SUITE_P(
        Stalls, CaptureOverrun,
        ::testing::Values(
                // Stalled for less than the ring: nothing lost.
                OverrunCase{"within_ring", 0, 25, 0, 0, 480},
                // 3 buffers' time with the library's default stop (10 buffers):
                // the ring keeps its newest buffer, the rest is lost.
                OverrunCase{"ring_full_default_stop", 0, 120, 0, 6240 - 480 - 1920, 6240 - 1920},
                // Stop at one buffer: an xrun; the restart reads what the PC plays now.
                OverrunCase{"stop_at_buffer", 1920, 120, 1, 0, 6240},
                // Past the default stop of 10 buffers: an xrun too.
                OverrunCase{"past_default_stop", 0, 500, 1, 0, 24480}),
        [](const auto &info) { return std::string(info.param.name); });

TEST_F(VirtualClockTest, CaptureNorestartReturnsEpipeOnceThenRestarts) {
    pcm_config cfg = config(480, 4);
    cfg.stop_threshold = 1920;
    pcm *p = open(1, PCM_IN | PCM_NORESTART, cfg);
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    vc::advance_clock(100 * kMs);
    EXPECT_EQ(pcm_wait(p, 0), -EPIPE);
    EXPECT_EQ(pcm_read(p, buf.data(), 480 * 4), -EPIPE);
    EXPECT_STREQ(pcm_get_error(p), "cannot read stream data: Broken pipe");
    EXPECT_EQ(pcm_wait(p, 0), -EPIPE) << "still in xrun until the next transfer";
    EXPECT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    EXPECT_EQ(vc::counters(vc::capture_pcm(1)).xruns, 1u);
}

TEST_F(VirtualClockTest, PlaybackStartsAtTheStartThreshold) {
    pcm *p = open(1, PCM_OUT | PCM_MONOTONIC, config(480, 4));  // default start: half = 960
    std::vector<int16_t> buf(480 * 2);
    unsigned avail = 0;
    timespec ts{};
    EXPECT_EQ(pcm_wait(p, 0), -EIO) << "not prepared before the first write";
    ASSERT_EQ(pcm_write(p, buf.data(), 480 * 4), 0);
    EXPECT_EQ(pcm_get_htimestamp(p, &avail, &ts), -1) << "480 queued: not running";
    EXPECT_EQ(pcm_wait(p, 0), 1) << "prepared, with room";
    vc::advance_clock(100 * kMs);
    EXPECT_EQ(pcm_get_htimestamp(p, &avail, &ts), -1) << "time alone does not start it";

    ASSERT_EQ(pcm_write(p, buf.data(), 480 * 4), 0);
    ASSERT_EQ(pcm_get_htimestamp(p, &avail, &ts), 0);
    EXPECT_EQ(avail, 1920u - 960u);
    const int64_t started = ts.tv_sec * 1000000000LL + ts.tv_nsec;
    EXPECT_EQ(started, kStartNs + 100 * kMs);
    vc::advance_clock(10 * kMs);
    ASSERT_EQ(pcm_get_htimestamp(p, &avail, &ts), 0);
    EXPECT_EQ(avail, 1920u - 480u);
    EXPECT_EQ(ts.tv_sec * 1000000000LL + ts.tv_nsec, started + 10 * kMs);
}

struct UnderrunCase {
    const char *name;
    unsigned flags;
    unsigned stop_threshold;
    int64_t xrun_after_ms;  // after the ring ran empty
};

class PlaybackUnderrun : public VirtualClockTest, public ::testing::WithParamInterface<UnderrunCase> {};

TEST_P(PlaybackUnderrun, RunsPastAnEmptyRingUntilStopThreshold) {
    const UnderrunCase &c = GetParam();
    pcm_config cfg = config(480, 4);
    cfg.stop_threshold = c.stop_threshold;
    pcm *p = open(1, PCM_OUT | PCM_MONOTONIC | c.flags, cfg);
    std::vector<int16_t> buf(960 * 2);
    ASSERT_EQ(pcm_write(p, buf.data(), 960 * 4), 0);  // starts: 960 queued = 20 ms
    vc::advance_clock(20 * kMs);                      // now empty
    unsigned avail = 0;
    timespec ts{};
    if (c.xrun_after_ms > 0) {
        ASSERT_EQ(pcm_get_htimestamp(p, &avail, &ts), 0);
        EXPECT_EQ(avail, 1920u);
        vc::advance_clock(c.xrun_after_ms * kMs - 10 * kMs);
        EXPECT_EQ(pcm_wait(p, 0), 1);
        ASSERT_EQ(pcm_get_htimestamp(p, &avail, &ts), 0);
        EXPECT_GT(avail, 1920u) << "free space beyond the ring once it ran empty";
        vc::advance_clock(10 * kMs);
    }
    EXPECT_EQ(pcm_wait(p, 0), -EPIPE);
    EXPECT_EQ(pcm_get_htimestamp(p, &avail, &ts), -1);
    EXPECT_EQ(vc::counters(vc::playback_pcm(1)).xruns, 1u);
    EXPECT_EQ(vc::counters(vc::playback_pcm(1)).underrun_frames,
              static_cast<uint64_t>(c.xrun_after_ms) * 48);

    if (c.flags & PCM_NORESTART) {
        EXPECT_EQ(pcm_write(p, buf.data(), 960 * 4), -EPIPE);
        EXPECT_EQ(vc::counters(vc::playback_pcm(1)).frames_transferred, 960u);
    }
    // The next write prepares and starts again, in the call.
    ASSERT_EQ(pcm_write(p, buf.data(), 960 * 4), 0);
    ASSERT_EQ(pcm_get_htimestamp(p, &avail, &ts), 0);
    EXPECT_EQ(avail, 960u);
    EXPECT_EQ(vc::counters(vc::playback_pcm(1)).xruns, 1u);
}

INSTANTIATE_TEST_SUITE_P(
        Thresholds, PlaybackUnderrun,
        ::testing::Values(UnderrunCase{"default_stop_is_one_buffer", 0, 0, 0},
                          UnderrunCase{"two_buffers", 0, 3840, 40},
                          UnderrunCase{"two_buffers_norestart", PCM_NORESTART, 3840, 40}),
        [](const auto &info) { return std::string(info.param.name); });

TEST_F(VirtualClockTest, WaitReportsReadinessAndTimesOut) {
    pcm *p = open(1, PCM_IN, config(480, 4));
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    const int64_t t = vc::clock_now_ns();
    EXPECT_EQ(pcm_wait(p, 3), 0) << "no period within 3 ms";
    EXPECT_EQ(vc::clock_now_ns(), t + 3 * kMs);
    EXPECT_EQ(pcm_wait(p, 100), 1);
    EXPECT_EQ(vc::clock_now_ns(), t + 10 * kMs) << "woken by the period interrupt";
}

class ClockOffset : public VirtualClockTest, public ::testing::WithParamInterface<double> {};

TEST_P(ClockOffset, ChangesTheLongRunRate) {
    const double ppm = GetParam();
    ASSERT_TRUE(vc::set_clock_offset_ppm(vc::capture_pcm(1), ppm));
    pcm *p = open(1, PCM_IN, config(480, 4));
    std::vector<int16_t> buf(4800 * 2);
    const int reads = 200;  // 960000 frames: 20 s of the far side's time
    for (int i = 0; i < reads; ++i) ASSERT_EQ(pcm_read(p, buf.data(), 4800 * 4), 0);
    const double frames = 4800.0 * reads;
    const double seconds = static_cast<double>(elapsed()) / 1e9;
    EXPECT_NEAR(frames / seconds, 48000.0 * (1 + ppm / 1e6), 0.05);
    std::vector<vc::Segment> segs = vc::segments(vc::capture_pcm(1));
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_DOUBLE_EQ(segs[0].ppm, ppm);
}

INSTANTIATE_TEST_SUITE_P(Ppm, ClockOffset, ::testing::Values(0.0, 200.0, -200.0, 1000.0));

}  // namespace
