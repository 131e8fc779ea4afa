// glass_pc on a real thread against the virtual gadget card. The test plays
// the source: it fills the pool's blocks with a counting pattern and, on the
// virtual clock, decides when the PC's side of the ring moves on. What the PC
// recorded is checked by content, so every rule shows in where data, gaps
// and silence land.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <cutils/properties.h>
#include <orvhost/hostroot.h>
#include <orvhost/vcard.h>

#include "capture.h"
#include "../testing/capture_test_util.h"
#include "../testing/drift_test_util.h"
#include "glass_pc.h"

namespace {

using namespace captest;
namespace vc = orvhost::vcard;

constexpr int64_t kMs = 1000000;
const vc::PcmId kGadget = vc::playback_pcm(1);

class GlassPcTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        vc::reset();
        vc::use_virtual_clock(1000 * kMs);
        // The test is the source: glass_pc must not start one.
        dev_->worker_created.store(true);
        make_pool();
    }
    void TearDown() override {
        CaptureTest::TearDown();
        vc::use_real_clock();
        vc::reset();
    }
    void make_pool() {
        block_bytes_ = dev_->period_size * 4;
        dev_->request_buffer_list(static_cast<int>(block_bytes_), 4);
    }
    void start() {
        run(&writer_, glass_pc);
        ASSERT_TRUE(wait_log("Enter glass_pc_1 thread"));
    }
    // The PC starts recording; returns once the gadget PCM is open.
    void start_recording() {
        dev_->stop_pending.store(false);
        dev_->running.store(true);
        dev_->notify_state();
        ASSERT_TRUE(eventually([&] { return dev_->pcm.load() != nullptr; }));
    }
    // As the release thread does.
    void stop_recording() {
        dev_->stop_pending.store(true);
        dev_->running.store(false);
        dev_->recorder_running.store(false);
        dev_->notify_state();
    }
    // One block of the counting pattern into avail_list; waits until glass_pc
    // has written or dropped it (it is back in free_list).
    // `together` blocks at once: a late source catching up.
    bool feed(int together = 1) {
        for (int b = 0; b < together; ++b) {
            uac_buffer_ptr buf = dev_->free_buffer_get();
            if (!buf) return false;
            auto *s = reinterpret_cast<uint16_t *>(buf->data);
            for (uint32_t i = 0; i < dev_->period_size; ++i, ++next_) {
                s[2 * i] = static_cast<uint16_t>(next_);
                s[2 * i + 1] = static_cast<uint16_t>(next_ >> 16);
            }
            buf->size = static_cast<int32_t>(block_bytes_);
            std::lock_guard<std::mutex> lock(dev_->buffer_mutex);
            dev_->avail_list.push_back(std::move(buf));
            dev_->sync_counts_l();
        }
        dev_->buffer_cond.notify_all();
        // glass_pc notifies buffer_cond when it gives the block back.
        auto end = std::chrono::steady_clock::now() + 3s;
        while (dev_->free_count() != 4) {
            if (std::chrono::steady_clock::now() > end) return false;
            dev_->wait_buffer_cond(1ms);
        }
        return true;
    }
    void feed_n(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(feed()) << "block " << i << " was not taken";
    }
    // Moves the PC's clock on by whole periods of 10 ms.
    void advance_ms(int64_t ms) { vc::advance_clock(ms * kMs); }
    // What the PC recorded so far. The far side moves on when the PCM is
    // called: a timestamp call brings it up to now first.
    Counting recorded() {
        {
            std::lock_guard<std::mutex> lock(dev_->pcm_mutex);
            if (struct pcm *p = dev_->pcm.load()) {
                unsigned int avail;
                struct timespec ts;
                pcm_get_htimestamp(p, &avail, &ts);
            }
        }
        std::vector<uint8_t> bytes = vc::recorded(kGadget);
        Counting c;
        c.add(bytes.data(), bytes.size());
        return c;
    }

    Thread writer_;
    uint32_t block_bytes_ = 0;
    uint32_t next_ = 1000;  // counter of the next frame fed
};

