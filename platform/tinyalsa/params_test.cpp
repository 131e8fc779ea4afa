// What the virtual PCMs report through pcm_params_get, and how narrowed ranges
// reach both the report and pcm_open.
#include "vcard_test_util.h"

namespace {

using namespace vcard_test;

// flags picks capture (PCM_IN) or playback (PCM_OUT) on device 0.
struct RangeCase {
    const char *name;
    unsigned card, flags;
    pcm_param param;
    unsigned min, max;
};

// Queries only: one host root serves the whole table.
TEST_F(VcardTest, PerCardDefaultRanges) {
    // Derived expectations for the gadget: frame bits 16*1 to 32*2 = 64, period bytes 16*16/8 = 32
    // to 8192*32*2/8 = 65536, and period time 333 to 1024000 µs.
    const RangeCase cases[] = {
            {"gadget_rate", 1, PCM_OUT, PCM_PARAM_RATE, 8000, 48000},
            {"gadget_channels", 1, PCM_IN, PCM_PARAM_CHANNELS, 1, 2},
            {"gadget2_bits", 2, PCM_OUT, PCM_PARAM_SAMPLE_BITS, 16, 32},
            {"gadget_period_size", 1, PCM_OUT, PCM_PARAM_PERIOD_SIZE, 16, 8192},
            {"gadget_periods", 1, PCM_OUT, PCM_PARAM_PERIODS, 2, 32},
            {"gadget_frame_bits", 1, PCM_OUT, PCM_PARAM_FRAME_BITS, 16, 64},
            {"gadget_buffer_size", 1, PCM_OUT, PCM_PARAM_BUFFER_SIZE, 32, 262144},
            {"gadget_period_bytes", 1, PCM_OUT, PCM_PARAM_PERIOD_BYTES, 32, 65536},
            {"gadget_period_time_us", 1, PCM_OUT, PCM_PARAM_PERIOD_TIME, 333, 1024000},
            {"speaker_channels", 0, PCM_OUT, PCM_PARAM_CHANNELS, 1, 2},
            {"speaker_rate", 0, PCM_OUT, PCM_PARAM_RATE, 8000, 192000},
            {"mics_channels", 0, PCM_IN, PCM_PARAM_CHANNELS, 1, 6},
            {"masks_have_no_range", 1, PCM_OUT, PCM_PARAM_FORMAT, 0, 0},
            {"tick_time", 1, PCM_OUT, PCM_PARAM_TICK_TIME, 0, 0},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        pcm_params *params = pcm_params_get(c.card, 0, c.flags);
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(pcm_params_get_min(params, c.param), c.min);
        EXPECT_EQ(pcm_params_get_max(params, c.param), c.max);
        pcm_params_free(params);
    }
}

// The rate and period-size overrides must reach both pcm_params_get and the open check, and only
// for the PCM they were set on.
TEST_F(VcardTest, NarrowedRangesReachTheReportAndTheOpen) {
    const vc::PcmId id = vc::playback_pcm(1);
    ASSERT_TRUE(vc::set_range(id, PCM_PARAM_RATE, 16000, 16000));
    ASSERT_TRUE(vc::set_range(id, PCM_PARAM_PERIOD_SIZE, 160, 320));
    pcm_params *params = pcm_params_get(1, 0, PCM_OUT);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(pcm_params_get_max(params, PCM_PARAM_RATE), 16000u);
    EXPECT_EQ(pcm_params_get_min(params, PCM_PARAM_PERIOD_SIZE), 160u);
    // Periods keep their 2..32 default, so the buffer maximum becomes 320*32 = 10240.
    EXPECT_EQ(pcm_params_get_max(params, PCM_PARAM_BUFFER_SIZE), 320u * 32) << "follows the period size";
    pcm_params_free(params);

    // The rate check comes before period size in the table, so this open is refused for the rate;
    // a handle that is not ready still needs pcm_close.
    pcm_config cfg = config(480, 4);  // 48 kHz, 480 frames: outside both
    pcm *p = pcm_open(1, 0, PCM_OUT, &cfg);
    EXPECT_FALSE(pcm_is_ready(p));
    pcm_close(p);
    // 160 frames, 16-bit stereo at 16 kHz fits both narrowed ranges.
    close(open(1, PCM_OUT, config(160, 4, 2, PCM_FORMAT_S16_LE, 16000)));

    // The capture side and the other card keep theirs.
    params = pcm_params_get(1, 0, PCM_IN);
    EXPECT_EQ(pcm_params_get_max(params, PCM_PARAM_RATE), 48000u);
    pcm_params_free(params);

    // With the overrides cleared, 48 kHz and 480 frames fit the hardware limits again.
    ASSERT_TRUE(vc::clear_ranges(id));
    close(open(1, PCM_OUT, config(480, 4)));
}

// Both refused calls still count as queries, giving 3 in total.
TEST_F(VcardTest, RangesAndParamsFailuresFromAFile) {
    make_snd_dir();
    write_file(vc::config_path(vc::playback_pcm(2)),
               "range rate 8000 32000   # the PC offers less\nfail_params 2\n");
    EXPECT_EQ(pcm_params_get(2, 0, PCM_OUT), nullptr);
    EXPECT_EQ(pcm_params_get(2, 0, PCM_OUT), nullptr);
    pcm_params *params = pcm_params_get(2, 0, PCM_OUT);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(pcm_params_get_max(params, PCM_PARAM_RATE), 32000u);
    pcm_params_free(params);
    EXPECT_EQ(vc::counters(vc::playback_pcm(2)).params_queries, 3u);
}

// One armed fault spoils exactly one call. Card 7 does not exist, so its query is null. Getters
// given a null handle return 0, and freeing null is free(nullptr).
TEST_F(VcardTest, ParamsFailuresInProcessAndNullHandles) {
    ASSERT_TRUE(vc::fail_params(vc::playback_pcm(1), 1));
    EXPECT_EQ(pcm_params_get(1, 0, PCM_OUT), nullptr);
    pcm_params *params = pcm_params_get(1, 0, PCM_OUT);
    EXPECT_NE(params, nullptr);
    pcm_params_free(params);
    EXPECT_EQ(pcm_params_get(7, 0, PCM_OUT), nullptr);
    EXPECT_EQ(pcm_params_get_min(nullptr, PCM_PARAM_RATE), 0u);
    EXPECT_EQ(pcm_params_get_max(nullptr, PCM_PARAM_RATE), 0u);
    pcm_params_free(nullptr);
}

// The masks say what pcm_open takes: each format's bit is set exactly when a
// stream in that format opens, under the default and narrowed sample widths.
TEST_F(VcardTest, MasksMatchWhatOpens) {
    const vc::PcmId id = vc::playback_pcm(1);
    struct Case {
        unsigned min_bits, max_bits;
        unsigned format_word0, format_word1;  // kernel format bits 0..31, 32..63
    };
    // At 16..32 both 24-bit formats qualify, since S24_LE is stored in 32 bits. The 8..8 case
    // widens below the hardware's 16-bit minimum, which lets S8 in.
    const Case cases[] = {
            {16, 32, (1u << 2) | (1u << 6) | (1u << 10), 1u},  // S16_LE S24_LE S32_LE | S24_3LE
            {16, 16, 1u << 2, 0},
            {24, 24, 0, 1u},
            {8, 8, 1u << 0, 0},  // S8, once the card takes 8-bit samples
    };
    const enum pcm_format formats[] = {PCM_FORMAT_S16_LE, PCM_FORMAT_S32_LE, PCM_FORMAT_S8, PCM_FORMAT_S24_LE,
                                       PCM_FORMAT_S24_3LE};
    // Kernel format numbers, in the same order as formats[].
    const unsigned kernel[] = {2, 10, 0, 6, 32};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.min_bits) + ".." + std::to_string(c.max_bits));
        ASSERT_TRUE(vc::set_range(id, PCM_PARAM_SAMPLE_BITS, c.min_bits, c.max_bits));
        pcm_params *params = pcm_params_get(1, 0, PCM_OUT);
        ASSERT_NE(params, nullptr);
        const pcm_mask *access = pcm_params_get_mask(params, PCM_PARAM_ACCESS);
        const pcm_mask *format = pcm_params_get_mask(params, PCM_PARAM_FORMAT);
        const pcm_mask *subformat = pcm_params_get_mask(params, PCM_PARAM_SUBFORMAT);
        ASSERT_TRUE(access != nullptr && format != nullptr && subformat != nullptr);
        EXPECT_EQ(access->bits[0], (1u << 0) | (1u << 3));  // MMAP and RW interleaved
        EXPECT_EQ(format->bits[0], c.format_word0);
        EXPECT_EQ(format->bits[1], c.format_word1);
        for (size_t w = 2; w < sizeof(format->bits) / sizeof(format->bits[0]); ++w) EXPECT_EQ(format->bits[w], 0u);
        EXPECT_EQ(subformat->bits[0], 1u);
        for (size_t i = 0; i < sizeof(formats) / sizeof(formats[0]); ++i) {
            pcm_config cfg = config(480, 4, 2, formats[i]);
            pcm *p = pcm_open(1, 0, PCM_OUT, &cfg);
            // Reads the bit the same way set_bit writes it.
            const bool inMask = (format->bits[kernel[i] / 32] >> (kernel[i] % 32)) & 1u;
            EXPECT_EQ(pcm_is_ready(p) != 0, inMask) << "format " << formats[i];
            pcm_close(p);
        }
        pcm_params_free(params);
    }
    ASSERT_TRUE(vc::clear_ranges(id));
    pcm_params *params = pcm_params_get(1, 0, PCM_OUT);
    // RATE lies outside ACCESS..SUBFORMAT, so it has no mask.
    EXPECT_EQ(pcm_params_get_mask(params, PCM_PARAM_RATE), nullptr) << "a range, not a mask";
    EXPECT_EQ(pcm_params_get_mask(nullptr, PCM_PARAM_FORMAT), nullptr);
    pcm_params_free(params);
}

