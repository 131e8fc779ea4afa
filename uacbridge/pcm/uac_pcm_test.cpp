/*
 * Tests uac_pcm_open and sample_is_playable against vcard, which here fails a PCM's opens or
 * parameter reads a set number of times and narrows one parameter's range. The fixture resets
 * vcard and log capture around each test and shortens both retry delays so that failing cases run
 * fast. Parameterised tables cover open attempts per direction and each parameter out of range.
 * Single tests cover the pause timing, a missing card, and parameters that become readable late or
 * never.
 */
#include "uac_pcm.h"

#include <gtest/gtest.h>
#include <errno.h>

#include <chrono>

#include <orvhost/logcapture.h>
#include <orvhost/scoped_root.h>
#include <orvhost/vcard.h>

#include "../core/delays.h"
#include "stream_counters.h"

namespace {

using namespace std::chrono_literals;
namespace logc = orvhost::logcapture;
namespace vcard = orvhost::vcard;

pcm_config gadget_config() {
    pcm_config c{};
    c.channels = 2;
    c.rate = 48000;
    c.period_size = 480;
    c.period_count = 4;
    c.format = PCM_FORMAT_S16_LE;
    return c;
}

class UacPcmTest : public ::testing::Test {
protected:
    void SetUp() override {
        vcard::reset();
        logc::begin();
        // 5 ms and 2 ms in place of the configured pauses keep the retry cases short; TearDown
        // puts the defaults back.
        uac_set_delay(UacDelay::kPcmOpenRetry, 5ms);
        uac_set_delay(UacDelay::kParamsRetry, 2ms);
    }
    void TearDown() override {
        logc::end();
        uac_reset_delays();
        vcard::reset();
    }
    size_t errors(const char *needle) { return logc::count("UAC_DEVICE", needle); }
    orvhost::ScopedHostRoot root_;
};

// failing_opens is how many opens vcard fails with EBUSY before one succeeds; expect_unable_lines
// equals the failed attempts, capped by retries.
struct OpenCase {
    const char *name;
    unsigned flags;
    int retries;
    unsigned failing_opens;
    int expect_rc;
    size_t expect_unable_lines;
    const char *expect_dir;     // "device ok" line: "in" / "out" / nullptr
    const char *expect_failed;  // "PCM open failed" subject or nullptr
};

class UacPcmOpenTest : public UacPcmTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(UacPcmOpenTest, RetriesAndReports) {
    const OpenCase &c = GetParam();
    vcard::PcmId id{1, 0, c.flags == PCM_IN};
    ASSERT_TRUE(vcard::fail_opens(id, c.failing_opens, EBUSY));
    // A non-null marker: with no attempt uac_pcm_open leaves it as it is, which the else branch
    // checks.
    struct pcm *pcm = reinterpret_cast<struct pcm *>(0x1);
    Stream_Counters counters;
    // Bound only around the call, so the failed attempts land in `counters`.
    stream_counters_bind_thread(&counters);
    int rc = uac_pcm_open(1, 0, c.flags, gadget_config(), &pcm, c.retries);
    stream_counters_bind_thread(nullptr);
    EXPECT_EQ(rc, c.expect_rc);
    EXPECT_EQ(errors("Unable to open pcm_in device"), c.expect_unable_lines);
    // Every failed attempt counts for the direction whose thread opened it.
    EXPECT_EQ(counters.current(Stream_Count::kOpenRetries), c.expect_unable_lines);
    if (c.expect_dir != nullptr) {
        EXPECT_EQ(errors((std::string("uac_pcm_open:open pcm_") + c.expect_dir + " device ok").c_str()),
                  1u);
    }
    if (c.expect_failed != nullptr) {
        EXPECT_EQ(errors((std::string("welba_log :") + c.expect_failed + " error:PCM open failed").c_str()),
                  1u);
    }
    if (rc == 0) {
        ASSERT_NE(pcm, nullptr);
        EXPECT_TRUE(pcm_is_ready(pcm));
        pcm_close(pcm);
    } else {
        // No half-open handle reaches the caller, and none is left open.
        EXPECT_EQ(pcm, c.retries == 0 ? reinterpret_cast<struct pcm *>(0x1) : nullptr);
    }
    // No handle of the PCM stays open after the call and the close above, whether the opens failed
    // or not.
    EXPECT_EQ(vcard::counters(id).handles_open, 0);
}

// all_fail_playback fails 5 opens but allows 3 attempts, so it gets 3 lines and -1; no_attempt
// passes 0 retries and gets -1 with no 'Unable' line.
INSTANTIATE_TEST_SUITE_P(
        Cases, UacPcmOpenTest,
        ::testing::Values(
                OpenCase{"first_try_capture", PCM_IN, 3, 0, 0, 0, "in", nullptr},
                OpenCase{"first_try_playback", PCM_OUT, 3, 0, 0, 0, "out", nullptr},
                OpenCase{"second_try", PCM_IN, 3, 1, 0, 1, "in", nullptr},
                OpenCase{"third_try", PCM_OUT, 3, 2, 0, 2, "out", nullptr},
                OpenCase{"all_fail_capture", PCM_IN, 3, 3, -1, 3, nullptr, "Mic"},
                OpenCase{"all_fail_playback", PCM_OUT, 3, 5, -1, 3, nullptr, "Speaker"},
                OpenCase{"no_attempt", PCM_IN, 0, 0, -1, 0, nullptr, "Mic"}),
        [](const ::testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

TEST_F(UacPcmTest, PausesAfterEveryFailedAttemptTheLastToo) {
    uac_set_delay(UacDelay::kPcmOpenRetry, 40ms);
    ASSERT_TRUE(vcard::fail_opens(vcard::capture_pcm(1), 3, EBUSY));
    struct pcm *pcm = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(uac_pcm_open(1, 0, PCM_IN, gadget_config(), &pcm, 3), -1);
    // Three failed attempts each pause 40 ms, so at least 120 ms pass, counting the pause after
    // the third.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 120ms);
}

TEST_F(UacPcmTest, MissingCardFailsWithTheCardsErrorText) {
    struct pcm *pcm = nullptr;
    // Card 9 is not set up in vcard; the one attempt fails and leaves no handle open.
    EXPECT_EQ(uac_pcm_open(9, 0, PCM_OUT, gadget_config(), &pcm, 1), -1);
    auto lines = logc::lines();
    ASSERT_FALSE(lines.empty());
    // The first captured line is the failure line; its text is the same for either direction, so a
    // playback open matches 'pcm_in'.
    EXPECT_NE(lines[0].msg.find("uac_pcm_open:Unable to open pcm_in device ("), std::string::npos);
    EXPECT_EQ(vcard::totals().handles_open, 0);
}

// max 0 leaves the range as vcard has it; otherwise `narrowed` is set to min..max and the call's
// values (2 channels, 48000 Hz, 16 bits, 480 frames, 4 periods) are checked against it.
struct PlayableCase {
    const char *name;
    pcm_param narrowed;
    unsigned min, max;
    int expect;
    const char *expect_line;  // nullptr: no error line
};

class SampleIsPlayableTest : public UacPcmTest,
                             public ::testing::WithParamInterface<PlayableCase> {};

TEST_P(SampleIsPlayableTest, ChecksEveryParameter) {
    const PlayableCase &c = GetParam();
    if (c.max != 0) {
        ASSERT_TRUE(vcard::set_range(vcard::playback_pcm(1), c.narrowed, c.min, c.max));
    }
    // An out-of-range rate still lets the other four checks run and log.
    EXPECT_EQ(sample_is_playable(1, 0, 2, 48000, 16, 480, 4), c.expect);
    if (c.expect_line != nullptr) {
        EXPECT_EQ(errors(c.expect_line), 1u) << c.expect_line;
    } else {
        EXPECT_EQ(errors("device only supports"), 0u);
    }
}

// Each case puts one value just outside the range: below a new minimum logs the '>=' line, above a
// new maximum the '<=' line.
INSTANTIATE_TEST_SUITE_P(
        Cases, SampleIsPlayableTest,
        ::testing::Values(
                PlayableCase{"fits", PCM_PARAM_RATE, 0, 0, 1, nullptr},
                PlayableCase{"rate_above_max", PCM_PARAM_RATE, 8000, 44100, 0,
                             "Sample rate is 48000Hz, device only supports <= 44100Hz"},
                PlayableCase{"rate_below_min", PCM_PARAM_RATE, 96000, 192000, 0,
                             "Sample rate is 48000Hz, device only supports >= 96000Hz"},
                PlayableCase{"channels", PCM_PARAM_CHANNELS, 1, 1, 0,
                             "Sample is 2 channels, device only supports <= 1 channels"},
                PlayableCase{"bits", PCM_PARAM_SAMPLE_BITS, 24, 32, 0,
                             "Bitrate is 16 bits, device only supports >= 24 bits"},
                PlayableCase{"period_size", PCM_PARAM_PERIOD_SIZE, 16, 256, 0,
                             "Period size is 480 frames, device only supports <= 256 frames"},
                PlayableCase{"periods", PCM_PARAM_PERIODS, 8, 16, 0,
                             "Period count is 4 periods, device only supports >= 8 periods"}),
        [](const ::testing::TestParamInfo<PlayableCase> &info) { return std::string(info.param.name); });

TEST_F(UacPcmTest, ParamsReadableOnlyAtTheFourthRetry) {
    ASSERT_TRUE(vcard::fail_params(vcard::playback_pcm(1), 4));
    // Four failing reads: the first read and three retries fail and the fourth retry reads, so
    // four warnings and a result of 1.
    EXPECT_EQ(sample_is_playable(1, 0, 2, 48000, 16, 480, 4), 1);
    EXPECT_EQ(logc::count("UAC_DEVICE", "get PCM params failed, try again later"), 4u);
}

TEST_F(UacPcmTest, ParamsNeverReadable) {
    ASSERT_TRUE(vcard::fail_params(vcard::playback_pcm(1), 100));
    EXPECT_EQ(sample_is_playable(1, 0, 2, 48000, 16, 480, 4), 0);
    // Ten retries after the first read, all failing, then the error line naming device 0.
    EXPECT_EQ(logc::count("UAC_DEVICE", "get PCM params failed, try again later"), 10u);
    EXPECT_EQ(errors("Unable to get PCM params 0"), 1u);
}

}  // namespace