// With the product's 10 s idle wait: each recording's start, however it
// falls against the writer's test of `running`, opens the PCM at once.
TEST_F(GlassPcTest, EveryStartIsServedAtOnceWhateverTheIdleWait) {
    uac_set_delay(UacDelay::kIdleWait, 10s);
    start();
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(300 * i));
        const auto t0 = std::chrono::steady_clock::now();
        start_recording();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "start " << i;
        stop_recording();
        ASSERT_TRUE(eventually([&] { return dev_->pcm.load() == nullptr; })) << "stop " << i;
    }
}

TEST_F(GlassPcTest, PrefillGoesStraightToThePcmEvenDuringAnUpdate) {
    start();
    ota_mode.store(true);
    start_recording();
    // 960 frames = 3840 bytes = two blocks prime the PCM and start it.
    feed_n(2);
    EXPECT_EQ(vc::counters(kGadget).frames_transferred, 960u);
    advance_ms(10);
    feed_n(2);  // the first is written, zeroed; the second dropped (960 free)
    advance_ms(20);  // played to the last written frame
    Counting c = recorded();
    // The two priming blocks keep their audio; the steady block after them
    // is zeroed for the update.
    EXPECT_EQ(c.first, 1000);
    EXPECT_EQ(c.last, 1000 + 959) << c.describe();
    EXPECT_EQ(c.gaps, 0u) << c.describe();
    EXPECT_EQ(c.silence, 480u);
    ota_mode.store(false);
}

TEST_F(GlassPcTest, DropsABlockWhileHalfTheRingOrLessIsFree) {
    start();
    start_recording();
    feed_n(2);  // 960 frames queued, 960 free: at the threshold
    feed_n(1);  // dropped
    advance_ms(10);  // the PC took a period: 1440 free
    feed_n(1);  // written
    feed_n(1);  // 960 free again: dropped
    advance_ms(10);
    feed_n(1);  // written
    advance_ms(20);  // played to the last written frame
    Counting c = recorded();
    EXPECT_EQ(c.first, 1000);
    EXPECT_EQ(c.gaps, 2u) << c.describe();
    EXPECT_EQ(c.missing, 2u * 480) << c.describe();
    EXPECT_EQ(dev_->counters.current(Stream_Count::kDroppedBlocks), 2u);
    EXPECT_EQ(dev_->counters.current(Stream_Count::kDroppedFrames), c.missing);
    EXPECT_EQ(dev_->counters.current(Stream_Count::kGadgetFrames), 4u * 480);
    EXPECT_EQ(dev_->counters.current(Stream_Count::kMinFree), 960u);
    EXPECT_EQ(c.faults.size(), 2u);
    if (c.faults.size() == 2) {
        EXPECT_EQ(c.faults[0], "frame 960: 1959 -> 2440");
        EXPECT_EQ(c.faults[1], "frame 1440: 2919 -> 3400");
    }
    EXPECT_EQ(c.backwards, 0u);
}

// Free frames and the fill cap meet as frames against bytes, as the gadget
// has always been fed: min(free frames, 8 x period) bytes of silence.
TEST_F(GlassPcTest, SilenceFillFollowsTheGlitchCounter) {
    struct Case {
        const char *name;
        uint32_t period, count;
        int32_t glitch;
        int64_t advance_ms;      // how long the PC runs on before the next block
        int fill_bytes;          // 0: no fill
    };
    // The PC runs on no further than the queued periods, so no block would
    // land behind the hardware pointer.
    for (const Case &k : {Case{"counter at 2 leaves the stream alone", 480, 4, 2, 10, 0},
                          Case{"1920 frames free, 1920 bytes", 480, 4, 3, 20, 1920},
                          Case{"capped at 8 periods", 192, 8, 7, 20, 1536}}) {
        SCOPED_TRACE(k.name);
        vc::reset();
        vc::use_virtual_clock(1000 * kMs);
        orvhost::logcapture::begin();
        dev_ = std::make_unique<Audio_Device>();
        dev_->card = 1;
        dev_->channels = 2;
        dev_->rate = 48000;
        dev_->bits = 16;
        dev_->period_size = k.period;
        dev_->period_count = k.count;
        dev_->worker_created.store(true);
        make_pool();
        next_ = 1000;
        Thread t;
        run(&t, glass_pc);
        start_recording();
        const int prefill_blocks = static_cast<int>(k.count / 2);
        feed_n(prefill_blocks);
        advance_ms(k.advance_ms);
        glitch_counter.store(k.glitch);
        feed_n(1);
        const size_t fills = orvhost::logcapture::count(
                kTag, "dynamic_pcm_compensate: Buffer insufficient, fill up " +
                              std::to_string(k.fill_bytes) + " bytes slience data");
        EXPECT_EQ(fills, k.fill_bytes != 0 ? 1u : 0u);
        EXPECT_EQ(orvhost::logcapture::count(kTag, "Buffer insufficient"), fills);
        EXPECT_EQ(glitch_counter.load(), k.fill_bytes != 0 ? 0 : k.glitch);
        if (k.fill_bytes != 0) {
            // The threshold is 0 now: a block right behind is written, not dropped.
            feed_n(1);
            advance_ms(100);
            Counting c = recorded();
            EXPECT_EQ(c.gaps, 0u) << c.describe();
            EXPECT_EQ(c.last, static_cast<int64_t>(next_) - 1) << c.describe();
        }
        stop_all();
    }
}

