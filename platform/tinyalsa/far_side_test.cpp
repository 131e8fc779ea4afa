// The far side by content: what capture PCMs deliver, what playback PCMs
// record (memory, WAV file, timing file), and the parsers of outside input.
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <orvhost/hostroot.h>

#include "conf.h"
#include "vcard_test_util.h"
#include "wav.h"

namespace {

using namespace vcard_test;
using vcard_internal::WavData;

// ---- capture content

struct PatternCase {
    const char *name;
    unsigned card;
    pcm_format format;
    unsigned channels;
    // When this is empty, the source uses the default layout: low, high, then constants.
    std::vector<vc::CountChannel> spec;
    // Expected raw sample bits of channel c for counter n (masked to the sample width).
    uint32_t (*expect)(unsigned c, uint32_t n);
};

// Builds a little-endian value from `bytes` bytes at sample position index.
uint64_t sample_at(const std::vector<uint8_t> &buf, size_t index, unsigned bytes) {
    uint64_t v = 0;
    for (unsigned b = 0; b < bytes; ++b) v |= static_cast<uint64_t>(buf[index * bytes + b]) << (8 * b);
    return v;
}

class CountingPattern : public VirtualClockTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(CountingPattern, CarriesTheFarSideFrameCounter) {
    const PatternCase &c = GetParam();
    const vc::PcmId id = vc::capture_pcm(c.card);
    vc::Source src = count_source();
    src.count_channels = c.spec;
    ASSERT_TRUE(vc::set_source(id, src));
    pcm_config cfg = config(480, 4, c.channels, c.format);
    // 1920 frames is the whole ring of 4 × 480.
    cfg.stop_threshold = 1920;
    pcm *p = open(c.card, PCM_IN, cfg);
    // Storage size, so S24_LE checks 4 bytes and S24_3LE checks 3.
    const unsigned bytes = pcm_format_to_bits(c.format) / 8;
    std::vector<uint8_t> buf(pcm_frames_to_bytes(p, 480));
    ASSERT_EQ(pcm_read(p, buf.data(), buf.size()), 0);
    // Let the PC run on for 2 s (an xrun) so the high halves are not zero.
    vc::advance_clock(2000 * kMs);
    ASSERT_EQ(pcm_read(p, buf.data(), buf.size()), 0);
    // The counter of the first frame in buf, taken from the newest segment.
    const uint32_t first = static_cast<uint32_t>(vc::segments(id).back().first_frame);
    EXPECT_EQ(first, 96480u);  // 2010 ms of the PC's frames
    // For 2- and 3-byte samples, only their own bits are compared: 0xFFFF or 0xFFFFFF.
    const uint32_t mask = bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    for (size_t i = 0; i < 480; ++i) {
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            uint32_t got = static_cast<uint32_t>(sample_at(buf, i * c.channels + ch, bytes)) & mask;
            ASSERT_EQ(got, c.expect(ch, first + static_cast<uint32_t>(i)) & mask)
                    << "frame " << i << " channel " << ch;
        }
    }
}

