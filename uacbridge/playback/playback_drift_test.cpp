// The playback path against the PC's clock, on the stepped virtual clock:
// pc_glass reads the gadget card, whose far side (the PC) plays a 32-bit
// counting pattern at 48 kHz x (1 + ppm); the AudioTrack sink plays it on a
// track that the host audio client drains at exactly 48 kHz. Every thread
// blocks on the same clock, and the test moves it to the next deadline only
// once every thread waits, so a simulated hour keeps the threads' real order
// and takes a minute. In the suite a minute at 200 ppm and 20 s at 2000 ppm;
// with UACBRIDGE_DRIFT_SOAK set (the soak label) an hour and ten minutes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <orvhost/hostclock.h>

#include "../testing/drift_test_util.h"
#include "../testing/playback_test_util.h"

namespace {

using namespace playtest;
namespace vcard = orvhost::vcard;
namespace audio = orvhost::audio;
namespace hostclock = orvhost::hostclock;

constexpr int64_t kStartNs = 1000000000;
constexpr int64_t kMs = 1000000;
constexpr double kRate = 48000.0;
// The most a frame can wait. The track: the sink's queue limit (7 blocks),
// the track's buffer (960 frames), a mixer period (240) and the block being
// read. The codec: the gadget's ring (8 blocks), the pool (8 blocks), the
// codec's ring (6 x 1024 frames) and the block being read.
constexpr double kTrackLatencyBoundMs = 7 * 4.0 + 20.0 + 5.0 + 4.0;
constexpr double kSpeakerLatencyBoundMs = 8 * 4.0 + 8 * 4.0 + 128.0 + 4.0;

enum class Sink { kTrack, kSpeaker };
void PrintTo(Sink s, std::ostream *os) { *os << (s == Sink::kTrack ? "AudioTrack" : "codec"); }

struct Figures {
    double ppm = 0;
    int seconds = 0;
    uint64_t data = 0, fills = 0, dropped = 0, backwards = 0;
    uint64_t output_underruns = 0, gadget_lost = 0;
    std::vector<double> latency_ms;  // one per block heard
    double lat_min = 0, lat_median = 0, lat_max = 0;
    double clock_difference() const { return kRate * ppm / 1e6 * seconds; }
};

// What the output played, in pieces: each piece starts at output frame
// `first`; `heard_at` gives the time of an output frame.
class Listener {
  public:
    explicit Listener(Figures *fig) : fig_(fig) {}
    template <typename HeardAt>
    void add(const std::vector<uint8_t> &bytes, uint64_t first, const std::vector<vcard::Segment> &pc,
             HeardAt heard_at) {
        uint64_t frame = first;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4, ++frame) {
            const uint32_t n = drifttest::counter_at(bytes, i);
            if (n == 0) {  // silence (and the PC's frame 0, one frame)
                heard_.silence();
                continue;
            }
            heard_.value(n);
            if (++since_sample_ < kPeriod) continue;
            since_sample_ = 0;
            // When the output played it minus when the PC played it.
            const double sent = drifttest::segment_time_ns(pc, n);
            const double heard = heard_at(frame);
            if (sent >= 0 && heard >= 0) fig_->latency_ms.push_back((heard - sent) / 1e6);
        }
        fig_->data = heard_.data;
        fig_->fills = heard_.fills;
        fig_->dropped = heard_.dropped;
        fig_->backwards = heard_.backwards;
    }

  private:
    Figures *fig_;
    drifttest::Heard heard_;
    uint32_t since_sample_ = kPeriod;
};

class PlaybackDriftTest : public CapDeviceTest, public ::testing::WithParamInterface<std::tuple<Sink, double>> {
  protected:
    void SetUp() override {
        CapDeviceTest::SetUp();
        vcard::Source src;
        src.kind = vcard::Source::Kind::kCount;  // left: low 16 bits, right: high 16 bits
        ASSERT_TRUE(vcard::set_source(vcard::capture_pcm(1), src));
        // An hour of track output is read in pieces; no WAV files.
        audio::set_track_keep_ms(15000);
        audio::set_track_wav(false);
        hostclock::use_stepped(kStartNs);
    }
    void TearDown() override {
        // The threads end while the clock still moves for them.
        dormant();
        EXPECT_TRUE(drifttest::join_on_stepped_clock(&reader_));
        hostclock::use_real();
        CapDeviceTest::TearDown();
    }

    Figures play_for(Sink sink, double ppm, int seconds);
};

