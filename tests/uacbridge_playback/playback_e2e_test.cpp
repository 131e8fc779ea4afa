// The playback direction through the real daemon: the PC plays a counting
// pattern into the gadget card, and what reaches the AudioTrack (or the
// codec, on the direct path) is checked frame by frame.
#include <signal.h>

#include <cutils/properties.h>

#include "e2e_fixture.h"

namespace {

using namespace playe2e;

constexpr uint32_t kBlockFrames = 192;  // one period of configuration 1

TEST_F(DaemonPlaybackTest, CountingPatternReachesTheTrackCompleteAndInOrder) {
    pc_conf("source count lo hi\n");
    start();
    play_start();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(sim_.send_command("debug_show", 3s));
    ASSERT_TRUE(wait_log("PCM Opened, tracker Active"));
    play_stop();
    // Between streams the track keeps playing silence.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(sim_.send_command("debug_show", 3s));
    ASSERT_TRUE(wait_log("PCM Closed, tracker Active"));
    // The pool keeps its 8 blocks; the stop's zero-filled block may arrive
    // after the pause's drain and wait for the next stream.
    EXPECT_EQ(playfiles::count_lines(log(), "Buffer List: avail 0, free 8") +
                      playfiles::count_lines(log(), "Buffer List: avail 1, free 7"),
              1u);
    dormant_and_exit();

    std::vector<int> ids = playfiles::track_ids(root_.path());
    ASSERT_EQ(ids.size(), 1u);
    TrackRun run;
    ASSERT_TRUE(read_track(root_.path(), ids[0], &run));
    EXPECT_EQ(run.sidecar.keys["stream"], "0");  // voice call, card 1
    EXPECT_EQ(run.wav.channels, 2u);
    EXPECT_EQ(run.wav.rate, 48000u);
    const playmeasure::Analysis &a = run.analysis;
    // Two seconds of stream, less what the stop cut off.
    EXPECT_GE(a.data, 48000u * 3 / 2) << a.describe();
    EXPECT_EQ(a.backwards, 0u) << a.describe();
    // Frames go missing only where the overload rule dropped blocks (each
    // drop is in the log) or where the gadget's ring overran while the host
    // stalled the daemon (the card counts them).
    const std::string text = log();
    EXPECT_LE(a.skipped, playfiles::dropped_blocks(text) * kBlockFrames + run.gadget_frames_lost)
            << a.describe();
    // The track buffer plus the gadget's period, and the two periods the
    // bridge may add (see the benchmark for the steady-state figures).
    ASSERT_FALSE(a.latency_ms.empty());
    printf("PC to track: latency p50 %.1f ms, p99 %.1f ms, max %.1f ms; %llu blocks dropped; "
           "%llu frames of underrun silence inside the stream, %llu frames lost at the gadget\n",
           a.percentile(50), a.percentile(99), a.percentile(100),
           static_cast<unsigned long long>(playfiles::dropped_blocks(text)),
           static_cast<unsigned long long>(a.inner_silence),
           static_cast<unsigned long long>(run.gadget_frames_lost));
    EXPECT_LT(a.percentile(50), 4 + 25 + 8) << "median PC-to-output latency in ms";
    EXPECT_EQ(playfiles::count_lines(text, "tracker_data_thread: tracker resume"), 1u);
    EXPECT_EQ(playfiles::count_lines(text, "tracker_data_thread: exit, tid"), 1u);
    EXPECT_EQ(playfiles::count_lines(text, "pc_glass_1: exit!"), 1u);
}

TEST_F(DaemonPlaybackTest, DirectSpeakerPathPlaysEveryBlockToTheCodecAndEndsInOrder) {
    pc_conf("source count lo hi\n");
    ASSERT_EQ(property_set("persist.uac.directly_speaker", "1"), 0);
    std::string path_env =
            std::string("PATH=") + ORV_TINYMIX_DIR + ":" + (getenv("PATH") ? getenv("PATH") : "");
    start({path_env});
    EXPECT_EQ(playfiles::read_text(path("/sim/tinymix.log")),
              "0\tQUAT_MI2S_RX Audio Mixer MultiMedia1\t1\n");
    for (int round = 1; round <= 2; ++round) {
        play_start();
        std::this_thread::sleep_for(700ms);
        // The sink started with pc_glass serves the first stream when that
        // comes before it looked; each stream's sink ends at the stop.
        const size_t ended = playfiles::count_lines(log(), "speaker_data_thread: normal exit");
        play_stop();
        ASSERT_TRUE(wait_log("speaker_data_thread: normal exit", ended + 1));
    }
    // The sinks ended at the stops, long before: still an orderly end.
    dormant_and_exit();
    EXPECT_EQ(playfiles::count_lines(log(), "pthread tracker_thread join failed"), 0u);
    EXPECT_TRUE(playfiles::track_ids(root_.path()).empty());

    playfiles::Wav wav;
    ASSERT_TRUE(playfiles::read_wav(path("/sim/snd/pcmC0D0p.wav"), &wav));
    EXPECT_EQ(wav.channels, 2u);
    playmeasure::Analysis a = playmeasure::analyse(wav.data);
    // Unchanged and in order; the count jumps only between the streams.
    EXPECT_GE(a.data, 48000u) << a.describe();
    EXPECT_EQ(a.backwards, 0u) << a.describe();
    EXPECT_LE(a.jumps, 2u) << a.describe();
    // The first stream alone never counts to a second: the second was heard.
    EXPECT_GE(a.last, 48000) << a.describe();
}

TEST_F(DaemonPlaybackTest, ReaderWhoseFirstOpenFailedIsStartedAgainAtTheNextStart) {
    pc_conf("source count lo hi\nfail_open 3\n");
    start();
    play_start();
    ASSERT_TRUE(wait_log("pc_glass_1: PCM open failed, exit thread"));
    play_stop();
    play_start();
    ASSERT_TRUE(wait_log("control_1: cap_device exited, create!", 2));
    ASSERT_TRUE(wait_log("Enter pc_glass_1 thread", 2));
    std::this_thread::sleep_for(1s);
    play_stop();
    dormant_and_exit();
    const std::string text = log();
    // One sink all along: the new reader joined the one its predecessor started.
    EXPECT_EQ(playfiles::count_lines(text, "tracker_data_thread: start, tid"), 1u);
    EXPECT_EQ(playfiles::count_lines(text, "tracker_data_thread: exit, tid"), 1u);
    std::vector<int> ids = playfiles::track_ids(root_.path());
    ASSERT_EQ(ids.size(), 1u);
    TrackRun run;
    ASSERT_TRUE(read_track(root_.path(), ids[0], &run));
    EXPECT_GE(run.analysis.data, 48000u / 2) << run.analysis.describe();
    EXPECT_LE(run.analysis.skipped,
              playfiles::dropped_blocks(text) * kBlockFrames + run.gadget_frames_lost);
    EXPECT_EQ(run.analysis.backwards, 0u) << run.analysis.describe();
}

TEST_F(DaemonPlaybackTest, DormantDuringAStreamEndsInOrder) {
    pc_conf("source count lo hi\n");
    start();
    play_start();
    std::this_thread::sleep_for(300ms);
    dormant_and_exit();
    EXPECT_EQ(playfiles::count_lines(log(), "pc_glass: pcm_close"), 1u);
}

}  // namespace