// Each case gives the raw bits expected in each channel for counter n, matching how fill_capture
// lays out the count source.
INSTANTIATE_TEST_SUITE_P(
        Formats, CountingPattern,
        ::testing::Values(
                PatternCase{"s16_stereo", 1, PCM_FORMAT_S16_LE, 2, {},
                            [](unsigned c, uint32_t n) { return c == 0 ? n & 0xFFFF : n >> 16; }},
                PatternCase{"s16_mono", 1, PCM_FORMAT_S16_LE, 1, {},
                            [](unsigned, uint32_t n) { return n & 0xFFFF; }},
                PatternCase{"s32_stereo", 2, PCM_FORMAT_S32_LE, 2, {},
                            [](unsigned c, uint32_t n) { return c == 0 ? n : 0u; }},
                // 24 bits in 4 bytes: the low 24 bits of n, sign-extended into byte 3.
                PatternCase{"s24_in_32", 1, PCM_FORMAT_S24_LE, 2, {},
                            [](unsigned c, uint32_t n) {
                                // Channel 1 carries bits 24 and up. Either value gets 0xFF in byte
                                // 3 when its bit 23 is set.
                                uint32_t v = c == 0 ? n & 0xFFFFFF : n >> 24;
                                return (v & 0x800000) ? v | 0xFF000000u : v;
                            }},
                // The six microphones: the counter split over two channels and
                // constants elsewhere, so a fold to stereo can be checked.
                PatternCase{"mics_s16_six",
                            0,
                            PCM_FORMAT_S16_LE,
                            6,
                            {{vc::CountChannel::kLow, 0},
                             {vc::CountChannel::kHigh, 0},
                             {vc::CountChannel::kConstant, 1000},
                             {vc::CountChannel::kConstant, -1000},
                             {vc::CountChannel::kConstant, 20000}},
                            [](unsigned c, uint32_t n) -> uint32_t {
                                // -1000 masked to 16 bits is 0xFC18. The sixth channel is outside
                                // the spec and is expected to be 0.
                                const uint32_t k[] = {n & 0xFFFF, n >> 16, 1000, static_cast<uint32_t>(-1000),
                                                      20000, 0};
                                return k[c];
                            }},
                PatternCase{"mics_s24_packed", 0, PCM_FORMAT_S24_3LE, 6,
                            {{vc::CountChannel::kHigh, 0}, {vc::CountChannel::kLow, 0}},
                            [](unsigned c, uint32_t n) -> uint32_t {
                                // The spec lists high before low, so the channel order is swapped
                                // compared with the default layout.
                                return c == 0 ? n >> 24 : c == 1 ? n & 0xFFFFFF : 0;
                            }}),
        [](const auto &info) { return std::string(info.param.name); });

// Latency by content: a frame's counter and the segment's timing say when the
// PC produced it; the time the read returned says when we had it.
TEST_F(VirtualClockTest, CaptureLatencyFollowsFromCounterAndTiming) {
    const vc::PcmId id = vc::capture_pcm(1);
    ASSERT_TRUE(vc::set_source(id, count_source()));
    // A 200 ppm offset stretches the segment's frame period, which the latency formula has to
    // undo.
    ASSERT_TRUE(vc::set_clock_offset_ppm(id, 200));
    pcm *p = open(1, PCM_IN, config(480, 4));
    std::vector<int16_t> buf(480 * 2);
    auto latency_ns = [&] {
        const vc::Segment seg = vc::segments(id).back();
        // The counter of the period's last sample, minus the segment's first frame, is that
        // frame's index within the segment.
        const double frame = count_at(buf, 479) - seg.first_frame;
        const double produced = seg.start_ns + frame * 1e9 / (seg.rate * (1 + seg.ppm / 1e6));
        return static_cast<double>(vc::clock_now_ns()) - produced;
    };
    ASSERT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    // The first read returns when frame 479 has just ended, one frame period of about 20.8 µs
    // after it was produced.
    EXPECT_NEAR(latency_ns(), 1e9 / 48000, 1000) << "woken as the period's last frame ended";
    vc::advance_clock(25 * kMs);  // late: the next period waits in the ring
    ASSERT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    // The read happens at 35 ms, but frames 480..959 ended near 20 ms, so about 15 ms have passed.
    EXPECT_NEAR(latency_ns(), 15 * kMs, 0.1 * kMs);
}

