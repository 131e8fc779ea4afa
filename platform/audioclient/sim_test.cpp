// The outside inputs of the simulator: audio.conf lines and WAV images.
#include <string.h>

#include "sim.h"
#include "test_support.h"

namespace audiotest {
namespace {

using orvhost::audio::Source;
using orvhost::audio::detail::apply_config_text;
using orvhost::audio::detail::Settings;

// One audio.conf text, the number of lines it should have ignored, and a predicate over the
// resulting Settings.
struct ConfCase {
    const char *name;
    const char *text;
    int bad_lines;
    bool (*check)(const Settings &);
};

// DEAD_OBJECT and TIMED_OUT are checked by value (-32, -110). In the last case each of the seven
// lines is refused: a bad name, zero frames, a negative frequency, no dot in the key, write_error
// on the record side, a positive error status, and a low byte over 0xFF. The check then expects
// the fields a freshly built Settings holds.
const ConfCase kConfCases[] = {
    {"names_and_numbers", "track.set_status DEAD_OBJECT\nrecord.start_status -19\n", 0,
     [](const Settings &s) { return s.track.set_status == -32 && s.record.start_status == -19; }},
    {"hex_and_comments", "  track.min_frames 0x3C0   # 960\n\n#only a comment\n", 0,
     [](const Settings &s) { return s.track.min_frames == 960; }},
    {"io_errors", "track.write_error -32 3\nrecord.read_error TIMED_OUT 1\n", 0,
     [](const Settings &s) { return s.write_calls == 3 && s.read_status == -110 && s.read_calls == 1; }},
    {"sources", "record.source counting 0x11\n", 0,
     [](const Settings &s) { return s.source.kind == Source::kCounting && s.source.low_byte == 0x11; }},
    {"tone", "record.source tone 997 -12\n", 0,
     [](const Settings &s) { return s.source.kind == Source::kTone && s.source.tone_hz == 997 && s.source.tone_dbfs == -12; }},
    {"bad_lines_leave_settings", "track.set_status nonsense\ntrack.min_frames 0\nrecord.source tone -5\nfoo bar\n"
     "record.write_error -32 1\ntrack.write_error 5 1\nrecord.source counting 256\n", 7,
     [](const Settings &s) { return s.track.set_status == 0 && s.track.min_frames == 960 && s.source.kind == Source::kCounting && s.source.low_byte == 0x5A; }},
};

class Conf : public ::testing::TestWithParam<ConfCase> {};

TEST_P(Conf, AppliesWhatItUnderstands) {
    // min_frames starts at 960 so the hex case and the refused "track.min_frames 0" both show 960
    // afterwards.
    Settings s;
    s.track.min_frames = 960;
    EXPECT_EQ(apply_config_text(GetParam().text, &s), GetParam().bad_lines);
    EXPECT_TRUE(GetParam().check(s));
}

INSTANTIATE_TEST_SUITE_P(Table, Conf, ::testing::ValuesIn(kConfCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Builds a 44-byte header whose data size says `data_len` while only `data_present` bytes follow,
// so a cut file can be made. The byte rate field is left zero because parse_wav never reads it.
std::vector<uint8_t> wav_image(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t data_len,
                               size_t data_present) {
    std::vector<uint8_t> w(44 + data_present, 0);
    auto put = [&](size_t off, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) w[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    memcpy(&w[0], "RIFF", 4);
    put(4, static_cast<uint32_t>(w.size() - 8), 4);
    memcpy(&w[8], "WAVEfmt ", 8);
    put(16, 16, 4), put(20, tag, 2), put(22, channels, 2), put(24, 48000, 4), put(32, channels * bits / 8, 2),
            put(34, bits, 2);
    memcpy(&w[36], "data", 4);
    put(40, data_len, 4);
    for (size_t i = 0; i < data_present; ++i) w[44 + i] = static_cast<uint8_t>(i * 7);
    return w;
}

struct WavCase {
    const char *name;
    std::vector<uint8_t> image;
    bool ok;
    size_t frames;
};

// Frame counts follow data bytes over frame size: 40/4, 30/3, 16/4, 40 kept of a declared 4000,
// and 42/4 with 2 bytes dropped. header_only is cut to 20 bytes, so its 16-byte fmt chunk has 0
// bytes available and is refused.
const WavCase kWavCases[] = {
    {"pcm16_stereo", wav_image(1, 2, 16, 40, 40), true, 10},
    {"pcm24_mono", wav_image(1, 1, 24, 30, 30), true, 10},
    {"float", wav_image(3, 1, 32, 16, 16), true, 4},
    {"cut_data_keeps_what_is_there", wav_image(1, 2, 16, 4000, 40), true, 10},
    {"odd_tail_dropped", wav_image(1, 2, 16, 42, 42), true, 10},
    {"unsupported_bits", wav_image(1, 2, 12, 40, 40), false, 0},
    {"no_channels", wav_image(1, 0, 16, 40, 40), false, 0},
    {"adpcm", wav_image(2, 1, 4, 40, 40), false, 0},
    {"not_riff", std::vector<uint8_t>(60, 'x'), false, 0},
    {"header_only", [] { auto w = wav_image(1, 2, 16, 0, 0); w.resize(20); return w; }(), false, 0},
};

class Wav : public ::testing::TestWithParam<WavCase> {};

TEST_P(Wav, ParsesOrRefuses) {
    const WavCase &c = GetParam();
    orvhost::audio::detail::WavData d;
    EXPECT_EQ(orvhost::audio::detail::parse_wav(c.image.data(), c.image.size(), &d), c.ok);
    if (c.ok) {
        EXPECT_EQ(d.frames(), c.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Wav, ::testing::ValuesIn(kWavCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A track's WAV is whole for a reader in another process once 100 ms of audio
// (played or underrun silence) is in, not only when the 64 KiB stage fills.
TEST(WavWriter, WholeOnDiskEvery100Ms) {
    char path[] = "/tmp/orv-wavwriter-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Reads the file afresh as another process would; SIZE_MAX marks an image parse_wav refuses,
    // and a header alone parses as 0 frames.
    auto on_disk = [&]() -> size_t {
        FILE *f = fopen(path, "rb");
        std::vector<uint8_t> image;
        uint8_t buf[4096];
        size_t n;
        while (f != nullptr && (n = fread(buf, 1, sizeof(buf), f)) > 0) image.insert(image.end(), buf, buf + n);
        if (f != nullptr) fclose(f);
        orvhost::audio::detail::WavData d;
        return orvhost::audio::detail::parse_wav(image.data(), image.size(), &d) ? d.frames() : SIZE_MAX;
    };
    for (bool silence : {false, true}) {
        SCOPED_TRACE(silence ? "underrun silence" : "frames");
        orvhost::audio::detail::WavWriter w;
        // Both passes use 16-bit stereo, so 100 ms is 4800 frames or 19200 bytes, the writer's
        // flush threshold.
        ASSERT_TRUE(w.open(path, AUDIO_FORMAT_PCM_16_BIT, 2, 48000, 48000 * 10));
        std::vector<int16_t> frames(2 * 4799, 7);
        auto add = [&](size_t n) { silence ? w.append_silence(n) : w.append(frames.data(), n); };
        // 4799 frames (19196 bytes) stay in the stage, so the file still shows 0 frames.
        add(4799);
        EXPECT_EQ(on_disk(), 0u);
        add(1);
        EXPECT_EQ(on_disk(), 4800u) << "100 ms at 48 kHz";
        // Another 4799 frames stay staged, so the file keeps showing only the first flush.
        add(4799);
        EXPECT_EQ(on_disk(), 4800u);
        add(1);
        EXPECT_EQ(on_disk(), 9600u);
        w.close();
    }
    unlink(path);
}

}  // namespace
}  // namespace audiotest
