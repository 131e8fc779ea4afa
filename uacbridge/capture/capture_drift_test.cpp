// The whole capture path against the PC's clock, on the stepped virtual
// clock: glass_pc starts its own source, the AudioRecord source, whose
// microphones give a 32-bit counting pattern at exactly 48 kHz; the PC takes
// frames from the gadget card at 48 kHz x (1 + ppm), and its driver keeps
// the shortfall count the daemon samples (1 s after the start, then every
// 10 s). Every thread blocks on the same clock and the test moves it only
// once all of them wait, so their real order holds. In the suite a minute at
// 200 ppm and 20 s at 2000 ppm; with UACBRIDGE_DRIFT_SOAK set (the soak
// label) an hour and ten minutes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <orvhost/audioclient.h>
#include <orvhost/hostclock.h>
#include <orvhost/vcard.h>

#include "../testing/capture_test_util.h"
#include "../testing/drift_test_util.h"
#include "capture.h"
#include "glass_pc.h"

namespace {

using namespace captest;
namespace vc = orvhost::vcard;
namespace audio = orvhost::audio;
namespace hostclock = orvhost::hostclock;

constexpr int64_t kStartNs = 1000000000;
constexpr int64_t kMs = 1000000;
constexpr double kRate = 48000.0;
const vc::PcmId kGadget = vc::playback_pcm(1);
// The most a frame can wait: the record's input period (240 frames) and the
// block it is read into, the writer's queue (half the gadget's ring and a
// period) and the period the PC is taking.
constexpr double kLatencyBoundMs = 5.0 + 10.0 + 20.0 + 10.0 + 10.0;

struct Figures {
    double ppm = 0;
    int seconds = 0;
    uint64_t data = 0, fills = 0, dropped = 0, backwards = 0;
    uint64_t underrun_frames = 0, xruns = 0, mic_overruns = 0;
    std::vector<double> latency_ms;
    double lat_min = 0, lat_median = 0, lat_max = 0;
    double clock_difference() const { return kRate * ppm / 1e6 * seconds; }
};

class CapturePathDriftTest : public CaptureTest, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        vc::reset();
        audio::Source mics;
        mics.kind = audio::Source::kCounting;
        audio::set_source(mics);
        hostclock::use_stepped(kStartNs);
    }
    void TearDown() override {
        // The threads end while the clock still moves for them.
        dev_->alive.store(false);
        dev_->running.store(false);
        dev_->recorder_running.store(false);
        dev_->notify_state();
        EXPECT_TRUE(drifttest::join_on_stepped_clock(&writer_));
        hostclock::use_real();
        CaptureTest::TearDown();
        vc::reset();
    }
    Figures record_for(double ppm, int seconds);

    Thread writer_;
};