TEST_F(VirtualClockTest, SineHasItsFrequencyAndAmplitude) {
    vc::Source src;
    src.kind = vc::Source::Kind::kSine;
    src.sine_hz = 1000;
    src.sine_amplitude = 0.5;
    ASSERT_TRUE(vc::set_source(vc::capture_pcm(1), src));
    pcm *p = open(1, PCM_IN, config(480, 4));
    std::vector<int16_t> buf(4800 * 2);  // 100 ms: 100 cycles
    // The length is in bytes: 9600 samples of 2 bytes each.
    ASSERT_EQ(pcm_read(p, buf.data(), buf.size() * 2), 0);
    int peak = 0, rising = 0;
    for (size_t i = 0; i < 4800; ++i) {
        ASSERT_EQ(buf[2 * i], buf[2 * i + 1]);
        peak = std::max(peak, std::abs(static_cast<int>(buf[2 * i])));
        // Counts upward zero crossings; at 1 kHz, 100 ms should have about 100.
        if (i > 0 && buf[2 * (i - 1)] < 0 && buf[2 * i] >= 0) ++rising;
    }
    // 0.5 × 32767 rounds to about 16383.
    EXPECT_NEAR(peak, 16383, 2);
    EXPECT_NEAR(rising, 100, 1);
    // Goertzel: the energy sits at 1 kHz, not beside it.
    auto power = [&](double hz) {
        // Goertzel recurrence at one frequency over the left channel's 4800 samples.
        double w = 2 * M_PI * hz / 48000, s1 = 0, s2 = 0;
        for (size_t i = 0; i < 4800; ++i) {
            double s = buf[2 * i] + 2 * cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - 2 * cos(w) * s1 * s2;
    };
    // The power at 1500 Hz must be under a thousandth of the power at the tone's frequency.
    EXPECT_GT(power(1000), 1000 * power(1500));
}

// Puts a 16-bit PCM WAV header in front of the raw samples.
std::vector<uint8_t> wav_bytes(unsigned channels, unsigned rate, const std::vector<int16_t> &samples) {
    std::vector<uint8_t> out(vcard_internal::kWavHeaderBytes + samples.size() * 2);
    vcard_internal::make_wav_header(out.data(), channels, rate, 16, static_cast<uint32_t>(samples.size() * 2));
    memcpy(out.data() + vcard_internal::kWavHeaderBytes, samples.data(), samples.size() * 2);
    return out;
}

TEST_F(VirtualClockTest, WavSourceLoopsOrPlaysOnce) {
    make_snd_dir();
    std::vector<int16_t> ramp(100);
    // The ramp runs from -400 to 590 in steps of 10.
    for (int i = 0; i < 100; ++i) ramp[i] = static_cast<int16_t>(i * 10 - 400);
    std::vector<uint8_t> file = wav_bytes(1, 48000, ramp);
    write_file(vc::config_dir() + "/ramp.wav", std::string(file.begin(), file.end()));

    // The conf file names the WAV relative to the config directory, where it was just written.
    write_file(vc::config_path(vc::capture_pcm(1)), "source wav ramp.wav\n");
    pcm *p = open(1, PCM_IN, config(480, 4));
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(pcm_read(p, buf.data(), buf.size() * 2), 0);
    for (size_t i = 0; i < 480; ++i) {
        // Looping, frame i plays ramp[i % 100].
        ASSERT_EQ(buf[2 * i], ramp[i % 100]) << i;
        ASSERT_EQ(buf[2 * i + 1], ramp[i % 100]) << "mono file on both channels";
    }
    close(p);

    vc::Source once;
    once.kind = vc::Source::Kind::kWav;
    once.wav_path = "ramp.wav";
    once.wav_loop = false;
    ASSERT_TRUE(vc::set_source(vc::capture_pcm(2), once));
    p = open(2, PCM_IN, config(480, 4, 2, PCM_FORMAT_S32_LE));
    std::vector<int32_t> wide(480 * 2);
    ASSERT_EQ(pcm_read(p, wide.data(), wide.size() * 4), 0);
    for (size_t i = 0; i < 480; ++i) {
        // Played once: S32 widens each sample by ×65536, and frames past the 100th are silent.
        ASSERT_EQ(wide[2 * i], i < 100 ? ramp[i] * 65536 : 0) << i;
    }
    std::string error;
    once.wav_path = "missing.wav";
    // A missing file is refused, and the error names the path and the system's error text.
    EXPECT_FALSE(vc::set_source(vc::capture_pcm(2), once, &error));
    EXPECT_NE(error.find("missing.wav: No such file or directory"), std::string::npos) << error;
}

// ---- what the far side records

std::vector<std::string> lines_of(const std::string &text) {
    // Splits text at newlines without keeping them.
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

TEST_F(VirtualClockTest, RecordingEqualsWhatWasWritten) {
    const vc::PcmId id = vc::playback_pcm(1);
    pcm *p = open(1, PCM_OUT | PCM_MONOTONIC, config(480, 4));
    std::vector<int16_t> frames = counting_frames(0, 4800);
    // Odd chunk sizes through the ring.
    for (size_t pos = 0, chunk = 333; pos < 4800; pos += chunk) {
        size_t n = std::min(chunk, 4800 - pos);
        ASSERT_EQ(pcm_write(p, frames.data() + 2 * pos, static_cast<unsigned>(n * 4)), 0);
    }
    // The 4800 frames last 100 ms, so the ring has run dry by the end.
    vc::advance_clock(100 * kMs);  // it plays out, then underruns
    EXPECT_EQ(pcm_wait(p, 0), -EPIPE);
    close(p);

    std::vector<uint8_t> want(reinterpret_cast<uint8_t *>(frames.data()),
                              reinterpret_cast<uint8_t *>(frames.data() + frames.size()));
    EXPECT_EQ(vc::recorded(id), want);
    // Recording is on by default, to pcmC1D0p.wav in the config directory.
    std::string file = read_file(vc::config_dir() + "/pcmC1D0p.wav");
    WavData wav;
    std::string error;
    ASSERT_TRUE(vcard_internal::parse_wav(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &wav, &error))
            << error;
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.samples, frames);

    // Started when 960 frames were queued, at once: frame k played at start + k / 48 kHz.
    std::vector<vc::Segment> segs = vc::segments(id);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].first_frame, 0u);
    EXPECT_EQ(segs[0].start_ns, kStartNs);
    std::vector<std::string> timing = lines_of(read_file(vc::timing_path(id)));
    ASSERT_EQ(timing.size(), 2u);
    EXPECT_EQ(timing[0], "# first_frame start_ns rate ppm");
    // ppm is printed with three decimals.
    EXPECT_EQ(timing[1], "0 " + std::to_string(kStartNs) + " 48000 0.000");
}