TEST_F(GlassPcTest, SilenceFillLandsBetweenTheBlocks) {
    start();
    start_recording();
    feed_n(2);
    advance_ms(20);  // everything played: 1920 frames free, nothing queued
    glitch_counter.store(4);
    feed_n(1);
    advance_ms(100);
    Counting c = recorded();
    // 1920 bytes = 480 frames of silence, then the block, with nothing lost.
    EXPECT_EQ(c.gaps, 0u) << c.describe();
    EXPECT_EQ(c.last, 1000 + 3 * 480 - 1);
    EXPECT_EQ(c.silence_runs, 2u) << c.describe();  // the fill, and the end of the stream
    std::vector<uint8_t> bytes = vc::recorded(kGadget);
    ASSERT_GE(bytes.size(), (960u + 480u + 480u) * 4);
    for (size_t f = 960; f < 960 + 480; ++f) {
        ASSERT_EQ(bytes[4 * f] | bytes[4 * f + 1] | bytes[4 * f + 2] | bytes[4 * f + 3], 0)
                << "frame " << f;
    }
}

// The PC ran past all that was queued (its clock is fast, or the source was
// late): the next block must not land behind the hardware pointer, where the
// PC would hear it a ring later after newer audio. Silence brings the queue
// to one period first, and the PC hears the block next, in order.
TEST_F(GlassPcTest, ABlockIsNeverWrittenBehindTheHardwarePointer) {
    start();
    start_recording();
    feed_n(2);
    advance_ms(30);  // 480 frames past the written audio
    feed_n(1);       // 480 behind + 480 ahead of the pointer, then the block
    EXPECT_EQ(count_log("glass_pc: Buffer insufficient, fill up 3840 bytes slience data"), 1u);
    advance_ms(10);
    feed_n(1);  // 480 queued: no fill
    EXPECT_EQ(count_log("Buffer insufficient"), 1u);
    advance_ms(20);
    Counting c = recorded();
    EXPECT_EQ(c.first, 1000);
    EXPECT_EQ(c.last, 1000 + 4 * 480 - 1) << c.describe();
    EXPECT_EQ(c.backwards, 0u) << c.describe();
    EXPECT_EQ(c.gaps, 0u) << c.describe();
    EXPECT_EQ(c.silence, 960u) << c.describe();  // 480 run dry, 480 of the fill
    EXPECT_EQ(vc::counters(kGadget).underrun_frames, 480u);
}

// A late source that comes with two blocks at once: the first only has to
// reach the pointer, the second is its margin; both are written, no silence.
TEST_F(GlassPcTest, TwoLateBlocksAreBothWrittenWithoutSilence) {
    start();
    start_recording();
    feed_n(2);
    advance_ms(20);  // the queue ran out at the period boundary
    ASSERT_TRUE(feed(2));
    advance_ms(20);
    Counting c = recorded();
    EXPECT_EQ(c.last, 1000 + 4 * 480 - 1) << c.describe();
    EXPECT_EQ(c.gaps, 0u) << c.describe();
    EXPECT_EQ(c.silence, 0u) << c.describe();
    EXPECT_EQ(count_log("Buffer insufficient"), 0u);
}