Figures PlaybackDriftTest::play_for(Sink sink, double ppm, int seconds) {
    Figures fig;
    fig.ppm = ppm;
    fig.seconds = seconds;
    EXPECT_TRUE(vcard::set_clock_offset_ppm(vcard::capture_pcm(1), ppm));
    const vcard::PcmId speaker = vcard::playback_pcm(0);
    EXPECT_TRUE(vcard::set_record(speaker, ""));
    EXPECT_TRUE(vcard::set_record_memory(speaker, 12 * 48000 * 4));
    Audio_Device &d = make_device();
    d.directly_speaker = sink == Sink::kSpeaker ? 1 : 0;
    reader_.start(pc_glass, &d);  // starts the sink
    EXPECT_TRUE(drifttest::run_clock_until(kStartNs + 50 * kMs));
    stream_start();
    const int64_t t0 = hostclock::now_ns();

    Listener listener(&fig);
    int track = -1;
    uint64_t speaker_frames = 0;
    auto analyse = [&] {
        const std::vector<vcard::Segment> pc = vcard::segments(vcard::capture_pcm(1));
        if (sink == Sink::kSpeaker) {
            const std::vector<uint8_t> bytes = vcard::take_recorded(speaker);
            const std::vector<vcard::Segment> out = vcard::segments(speaker);
            listener.add(bytes, speaker_frames, pc, [&](uint64_t f) { return drifttest::segment_time_ns(out, f); });
            speaker_frames += bytes.size() / 4;
            return;
        }
        if (track < 0) {
            std::vector<int> ids = audio::track_ids();
            if (ids.empty()) return;
            track = ids.back();
        }
        audio::Played p;
        audio::take_played(track, &p);
        listener.add(p.data, p.data_first_frame, pc, [&](uint64_t f) {
            const audio::Segment *s = nullptr;
            for (const audio::Segment &c : p.segments) {
                if (c.frame <= f) s = &c;
            }
            return s == nullptr ? -1.0
                                : static_cast<double>(s->mono_ns) + static_cast<double>(f - s->frame) * 1e9 / kRate;
        });
    };
    for (int s = 1; s <= seconds; ++s) {
        if (!drifttest::run_clock_until(t0 + s * 1000 * kMs)) {
            ADD_FAILURE() << "a thread never came to rest at " << s << " s";
            break;
        }
        if (s % 10 == 0) analyse();
    }
    analyse();
    stream_stop();
    fig.gadget_lost = vcard::counters(vcard::capture_pcm(1)).frames_lost;
    if (sink == Sink::kSpeaker) {
        fig.output_underruns = vcard::counters(speaker).xruns;
        // After an xrun the codec is silent until the ring holds its start
        // threshold again: the time between two stretches is heard as silence.
        const std::vector<vcard::Segment> out = vcard::segments(speaker);
        for (size_t i = 1; i < out.size(); ++i) {
            const double played = static_cast<double>(out[i].first_frame - out[i - 1].first_frame);
            const double span = static_cast<double>(out[i].start_ns - out[i - 1].start_ns) * kRate / 1e9;
            if (span > played) fig.fills += static_cast<uint64_t>(std::llround(span - played));
        }
    } else if (track >= 0) {
        audio::Played p;
        audio::played(track, &p);
        fig.output_underruns = p.underruns;
    }

    const drifttest::LatencySummary lat = drifttest::summarise(fig.latency_ms);
    fig.lat_min = lat.min;
    fig.lat_median = lat.median;
    fig.lat_max = lat.max;
    printf("%s, PC clock %+.0f ppm, %d s: clock difference %+.0f frames; %llu frames dropped, %llu frames of "
           "silence filled, %llu data frames; latency min %.2f ms, median %.2f ms, max %.2f ms; %llu output "
           "underruns, %llu frames lost at the gadget, %llu steps back\n",
           sink == Sink::kSpeaker ? "speaker" : "track", fig.ppm, fig.seconds, fig.clock_difference(),
           static_cast<unsigned long long>(fig.dropped), static_cast<unsigned long long>(fig.fills),
           static_cast<unsigned long long>(fig.data), fig.lat_min, fig.lat_median, fig.lat_max,
           static_cast<unsigned long long>(fig.output_underruns), static_cast<unsigned long long>(fig.gadget_lost),
           static_cast<unsigned long long>(fig.backwards));
    return fig;
}

TEST_P(PlaybackDriftTest, OutputHearsEveryFrameInOrderWithLossesAndFillsOfTheClockDifference) {
    const Sink sink = std::get<0>(GetParam());
    const double ppm = std::get<1>(GetParam());
    const Figures fig = play_for(sink, ppm, drifttest::drift_seconds(ppm));
    ASSERT_FALSE(fig.latency_ms.empty()) << "nothing was heard";
    EXPECT_EQ(fig.backwards, 0u) << "a frame heard twice or out of order";
    EXPECT_GE(fig.lat_min, 0.0);
    EXPECT_LE(fig.lat_max, sink == Sink::kTrack ? kTrackLatencyBoundMs : kSpeakerLatencyBoundMs);
    // The PC fast: its surplus is dropped and the output never runs dry;
    // slow: nothing is dropped, and the output plays silence where data is
    // missing.
    if (ppm > 0) {
        EXPECT_EQ(fig.fills, 0u);
    } else {
        EXPECT_EQ(fig.dropped, 0u);
    }
    // The track's sink drops in its queue; the codec's takes every block, so
    // a fast PC's surplus is lost in the gadget's ring once the pool is full.
    EXPECT_EQ(fig.gadget_lost, sink == Sink::kTrack ? 0u : fig.dropped);
    // What the PC played beyond the output went as drops or came as fills,
    // but for what the buffers took in or gave up on the way: a frame that
    // waits 1 ms longer at the end than at the start is 48 frames held. So
    // the difference is at most the spread of the latency, to the block.
    // (The track's sink holds up to 6 blocks before its overload drop takes
    // all but the newest; the codec's ring restarts at half full.)
    const double net = static_cast<double>(fig.dropped) - static_cast<double>(fig.fills);
    const double held = (fig.lat_max - fig.lat_min) * kRate / 1000.0;
    EXPECT_NEAR(net, fig.clock_difference(), held + kPeriod)
            << "dropped " << fig.dropped << ", filled " << fig.fills << ", latency spread " << held << " frames";
}

INSTANTIATE_TEST_SUITE_P(PcClock, PlaybackDriftTest,
                         ::testing::Combine(::testing::Values(Sink::kTrack, Sink::kSpeaker),
                                            ::testing::Values(+200.0, -200.0, +2000.0, -2000.0)),
                         [](const ::testing::TestParamInfo<std::tuple<Sink, double>> &i) {
                             return std::string(std::get<0>(i.param) == Sink::kTrack ? "Track" : "Speaker") +
                                    drifttest::ppm_name(std::get<1>(i.param));
                         });

}  // namespace