// As on a real ring, a slot keeps its audio after it was played: past the
// written frames the far side hears silence where the ring never held data,
// then the old audio of the slots it comes round to again.
TEST_F(VirtualClockTest, AnEmptyRingReplaysItsOldAudioAndANewSegmentFollows) {
    const vc::PcmId id = vc::playback_pcm(2);
    pcm_config cfg = config(480, 4);
    // At 60 ms the hardware pointer is at 2880. avail = 2880 + 1920 − 960 = 3840 reaches this
    // threshold, giving the xrun.
    cfg.stop_threshold = 3840;
    pcm *p = open(2, PCM_OUT, cfg);
    std::vector<int16_t> frames = counting_frames(1, 960);
    ASSERT_EQ(pcm_write(p, frames.data(), 960 * 4), 0);
    vc::advance_clock(60 * kMs);  // 20 ms of audio, then 40 ms of nothing: xrun
    EXPECT_EQ(pcm_wait(p, 0), -EPIPE);
    // The write after the xrun starts a new segment at the far side's current frame.
    ASSERT_EQ(pcm_write(p, frames.data(), 960 * 4), 0);  // restarts
    vc::advance_clock(20 * kMs);
    close(p);

    std::vector<uint8_t> rec = vc::recorded(id);
    // 60 ms of the first segment (2880 frames) plus 20 ms of the second (960 frames), at 4 bytes
    // per frame.
    ASSERT_EQ(rec.size(), (2880u + 960u) * 4);
    std::vector<int16_t> s(rec.size() / 2);
    memcpy(s.data(), rec.data(), rec.size());
    for (size_t i = 0; i < 2880 + 960; ++i) {
        // Frames 0..959 carry counters 1..960 and 960..1919 are silence. Frames 1920..2879 replay
        // ring slots 0..959, and the new segment starts again from 1.
        uint32_t want = i < 960 ? i + 1 : i < 1920 ? 0 : i < 2880 ? i - 1920 + 1 : i - 2880 + 1;
        ASSERT_EQ(count_at(s, i), want) << i;
    }
    // 2880 frames played minus 960 written.
    EXPECT_EQ(vc::counters(id).underrun_frames, 1920u);
    std::vector<vc::Segment> segs = vc::segments(id);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[1].first_frame, 2880u);
    EXPECT_EQ(segs[1].start_ns, kStartNs + 60 * kMs);
    // A test watching a daemon in another process reads the same from the close's file.
    const std::string counters = read_file(vc::config_dir() + "/pcmC2D0p.counters");
    EXPECT_NE(counters.find("xruns 1\n"), std::string::npos) << counters;
    EXPECT_NE(counters.find("underrun_frames 1920\n"), std::string::npos) << counters;
    EXPECT_NE(counters.find("handles_open 0\n"), std::string::npos) << counters;
}

