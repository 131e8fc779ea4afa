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

#include <cutils/properties.h>
#include <orvhost/hostroot.h>
#include <orvhost/vcard.h>

#include "capture.h"
#include "capture_test_util.h"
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
    bool feed() {
        uac_buffer_ptr buf = dev_->free_buffer_get();
        if (!buf) return false;
        auto *s = reinterpret_cast<uint16_t *>(buf->data);
        for (uint32_t i = 0; i < dev_->period_size; ++i, ++next_) {
            s[2 * i] = static_cast<uint16_t>(next_);
            s[2 * i + 1] = static_cast<uint16_t>(next_ >> 16);
        }
        buf->size = static_cast<int32_t>(block_bytes_);
        dev_->push_avail(std::move(buf));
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
    feed_n(2);
    advance_ms(40);
    Counting c = recorded();
    // The two priming blocks keep their audio; the steady blocks after them
    // are zeroed for the update.
    EXPECT_EQ(c.first, 1000);
    EXPECT_EQ(c.last, 1000 + 959) << c.describe();
    EXPECT_EQ(c.gaps, 0u) << c.describe();
    EXPECT_GE(c.silence, 960u);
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
    advance_ms(40);
    Counting c = recorded();
    EXPECT_EQ(c.first, 1000);
    EXPECT_EQ(c.gaps, 2u) << c.describe();
    EXPECT_EQ(c.missing, 2u * 480) << c.describe();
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
    for (const Case &k : {Case{"counter at 2 leaves the stream alone", 480, 4, 2, 20, 0},
                          Case{"1920 frames free, 1920 bytes", 480, 4, 3, 20, 1920},
                          Case{"capped at 8 periods", 192, 8, 7, 24, 1536}}) {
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

// The PC's clock against the device's, for a minute of recording on the
// virtual clock: the device produces a block every 10 ms, the PC takes frames
// at 48 kHz x (1 + ppm). The queue control must keep the latency bounded; the
// drops (PC slow) and silence fills (PC fast, once the gadget reports
// shortfalls) are counted. The test also plays the gadget driver's shortfall
// counter: the periods the PC found the ring short, sampled 1 s after the
// start and then every 10 s.
struct DriftFigures {
    double ppm = 0;
    double seconds = 0;
    double latency_min_ms = 0, latency_max_ms = 0, latency_mean_ms = 0, latency_end_ms = 0;
    uint64_t drops = 0, fills = 0, underrun_frames = 0, xruns = 0, data_frames = 0, backwards = 0;
};

class GlassPcDriftTest : public GlassPcTest {
protected:
    DriftFigures record_for(double ppm, int seconds) {
        DriftFigures fig;
        fig.ppm = ppm;
        fig.seconds = seconds;
        EXPECT_TRUE(vc::set_clock_offset_ppm(kGadget, ppm));
        EXPECT_TRUE(vc::set_record_memory(kGadget, static_cast<size_t>(seconds + 1) * 48000 * 4));
        const std::string glitch_file =
                "/sys/devices/platform/soc/7000000.ssusb/7000000.dwc3/gadget/sound/card1/data_insufficient";
        const int64_t t0 = vc::clock_now_ns();
        const uint32_t first = next_;
        start();
        start_recording();
        uint64_t sampled_underrun = 0;
        const int blocks = seconds * 100;
        for (int k = 0; k < blocks; ++k) {
            advance_ms(10);  // block k is complete
            if (!feed()) {
                ADD_FAILURE() << "block " << k << " was not taken";
                break;
            }
            if (k + 1 == 100 || (k + 1 > 100 && (k + 1 - 100) % 1000 == 0)) {
                const uint64_t under = vc::counters(kGadget).underrun_frames;
                orvhost::write_device_file(glitch_file,
                                           std::to_string((under - sampled_underrun) / kPeriod) + "\n");
                sampled_underrun = under;
                counter_reader(SIGALRM);
            }
        }
        recorded();  // brings the far side up to now
        const std::vector<uint8_t> bytes = vc::recorded(kGadget);
        const std::vector<vc::Segment> segs = vc::segments(kGadget);
        EXPECT_FALSE(segs.empty());
        // Latency of every data frame: when the PC took it minus when the
        // device captured it.
        double sum = 0;
        fig.latency_min_ms = 1e9;
        size_t seg = 0;
        int64_t last_counter = -1;
        for (size_t f = 0; f < bytes.size() / 4; ++f) {
            uint16_t l, r;
            memcpy(&l, &bytes[4 * f], 2);
            memcpy(&r, &bytes[4 * f + 2], 2);
            const uint32_t n = static_cast<uint32_t>(l) | static_cast<uint32_t>(r) << 16;
            if (n < first) continue;  // silence
            while (seg + 1 < segs.size() && segs[seg + 1].first_frame <= f) ++seg;
            const vc::Segment &s = segs[seg];
            const double played = static_cast<double>(s.start_ns) +
                                  static_cast<double>(f - s.first_frame) * 1e9 /
                                          (s.rate * (1.0 + s.ppm / 1e6));
            const double captured = static_cast<double>(t0) + (n - first) * 1e9 / 48000.0;
            const double ms = (played - captured) / 1e6;
            sum += ms;
            fig.latency_min_ms = std::min(fig.latency_min_ms, ms);
            fig.latency_max_ms = std::max(fig.latency_max_ms, ms);
            fig.latency_end_ms = ms;
            if (last_counter >= 0 && n > last_counter + 1) fig.drops += (n - last_counter - 1) / kPeriod;
            if (last_counter >= 0 && n <= last_counter) ++fig.backwards;
            last_counter = n;
            ++fig.data_frames;
        }
        fig.latency_mean_ms = fig.data_frames != 0 ? sum / static_cast<double>(fig.data_frames) : 0;
        fig.fills = count_log("Buffer insufficient");
        fig.underrun_frames = vc::counters(kGadget).underrun_frames;
        fig.xruns = vc::counters(kGadget).xruns;
        printf("PC clock %+.0f ppm, %.0f s: latency min %.2f ms, mean %.2f ms, max %.2f ms, at the end "
               "%.2f ms; %llu blocks dropped, %llu silence fills, %llu underrun frames, %llu xruns, "
               "%llu frames out of order\n",
               fig.ppm, fig.seconds, fig.latency_min_ms, fig.latency_mean_ms, fig.latency_max_ms,
               fig.latency_end_ms, static_cast<unsigned long long>(fig.drops),
               static_cast<unsigned long long>(fig.fills),
               static_cast<unsigned long long>(fig.underrun_frames),
               static_cast<unsigned long long>(fig.xruns),
               static_cast<unsigned long long>(fig.backwards));
        return fig;
    }
};

// Seconds of simulated recording; UACBRIDGE_DRIFT_SECONDS runs longer.
int drift_seconds() {
    const char *env = getenv("UACBRIDGE_DRIFT_SECONDS");
    return env != nullptr && atoi(env) > 0 ? atoi(env) : 60;
}

TEST_F(GlassPcDriftTest, PcClockFastKeepsLatencyBounded) {
    DriftFigures fig = record_for(+200, drift_seconds());
    // The queue never holds more than half the ring plus a period; a frame
    // waits at most that plus its own block's 10 ms.
    EXPECT_LE(fig.latency_max_ms, 20.0 + 10.0 + 10.0 + 1.0);
    EXPECT_GE(fig.latency_min_ms, 0.0);
    EXPECT_EQ(fig.xruns, 0u);
    EXPECT_EQ(fig.backwards, 0u);
    EXPECT_GE(fig.data_frames, static_cast<uint64_t>(fig.seconds * 48000 * 0.99));
}

TEST_F(GlassPcDriftTest, PcClockSlowDropsToKeepLatencyBounded) {
    DriftFigures fig = record_for(-200, drift_seconds());
    EXPECT_LE(fig.latency_max_ms, 20.0 + 10.0 + 10.0 + 1.0);
    EXPECT_EQ(fig.fills, 0u);
    EXPECT_EQ(fig.xruns, 0u);
    EXPECT_EQ(fig.backwards, 0u);
    // 9.6 frames a second pile up: about one 480-frame block a minute must go.
    EXPECT_LE(fig.drops, static_cast<uint64_t>(fig.seconds * 9.6 / 480) + 2);
}

}  // namespace
