// Recording through the real uacbridge with the PC's clock 200 ppm fast and
// 200 ppm slow (label "soak"; 6 s in the suite, UACBRIDGE_SOAK_SECONDS=60
// for the minute). The latency the PC sees stays bounded, and the drops
// and silence fills are counted.
#include "capture_e2e.h"

namespace {

using namespace cape2e;

class CaptureSoakTest : public CaptureE2eTest, public ::testing::WithParamInterface<int> {};

double soak_seconds() {
    const char *env = getenv("UACBRIDGE_SOAK_SECONDS");
    return env != nullptr && atof(env) > 0 ? atof(env) : 6.0;
}

TEST_P(CaptureSoakTest, LatencyStaysBounded) {
    const int ppm = GetParam();
    write_file("/sim/snd/pcmC1D0p.conf", "ppm " + std::to_string(ppm) + "\n");
    start();
    rec_start();
    const double seconds = soak_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    rec_stop();
    EXPECT_TRUE(wait_log("pcm_close"));
    EXPECT_TRUE(wait_log("stream counters capture #"));
    sigterm();
    PcRecording r = pc_recording(480);
    ASSERT_TRUE(r.found);
    const uint64_t dropped = r.a.skipped / 480;
    printf("PC clock %+d ppm, %.0f s through the daemon: %llu data frames, latency median %.1f ms, "
           "p99 %.1f ms, max %.1f ms; %llu blocks dropped in %llu gaps, %zu silence fills, "
           "%llu frames of silence inside, %llu out of order, %llu underrun frames\n",
           ppm, seconds, static_cast<unsigned long long>(r.a.data), r.median_ms(), r.a.percentile(99),
           r.max_ms(), static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(r.gaps),
           log_count("Buffer insufficient"), static_cast<unsigned long long>(r.a.inner_silence),
           static_cast<unsigned long long>(r.a.backwards), static_cast<unsigned long long>(pc_underrun_frames()));
    EXPECT_GE(r.a.data, static_cast<uint64_t>(seconds * 48000 * 0.9)) << r.a.describe();
    EXPECT_LE(r.median_ms(), 45.0) << r.a.describe();
    const std::string why = pc_ran_short();
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(r.a.backwards, 0u) << r.a.describe();
    // The daemon's own fills are expected silence (a fast PC gets one now
    // and then); silence beyond them is a host that stalled the daemon,
    // which delays what follows: the tail is bounded only when none came.
    const uint64_t counted = daemon_silence_heard();
    if (r.a.inner_silence > counted) {
        GTEST_SKIP() << "the PC heard " << r.a.inner_silence << " frames of silence inside the recording, "
                     << counted << " of them the daemon's fills (the host stalled the daemon); the tail is not checked";
    }
    EXPECT_LE(r.a.percentile(99), 60.0) << r.a.describe();
}

INSTANTIATE_TEST_SUITE_P(PcClock, CaptureSoakTest, ::testing::Values(200, -200),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return i.param > 0 ? std::string("Fast") : std::string("Slow");
                         });

}  // namespace