// Frames written after the far side passed their place are heard one ring
// later, after newer ones, and are no underrun: only what the far side
// played without it being written since its last pass counts, and each
// period with such frames is one shortfall in the gadget's file.
TEST_F(VirtualClockTest, LateFramesComeARingLaterAndOnlyMissingOnesAreShortfalls) {
    const vc::PcmId id = vc::playback_pcm(1);
    const std::string file = "/sys/devices/platform/soc/7000000.ssusb/7000000.dwc3/gadget/sound/card1/data_insufficient";
    // A shortfall file is accepted only for a playback PCM.
    ASSERT_TRUE(vc::set_shortfall_file(id, file));
    EXPECT_FALSE(vc::set_shortfall_file(vc::capture_pcm(1), file));
    pcm_config cfg = config(480, 4);
    cfg.stop_threshold = 3840;
    pcm *p = open(1, PCM_OUT, cfg);
    // The file starts at "0\n" when the PCM opens.
    EXPECT_EQ(read_file(orvhost::host_path(file)), "0\n");
    std::vector<int16_t> frames = counting_frames(1, 2880);
    ASSERT_EQ(pcm_write(p, frames.data(), 960 * 4), 0);  // 1..960, starts
    // 30 ms is 1440 frames: 960 written, then one empty period.
    vc::advance_clock(30 * kMs);                          // one period runs dry
    // These land at ring positions 960..1919 and 0..959. The pointer has passed 960..1439, so
    // counters 961..1440 wait one more ring.
    ASSERT_EQ(pcm_write(p, frames.data() + 2 * 960, 1920 * 4), 0);  // 961..2880
    vc::advance_clock(40 * kMs);
    close(p);

    std::vector<uint8_t> rec = vc::recorded(id);
    // 70 ms at 48 kHz is 3360 frames.
    ASSERT_EQ(rec.size(), 3360u * 4);
    std::vector<int16_t> s(rec.size() / 2);
    memcpy(s.data(), rec.data(), rec.size());
    for (size_t i = 0; i < 3360; ++i) {
        // 961..1440 went behind the pointer: heard after 2880.
        uint32_t want = i < 960 ? i + 1 : i < 1440 ? 0 : i < 2880 ? i + 1 : i - 2880 + 961;
        ASSERT_EQ(count_at(s, i), want) << i;
    }
    // Only the 480 frames of the period that held no data count as underrun.
    EXPECT_EQ(vc::counters(id).underrun_frames, 480u);
    EXPECT_EQ(read_file(orvhost::host_path(file)), "1\n");
}

TEST_F(VirtualClockTest, RecordingCanSkipTheFileAndCapItsMemory) {
    const vc::PcmId id = vc::playback_pcm(0);
    ASSERT_TRUE(vc::set_record(id, ""));
    // 1000 bytes is 250 stereo 16-bit frames; the recording stops at the cap.
    ASSERT_TRUE(vc::set_record_memory(id, 1000));
    // The ring is 1024 × 6 = 6144 frames, so the whole write fits at once.
    pcm *p = open(0, PCM_OUT, config(1024, 6));
    std::vector<int16_t> frames = counting_frames(0, 6144);
    ASSERT_EQ(pcm_write(p, frames.data(), 6144 * 4), 0);
    vc::advance_clock(200 * kMs);
    close(p);
    std::vector<uint8_t> rec = vc::recorded(id);
    ASSERT_EQ(rec.size(), 1000u);
    EXPECT_EQ(memcmp(rec.data(), frames.data(), 1000), 0);
    // With no file, there is no timing file and no WAV.
    EXPECT_EQ(vc::timing_path(id), "");
    EXPECT_EQ(::access((vc::config_dir() + "/pcmC0D0p.wav").c_str(), F_OK), -1);
}

// ---- parsers of outside input

struct ConfCase {
    const char *text;
    // Reasons joined by "; ", in line order.
    const char *errors;  // "" when every line is accepted
};

class ConfLines : public ::testing::TestWithParam<ConfCase> {};

TEST_P(ConfLines, AreAcceptedOrRefusedByLine) {
    vcard_internal::ParsedPcmConf parsed;
    std::string text = GetParam().text;
    vcard_internal::parse_pcm_conf(text.data(), text.size(), &parsed);
    EXPECT_EQ(parsed.errors, GetParam().errors);
}