TEST_F(GlassPcTest, UnderrunReopensWithAFreshPrefill) {
    start();
    start_recording();
    feed_n(2);
    advance_ms(10);
    feed_n(1);
    advance_ms(30);  // the PC plays all that was queued; closing drops what is not
    vc::xrun(kGadget);
    ota_mode.store(true);  // steady blocks become silence, priming blocks do not
    feed_n(1);  // the underrun block: returned unwritten
    ASSERT_TRUE(wait_log("glass_pc XRUN and reopen pcm"));
    ASSERT_TRUE(eventually([&] { return vc::counters(kGadget).opens == 2; }));
    ASSERT_TRUE(eventually([&] { return dev_->pcm.load() != nullptr; }));
    feed_n(2);  // the fresh prefill
    advance_ms(10);
    feed_n(1);  // steady: zeroed
    advance_ms(100);
    ota_mode.store(false);
    Counting c = recorded();
    // Blocks 0-2, then (lost: block 3) blocks 4-5 of the new prefill.
    EXPECT_EQ(c.gaps, 1u) << c.describe();
    EXPECT_EQ(c.missing, 480u) << c.describe();
    EXPECT_EQ(c.last, 1000 + 6 * 480 - 1) << c.describe();
    EXPECT_EQ(orvhost::logcapture::count("UAC_DEVICE.recorder", "glass_pc: pcm_close"), 1u);
    EXPECT_EQ(dev_->counters.current(Stream_Count::kGadgetXruns), 1u);
    EXPECT_EQ(dev_->counters.current(Stream_Count::kGadgetReopens), 1u);
    EXPECT_EQ(dev_->counters.current(Stream_Count::kZeroedFrames), 480u);
    EXPECT_EQ(dev_->counters.current(Stream_Count::kFlushedFrames), c.missing);  // the underrun block
}

TEST_F(GlassPcTest, WriteErrorReopensOnceAndGoesOnWithoutPrefill) {
    start();
    start_recording();
    feed_n(2);
    advance_ms(20);  // played out: the reopen drops nothing queued
    vc::fail_transfers(kGadget, 1, EIO);
    feed_n(1);  // fails: lost to the PC
    ASSERT_TRUE(wait_log("glass_pc_1: continue write pcm_out"));
    EXPECT_EQ(count_log("glass_pc_1: Unable to write pcm_out("), 1u);
    EXPECT_EQ(vc::counters(kGadget).opens, 2u);
    ota_mode.store(true);  // the next blocks are steady ones: zeroed
    feed_n(2);
    ota_mode.store(false);
    advance_ms(10);
    feed_n(1);
    advance_ms(10);
    feed_n(1);
    advance_ms(100);
    Counting c = recorded();
    EXPECT_EQ(c.first, 1000);
    EXPECT_EQ(c.gaps, 1u) << c.describe();
    // Missing: the failed block and the two zeroed ones.
    EXPECT_EQ(c.missing, 3u * 480) << c.describe();
    EXPECT_EQ(c.last, 1000 + 7 * 480 - 1) << c.describe();
    EXPECT_EQ(dev_->counters.current(Stream_Count::kGadgetErrors), 1u);
    EXPECT_EQ(dev_->counters.current(Stream_Count::kGadgetReopens), 1u);
    EXPECT_EQ(dev_->counters.current(Stream_Count::kFlushedFrames) +
                      dev_->counters.current(Stream_Count::kZeroedFrames),
              c.missing);
}