Figures CapturePathDriftTest::record_for(double ppm, int seconds) {
    Figures fig;
    fig.ppm = ppm;
    fig.seconds = seconds;
    EXPECT_TRUE(vc::set_clock_offset_ppm(kGadget, ppm));
    EXPECT_TRUE(vc::set_record(kGadget, ""));
    EXPECT_TRUE(vc::set_record_memory(kGadget, 12 * 48000 * 4));
    EXPECT_TRUE(vc::set_shortfall_file(
            kGadget, "/sys/devices/platform/soc/7000000.ssusb/7000000.dwc3/gadget/sound/card1/data_insufficient"));
    writer_.start(glass_pc, dev_.get());  // starts the source
    dev_->stop_pending.store(false);
    dev_->running.store(true);
    dev_->notify_state();
    const int64_t t0 = hostclock::now_ns();

    drifttest::Heard heard;
    uint64_t frame = 0;  // frames the PC took so far
    uint32_t since_sample = kPeriod;
    auto analyse = [&] {
        const std::vector<uint8_t> bytes = vc::take_recorded(kGadget);
        const std::vector<vc::Segment> segs = vc::segments(kGadget);
        audio::Captured rec;
        const std::vector<int> ids = audio::record_ids();
        const bool have_origin = !ids.empty() && audio::recorded(ids.back(), &rec) && rec.origin_ns >= 0;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4, ++frame) {
            const uint32_t n = drifttest::counter_at(bytes, i);
            if (n == 0) {  // silence (and the microphones' frame 0, one frame)
                heard.silence();
                continue;
            }
            heard.value(n);
            if (++since_sample < kPeriod || !have_origin) continue;
            since_sample = 0;
            // When the PC took it minus when the microphones captured it.
            const double taken = drifttest::segment_time_ns(segs, frame);
            const double captured = static_cast<double>(rec.origin_ns) + n * 1e9 / kRate;
            if (taken >= 0) fig.latency_ms.push_back((taken - captured) / 1e6);
        }
        fig.data = heard.data;
        fig.fills = heard.fills;
        fig.dropped = heard.dropped;
        fig.backwards = heard.backwards;
    };
    for (int s = 1; s <= seconds; ++s) {
        if (!drifttest::run_clock_until(t0 + s * 1000 * kMs)) {
            ADD_FAILURE() << "a thread never came to rest at " << s << " s";
            break;
        }
        if (s == 1 || s % 10 == 1) counter_reader(SIGALRM);  // the daemon's sampling timer
        if (s % 10 == 0) analyse();
    }
    analyse();
    fig.underrun_frames = vc::counters(kGadget).underrun_frames;
    fig.xruns = vc::counters(kGadget).xruns;
    fig.mic_overruns = audio::counters().overrun_frames;
    const drifttest::LatencySummary lat = drifttest::summarise(fig.latency_ms);
    fig.lat_min = lat.min;
    fig.lat_median = lat.median;
    fig.lat_max = lat.max;
    printf("PC clock %+.0f ppm, %d s: clock difference %+.0f frames; %llu frames dropped, %llu frames of silence "
           "filled, %llu data frames; latency min %.2f ms, median %.2f ms, max %.2f ms; %llu underrun frames, "
           "%llu xruns, %llu frames lost at the microphones, %llu steps back\n",
           fig.ppm, fig.seconds, fig.clock_difference(), static_cast<unsigned long long>(fig.dropped),
           static_cast<unsigned long long>(fig.fills), static_cast<unsigned long long>(fig.data), fig.lat_min,
           fig.lat_median, fig.lat_max, static_cast<unsigned long long>(fig.underrun_frames),
           static_cast<unsigned long long>(fig.xruns), static_cast<unsigned long long>(fig.mic_overruns),
           static_cast<unsigned long long>(fig.backwards));
    return fig;
}

TEST_P(CapturePathDriftTest, PcHearsTheMicrophonesInOrderWithLossesAndFillsOfTheClockDifference) {
    const double ppm = GetParam();
    const Figures fig = record_for(ppm, drifttest::drift_seconds(ppm));
    ASSERT_FALSE(fig.latency_ms.empty()) << "nothing was heard";
    EXPECT_EQ(fig.backwards, 0u) << "a frame heard twice or out of order";
    EXPECT_EQ(fig.underrun_frames, 0u);
    EXPECT_EQ(fig.xruns, 0u);
    EXPECT_EQ(fig.mic_overruns, 0u);
    EXPECT_GE(fig.lat_min, 0.0);
    EXPECT_LE(fig.lat_max, kLatencyBoundMs);
    // The PC fast: what it took beyond the microphones is silence; slow: what
    // it did not take is dropped, to the block. The rest is what the queue
    // holds, which the latency's spread bounds.
    if (ppm > 0) {
        EXPECT_EQ(fig.dropped, 0u);
    } else {
        EXPECT_EQ(fig.fills, 0u);
    }
    const double net = static_cast<double>(fig.fills) - static_cast<double>(fig.dropped);
    const double held = (fig.lat_max - fig.lat_min) * kRate / 1000.0;
    EXPECT_NEAR(net, fig.clock_difference(), held + kPeriod)
            << "dropped " << fig.dropped << ", filled " << fig.fills << ", latency spread " << held << " frames";
}

INSTANTIATE_TEST_SUITE_P(PcClock, CapturePathDriftTest, ::testing::Values(+200.0, -200.0, +2000.0, -2000.0),
                         [](const ::testing::TestParamInfo<double> &i) { return drifttest::ppm_name(i.param); });

}  // namespace