// S24_LE is sized as 32 bits; INVALID and MAX have no size.
TEST(PcmSizes, FormatsFramesAndBytes) {
    struct {
        pcm_format format;
        unsigned bits;
    } const formats[] = {{PCM_FORMAT_S16_LE, 16}, {PCM_FORMAT_S32_LE, 32}, {PCM_FORMAT_S8, 8},
                         {PCM_FORMAT_S24_LE, 32}, {PCM_FORMAT_S24_3LE, 24}, {PCM_FORMAT_INVALID, 0},
                         {PCM_FORMAT_MAX, 0}};
    for (const auto &f : formats) EXPECT_EQ(pcm_format_to_bits(f.format), f.bits) << f.format;

    // This test has no VcardTest fixture, so the open runs under a host root scoped to the test.
    orvhost::ScopedHostRoot root;
    // Six channels of S24_3LE is within the microphones' limit of 6. A frame is 6*3 = 18 bytes and
    // the buffer is 128*2 = 256 frames.
    pcm_config cfg = config(128, 2, 6, PCM_FORMAT_S24_3LE);
    pcm *p = pcm_open(0, 0, PCM_IN, &cfg);
    ASSERT_TRUE(pcm_is_ready(p)) << pcm_get_error(p);
    EXPECT_EQ(pcm_get_buffer_size(p), 256u);
    EXPECT_EQ(pcm_frames_to_bytes(p, 256), 256u * 18);
    // A trailing partial frame (17 bytes) is dropped by the integer division.
    EXPECT_EQ(pcm_bytes_to_frames(p, 256 * 18 + 17), 256u);
    pcm_close(p);
}

}  // namespace