TEST_F(GlassPcTest, FailedReopenClosesAndOpensAfresh) {
    start();
    start_recording();
    feed_n(2);
    advance_ms(20);
    vc::fail_transfers(kGadget, 1, EIO);
    vc::fail_opens(kGadget, 3, EBUSY);
    feed_n(1);
    ASSERT_TRUE(wait_log("glass_pc_1: count over, exit thread"));
    // Still recording: validated and opened again, primed again.
    ASSERT_TRUE(eventually([&] { return vc::counters(kGadget).opens == 5; }));
    ASSERT_TRUE(eventually([&] { return dev_->pcm.load() != nullptr; }));
    ota_mode.store(true);
    feed_n(2);  // prefill: kept
    ota_mode.store(false);
    advance_ms(100);
    Counting c = recorded();
    EXPECT_EQ(c.last, 1000 + 5 * 480 - 1) << c.describe();
    EXPECT_EQ(c.missing, 480u) << c.describe();
    EXPECT_EQ(count_log("glass_pc_1: continue write pcm_out"), 0u);
}

TEST_F(GlassPcTest, StopClosesAndTheNextRecordingReopens) {
    start();
    start_recording();
    feed_n(3);
    EXPECT_TRUE(dev_->recorder_running.load());
    stop_recording();
    ASSERT_TRUE(eventually([&] { return dev_->pcm.load() == nullptr; }));
    // One line for the stream, after the close's: two blocks primed, the
    // third dropped (half the ring queued).
    ASSERT_TRUE(wait_log("stream counters capture #1 ended: gadget_frames=960 "));
    EXPECT_EQ(count_log("dropped_blocks=1 dropped_frames=480 "), 1u);
    EXPECT_EQ(count_log("glass_pc: pcm_close"), 1u);
    EXPECT_EQ(vc::counters(kGadget).handles_open, 0);
    start_recording();
    feed_n(2);
    EXPECT_EQ(vc::counters(kGadget).opens, 2u);
    EXPECT_TRUE(dev_->recorder_running.load());
}

TEST_F(GlassPcTest, AliveClearedWhileIdleEndsInOrder) {
    start();
    dev_->alive.store(false);
    ASSERT_TRUE(writer_.join(2s));
    threads_.clear();
    EXPECT_EQ(count_log("glass_pc_1: normal exit!"), 1u);
    EXPECT_EQ(count_log("glass_pc_1: exite finish!"), 1u);
    EXPECT_TRUE(dev_->exited.load());
}

TEST_F(GlassPcTest, AliveClearedWhileStreamingWaitsForTheStop) {
    start();
    start_recording();
    feed_n(2);
    dev_->alive.store(false);
    dev_->notify_state();
    advance_ms(10);
    feed_n(1);
    EXPECT_FALSE(dev_->exited.load());
    stop_recording();
    ASSERT_TRUE(writer_.join(2s));
    threads_.clear();
    EXPECT_EQ(count_log("glass_pc: pcm_close"), 1u);
    EXPECT_EQ(count_log("glass_pc_1: normal exit!"), 1u);
    EXPECT_EQ(vc::counters(kGadget).handles_open, 0);
}

// A failed validation or open ends the writer at once, with `exited` set as
// its last act so control can start a new one at the next recording.
TEST_F(GlassPcTest, FailedValidationOrOpenEndsTheWriterEarly) {
    struct Case {
        const char *name;
        void (*arm)();
        const char *line;
    };
    for (const Case &k :
         {Case{"rate out of range", [] { vc::set_range(kGadget, PCM_PARAM_RATE, 8000, 44100); },
               "glass_pc_1: exit!"},
          Case{"open fails 3 times", [] { vc::fail_opens(kGadget, 3, ENODEV); },
               "glass_pc_1: PCM open failed, exit!"}}) {
        SCOPED_TRACE(k.name);
        vc::reset();
        orvhost::logcapture::begin();
        k.arm();
        dev_->exited.store(false);
        Thread t;
        t.start(glass_pc, dev_.get());
        dev_->running.store(true);
        dev_->notify_state();
        ASSERT_TRUE(t.join(3s));
        EXPECT_EQ(count_log(k.line), 1u);
        EXPECT_EQ(count_log("glass_pc_1: exite finish!"), 1u);
        EXPECT_EQ(count_log("normal exit!"), 0u);
        EXPECT_TRUE(dev_->exited.load());
        EXPECT_EQ(dev_->pcm.load(), nullptr);
        EXPECT_EQ(vc::counters(kGadget).handles_open, 0);
        dev_->running.store(false);
    }
}