// Each text is parsed whole; only the error string is compared. For example, "xrun now" is refused
// as an unknown key because xrun takes no arguments.
INSTANTIATE_TEST_SUITE_P(
        Texts, ConfLines,
        ::testing::Values(
                ConfCase{"# nothing\n\n   \n", ""},
                ConfCase{"source silence\nsource sine 440 0.25\nsource count lo hi 7 -7 0x10\n", ""},
                ConfCase{"source wav a.wav once\nppm -12.5\nrange periods 2 4\nrecord off\n", ""},
                ConfCase{"fail_open 2 ENODEV\nfail_transfer 1\nfail_params 3\nxrun\nsuspend\n", ""},
                ConfCase{"source sine 0\n", "line 1: sine needs 0 < Hz and 0 <= amplitude <= 1"},
                ConfCase{"source count lo up\n", "line 1: bad count channel 'up'"},
                ConfCase{"range rate 9 8\nrange speed 1 2\n",
                         "line 1: bad range values; line 2: range takes a parameter name, min and max"},
                ConfCase{"fail_open 1 EWHAT\nxrun now\n", "line 1: unknown errno 'EWHAT'; line 2: unknown key 'xrun'"},
                ConfCase{"ppm 1e9\n", "line 1: bad ppm"},
                ConfCase{"shortfall /sys/a/b\nshortfall off\nshortfall a/b\n",
                         "line 3: shortfall takes a device path or off"}));

// "count lo 5" gives two channels, the second a constant 5.
TEST(ConfValues, OneFileSetsEverything) {
    const std::string text = "source count lo 5\nppm 200\nrange rate 16000 32000\nrecord out/a.wav\n"
                             "fail_transfer 2 EPIPE\nxrun\n";
    vcard_internal::ParsedPcmConf c;
    vcard_internal::parse_pcm_conf(text.data(), text.size(), &c);
    EXPECT_EQ(c.settings.source.kind, vc::Source::Kind::kCount);
    ASSERT_EQ(c.settings.source.count_channels.size(), 2u);
    EXPECT_EQ(c.settings.source.count_channels[1].value, 5);
    EXPECT_EQ(c.settings.ppm, 200.0);
    EXPECT_TRUE(c.settings.ranges[PCM_PARAM_RATE].set);
    EXPECT_EQ(c.settings.ranges[PCM_PARAM_RATE].max, 32000u);
    EXPECT_EQ(c.settings.record_path, "out/a.wav");
    EXPECT_EQ(c.shots.fail_transfer, 2u);
    EXPECT_EQ(c.shots.fail_transfer_err, EPIPE);
    EXPECT_TRUE(c.shots.xrun);
    EXPECT_FALSE(c.shots.suspend);
}

struct WavCase {
    const char *name;
    std::vector<uint8_t> bytes;
    // An empty string means the bytes must parse; otherwise it is the exact error expected.
    const char *error;  // "" = parses
};

// Returns b with `with` copied over it starting at byte at.
std::vector<uint8_t> patched(std::vector<uint8_t> b, size_t at, std::vector<uint8_t> with) {
    std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
    return b;
}

class WavFiles : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavFiles, ParseOrSayWhy) {
    WavData wav;
    std::string error;
    bool ok = vcard_internal::parse_wav(GetParam().bytes.data(), GetParam().bytes.size(), &wav, &error);
    EXPECT_EQ(ok, std::string(GetParam().error).empty());
    EXPECT_EQ(error, GetParam().error);
}

// Two stereo frames, 8 data bytes.
const std::vector<uint8_t> kStereo = wav_bytes(2, 16000, {1, -1, 2, -2});

// Patch offsets follow the canonical WAV header: 16 fmt chunk size, 20 format tag, 22 channel
// count, 34 bits per sample. Cutting 3 bytes leaves one whole frame of data.
INSTANTIATE_TEST_SUITE_P(
        Files, WavFiles,
        ::testing::Values(
                WavCase{"plain", kStereo, ""},
                WavCase{"cut_short_keeps_whole_frames", std::vector<uint8_t>(kStereo.begin(), kStereo.end() - 3), ""},
                WavCase{"not_riff", patched(kStereo, 0, {'R', 'I', 'F', 'X'}), "not a RIFF/WAVE file"},
                WavCase{"eight_bit", patched(kStereo, 34, {8, 0}), "not 16-bit"},
                WavCase{"float", patched(kStereo, 20, {3, 0}), "not PCM"},
                WavCase{"no_channels", patched(kStereo, 22, {0, 0}), "bad fmt values"},
                WavCase{"no_data", std::vector<uint8_t>(kStereo.begin(), kStereo.begin() + 36), "no data chunk"},
                WavCase{"huge_chunk", patched(kStereo, 16, {0xFF, 0xFF, 0xFF, 0x7F}), "no data chunk"}),
        [](const auto &info) { return std::string(info.param.name); });

}  // namespace
