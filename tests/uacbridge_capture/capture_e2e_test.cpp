// The capture direction through the real uacbridge.
#include "capture_e2e.h"

namespace {

using namespace cape2e;

TEST_F(CaptureE2eTest, PcRecordsTheMicrophonesInOrder) {
    start();
    rec_start();
    std::this_thread::sleep_for(1500ms);
    const auto cstop_after = rec_stop();
    // The release carries the stop out after its 200 ms grace.
    EXPECT_GE(cstop_after, 190ms);
    EXPECT_LT(cstop_after, 1500ms);
    // The close thread or glass_pc, whichever comes first.
    ASSERT_TRUE(wait_log("pcm_close"));
    ASSERT_TRUE(wait_log("stream counters capture #"));
    sigterm();

    PcRecording r = pc_recording(480);
    ASSERT_TRUE(r.found);
    // The counter in the top 16 bits of every 24-bit sample arrives as the
    // 16-bit sample: in order, nothing repeated, frames missing only in
    // whole blocks the queue control dropped.
    EXPECT_GE(r.a.data, 48000u) << r.a.describe();
    // With the clocks in step the gadget never runs short. A source that a
    // loaded host makes late by a period may still be met with silence
    // ahead of the pointer ("glass_pc: Buffer insufficient"), in order.
    EXPECT_EQ(log_count("dynamic_pcm_compensate: Buffer insufficient"), 0u);
    ASSERT_FALSE(r.a.latency_ms.empty());
    // About half the ring plus a period, and the block's own 10 ms; the
    // bound leaves room for a loaded machine.
    EXPECT_LE(r.median_ms(), 45.0) << r.a.describe();
    printf("capture: %llu data frames, %llu gaps, latency median %.1f ms, max %.1f ms, cstop %.0f ms after the stop\n",
           static_cast<unsigned long long>(r.a.data), static_cast<unsigned long long>(r.gaps), r.median_ms(),
           r.max_ms(), std::chrono::duration<double, std::milli>(cstop_after).count());
    const std::string why = pc_ran_short();
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(r.a.backwards, 0u) << r.a.describe();
    EXPECT_EQ(r.odd_gaps, 0u) << r.a.describe();
    // Every frame of silence inside is one the daemon put in and counted.
    EXPECT_LE(r.a.inner_silence, daemon_silence_heard()) << r.a.describe();
    EXPECT_LE(r.max_ms(), 120.0) << r.a.describe();
}

TEST_F(CaptureE2eTest, StopAndStartWithin50msKeepThePcmOpen) {
    start();
    rec_start();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(sim_.send_state(0));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(sim_.send_state(2));
    EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_cstart"});
    std::this_thread::sleep_for(500ms);  // well past the grace
    EXPECT_TRUE(sim_.drain_records().empty());
    EXPECT_EQ(log_count("pcm release procedure execute.."), 0u);
    EXPECT_EQ(log_count("playback_pcm_close: pcm_close"), 0u);
    // Only an underrun (a stalled host) closes and reopens it meanwhile.
    const size_t reopens = log_count("XRUN and reopen pcm");
    EXPECT_EQ(log_count("glass_pc: pcm_close"), reopens);
    rec_stop();
    sigterm();
    // One stream from the first start to the last stop, bar such reopens.
    uacsim::Wav wav;
    ASSERT_TRUE(uacsim::read_wav(root_.path() + "/sim/snd/pcmC1D0p.wav", &wav));
    EXPECT_EQ(uacsim::read_playback_timing(root_.path() + "/sim/snd/pcmC1D0p.wav.timing").size(), 1u + reopens);
}

// A writer whose first open fails ends; the next recording gets a new one,
// which takes over the source the first one left running.
TEST_F(CaptureE2eTest, WriterThatEndedEarlyIsStartedAgainAtTheNextRecording) {
    write_file("/sim/snd/pcmC1D0p.conf", "fail_open 3 ENODEV\n");
    start();
    rec_start();
    ASSERT_TRUE(wait_log("glass_pc_1: PCM open failed, exit!"));
    ASSERT_TRUE(wait_log("glass_pc_1: exite finish!"));
    rec_stop();
    rec_start();
    ASSERT_TRUE(wait_log("control_1: play_device exited, create!", 2));
    ASSERT_TRUE(wait_log("Enter glass_pc_1 thread", 2));
    std::this_thread::sleep_for(800ms);
    rec_stop();
    ASSERT_TRUE(wait_log("pcm_close"));
    EXPECT_EQ(log_count("recorder_data_thread: start"), 1u);
    sigterm();
    PcRecording r = pc_recording(480, /*latency=*/false);
    ASSERT_TRUE(r.found);
    EXPECT_GE(r.a.data, 24000u) << r.a.describe();
    const std::string why = pc_ran_short();
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(r.a.backwards, 0u) << r.a.describe();
}

TEST_F(CaptureE2eTest, DirectMicrophonesFoldedToStereo) {
    write_file("/data/property/persistent/persist.uac.directly_mic", "1");
    // Channel 0 counts low, 1 high, the rest carry constants that must be
    // summed in: left = counter low + 0 + 0, right = counter high + 0 + 0,
    // plus 7 on the right from channels 3 and 5 (3 + 4).
    write_file("/sim/snd/pcmC0D0c.conf", "source count lo hi 0 3 0 4\n");
    start();
    const std::string mixer = uacsim::read_text(root_.path() + "/sim/tinymix.log");
    EXPECT_EQ(uacsim::count_lines(mixer, "\n"), 33u);
    rec_start();
    std::this_thread::sleep_for(1000ms);
    rec_stop();
    // Each direct source ends with its recording (the first one may already
    // have served it, if the recording started before its first pass).
    const auto end = Clock::now() + 5s;
    while (log_count("mic_data_thread: normal exit") < log_count("mic_data_thread: start") && Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(log_count("mic_data_thread: normal exit"), log_count("mic_data_thread: start"));
    EXPECT_GE(log_count("mic_data_thread: start"), 1u);
    // The orderly end joins the source that ended with the recording.
    dormant_and_exit();
    EXPECT_EQ(log_count("glass_pc_1: normal exit!"), 1u);

    uacsim::Wav wav;
    ASSERT_TRUE(uacsim::read_wav(root_.path() + "/sim/snd/pcmC1D0p.wav", &wav));
    // Undo the 7 on the right, then read the counter.
    uint64_t data = 0, wrong = 0;
    int64_t last = -1;
    uint64_t backwards = 0;
    for (size_t i = 0; i + 4 <= wav.data.size(); i += 4) {
        uint16_t lo, hi;
        memcpy(&lo, &wav.data[i], 2);
        memcpy(&hi, &wav.data[i + 2], 2);
        if (lo == 0 && hi == 0) continue;
        if (hi < 7) {
            ++wrong;
            continue;
        }
        const int64_t n = static_cast<int64_t>(lo) | static_cast<int64_t>(hi - 7) << 16;
        if (last >= 0 && n <= last) ++backwards;
        last = n;
        ++data;
    }
    EXPECT_GE(data, 24000u);
    EXPECT_EQ(wrong, 0u);
    printf("direct microphones: %llu data frames, %llu out of order, %llu underrun frames at the PC\n",
           static_cast<unsigned long long>(data), static_cast<unsigned long long>(backwards),
           static_cast<unsigned long long>(pc_underrun_frames()));
    // The codec's ring is one read (5.3 ms): a late read loses frames there,
    // so only the order is checked, not where the gaps fall.
    const std::string why = pc_ran_short();
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(backwards, 0u);
}

}  // namespace