TEST_F(GlassPcTest, DumpKeepsTheSteadyBlocks) {
    ASSERT_EQ(property_set("persist.uac.dump", "true"), 0);
    start();
    start_recording();
    feed_n(2);  // priming blocks are not dumped
    advance_ms(10);
    feed_n(1);
    advance_ms(10);
    feed_n(1);
    ASSERT_EQ(property_set("persist.uac.dump", "false"), 0);
    advance_ms(10);
    feed_n(1);  // written, no longer dumped
    std::string dump = read_file(root_("/data/uac_device_recorder.pcm"));
    Counting c;
    c.add(reinterpret_cast<const uint8_t *>(dump.data()), dump.size());
    EXPECT_EQ(dump.size(), 2u * 1920);
    EXPECT_EQ(c.first, 1000 + 960);
    EXPECT_EQ(c.last, 1000 + 960 + 960 - 1) << c.describe();
    struct stat st;
    ASSERT_EQ(stat(root_("/data/uac_device_recorder.pcm").c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
}

TEST_F(GlassPcTest, DumpThatCannotBeOpenedIsLoggedAndStreamingGoesOn) {
    ASSERT_EQ(mkdir(root_("/data/uac_device_recorder.pcm").c_str(), 0755), 0);
    ASSERT_EQ(property_set("persist.uac.dump", "1"), 0);
    start();
    start_recording();
    feed_n(2);
    advance_ms(10);
    feed_n(1);
    advance_ms(10);
    feed_n(1);
    EXPECT_EQ(count_log("Fail to open /data/uac_device_recorder.pcm"), 2u);
    advance_ms(100);
    EXPECT_EQ(recorded().last, 1000 + 4 * 480 - 1);
}

// The PC's clock against the device's on the virtual clock: the device
// produces a block every 10 ms, the PC takes frames at 48 kHz x (1 + ppm).
// The gadget's far side keeps the driver's shortfall count in its sysfs
// file, sampled 1 s after the start and then every 10 s. What the PC heard
// is read in pieces, so an hour needs little memory. In the suite a minute
// at 200 ppm and 20 s at 2000 ppm; with UACBRIDGE_DRIFT_SOAK set (the soak
// label) an hour and ten minutes.
struct DriftFigures {
    double ppm = 0;
    int seconds = 0;
    uint64_t data_frames = 0, silence_frames = 0, dropped_frames = 0, backwards = 0;
    uint64_t underrun_frames = 0, xruns = 0;
    std::vector<double> latency_ms;  // one per block of data heard
    double lat_min = 0, lat_median = 0, lat_max = 0;
    // What the PC took beyond what the device gave, in frames (negative: less).
    double clock_difference() const { return 48000.0 * ppm / 1e6 * seconds; }
};

class GlassPcDriftTest : public GlassPcTest, public ::testing::WithParamInterface<double> {
protected:
    DriftFigures record_for(double ppm, int seconds) {
        DriftFigures fig;
        fig.ppm = ppm;
        fig.seconds = seconds;
        const std::string glitch_file =
                "/sys/devices/platform/soc/7000000.ssusb/7000000.dwc3/gadget/sound/card1/data_insufficient";
        EXPECT_TRUE(vc::set_clock_offset_ppm(kGadget, ppm));
        EXPECT_TRUE(vc::set_record(kGadget, ""));
        EXPECT_TRUE(vc::set_record_memory(kGadget, 12 * 48000 * 4));
        EXPECT_TRUE(vc::set_shortfall_file(kGadget, glitch_file));
        const int64_t t0 = vc::clock_now_ns();
        const uint32_t first = next_;
        start();
        start_recording();
        uint64_t frame = 0;  // frames the PC heard so far
        drifttest::Heard heard;
        uint32_t since_sample = kPeriod;
        auto analyse = [&] {
            recorded();  // brings the far side up to now
            const std::vector<uint8_t> bytes = vc::take_recorded(kGadget);
            const std::vector<vc::Segment> segs = vc::segments(kGadget);
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4, ++frame) {
                const uint32_t n = drifttest::counter_at(bytes, i);
                if (n < first) {  // silence: the pattern starts at `first`
                    heard.silence();
                    continue;
                }
                heard.value(n);
                if (++since_sample < kPeriod || segs.empty()) continue;
                since_sample = 0;
                // When the PC took it minus when the device captured it.
                const double played = drifttest::segment_time_ns(segs, frame);
                const double captured = static_cast<double>(t0) + (n - first) * 1e9 / 48000.0;
                fig.latency_ms.push_back((played - captured) / 1e6);
            }
            fig.data_frames = heard.data;
            fig.silence_frames = heard.fills;
            fig.dropped_frames = heard.dropped;
            fig.backwards = heard.backwards;
        };
        const int blocks = seconds * 100;
        for (int k = 1; k <= blocks; ++k) {
            advance_ms(10);  // block k - 1 is complete
            if (!feed()) {
                ADD_FAILURE() << "block " << k << " was not taken";
                break;
            }
            if (k == 100 || (k > 100 && (k - 100) % 1000 == 0)) counter_reader(SIGALRM);
            if (k % 1000 == 0) analyse();
        }
        analyse();
        stop_recording();
        fig.underrun_frames = vc::counters(kGadget).underrun_frames;
        fig.xruns = vc::counters(kGadget).xruns;
        const drifttest::LatencySummary lat = drifttest::summarise(fig.latency_ms);
        fig.lat_min = lat.min;
        fig.lat_median = lat.median;
        fig.lat_max = lat.max;
        printf("PC clock %+.0f ppm, %d s: clock difference %+.0f frames; %llu frames dropped, %llu frames "
               "of silence filled, %llu data frames; latency min %.2f ms, median %.2f ms, max %.2f ms; "
               "%llu underrun frames, %llu xruns, %llu steps back\n",
               fig.ppm, fig.seconds, fig.clock_difference(), static_cast<unsigned long long>(fig.dropped_frames),
               static_cast<unsigned long long>(fig.silence_frames),
               static_cast<unsigned long long>(fig.data_frames), fig.lat_min, fig.lat_median, fig.lat_max,
               static_cast<unsigned long long>(fig.underrun_frames), static_cast<unsigned long long>(fig.xruns),
               static_cast<unsigned long long>(fig.backwards));
        return fig;
    }
};

TEST_P(GlassPcDriftTest, PcHearsEveryFrameInOrderWithLossesAndFillsOfTheClockDifference) {
    const double ppm = GetParam();
    const DriftFigures fig = record_for(ppm, drifttest::drift_seconds(ppm));
    EXPECT_EQ(fig.backwards, 0u) << "a frame heard twice or out of order";
    EXPECT_EQ(fig.underrun_frames, 0u);
    EXPECT_EQ(fig.xruns, 0u);
    // A block waits at most half the ring plus a period, and its own 10 ms.
    EXPECT_GE(fig.lat_min, 0.0);
    EXPECT_LE(fig.lat_max, 20.0 + 10.0 + 10.0 + 1.0);
    // The PC fast: what it took beyond the device's audio is silence; slow:
    // what it did not take is dropped. Either equals the clock difference
    // to the block.
    const double diff = std::abs(fig.clock_difference());
    const double lost = static_cast<double>(ppm > 0 ? fig.silence_frames : fig.dropped_frames);
    EXPECT_NEAR(lost, diff, kPeriod);
    EXPECT_EQ(ppm > 0 ? fig.dropped_frames : fig.silence_frames, 0u);
    // Nothing else went missing: at most the queue was not played yet at the end.
    const uint64_t produced = static_cast<uint64_t>(fig.seconds) * 48000;
    EXPECT_LE(fig.data_frames + fig.dropped_frames, produced);
    EXPECT_GE(fig.data_frames + fig.dropped_frames + 3 * kPeriod, produced);
}

INSTANTIATE_TEST_SUITE_P(PcClock, GlassPcDriftTest, ::testing::Values(+200.0, -200.0, +2000.0, -2000.0),
                         [](const ::testing::TestParamInfo<double> &i) { return drifttest::ppm_name(i.param); });

}  // namespace
