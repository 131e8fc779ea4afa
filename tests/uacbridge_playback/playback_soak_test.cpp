// Streaming (6 s in the suite; UACBRIDGE_SOAK_SECONDS=60 for the minute) through the
// real daemon with the PC's clock 200 ppm (UACBRIDGE_SOAK_PPM) fast or slow
// against the output's:
// whatever the drift does to the queue, every frame that reaches the track
// is in order, and every frame that does not is a block the overload rule
// dropped and logged.
#include <signal.h>
#include <stdlib.h>

#include <sstream>

#include "e2e_fixture.h"

namespace {

using namespace playe2e;

constexpr uint32_t kBlockFrames = 192;

struct SoakCase {
    const char *name;
    int ppm;
};

class PlaybackSoakTest : public DaemonPlaybackTest,
                         public ::testing::WithParamInterface<SoakCase> {};

// The queue the dump saw while the stream ran: "avail" of the playback section.
std::vector<unsigned long> queue_samples(const std::string &log) {
    std::vector<unsigned long> out;
    std::istringstream in(log);
    std::string line;
    bool running = false;
    while (std::getline(in, line)) {
        if (line.find("UAC PLAYBACK: ") != std::string::npos) {
            running = line.find("UAC PLAYBACK: Running") != std::string::npos;
            continue;
        }
        size_t pos = line.find("Buffer List: avail ");
        if (running && pos != std::string::npos) {
            out.push_back(strtoul(line.c_str() + pos + 19, nullptr, 10));
            running = false;
        }
    }
    return out;
}

// The count of every overload line.
std::vector<unsigned long> overload_counts(const std::string &log) {
    static const std::string kLine = "there are too many data ";
    std::vector<unsigned long> out;
    for (size_t pos = log.find(kLine); pos != std::string::npos; pos = log.find(kLine, pos + 1)) {
        out.push_back(strtoul(log.c_str() + pos + kLine.size(), nullptr, 10));
    }
    return out;
}

double median_of(const std::vector<double> &v, size_t from, size_t to) {
    std::vector<double> part(v.begin() + static_cast<long>(std::min(from, v.size())),
                             v.begin() + static_cast<long>(std::min(to, v.size())));
    if (part.empty())
        return 0.0;
    std::sort(part.begin(), part.end());
    return part[part.size() / 2];
}

TEST_P(PlaybackSoakTest, QueueStaysBoundedAndEveryLossIsADroppedBlock) {
    const char *env = getenv("UACBRIDGE_SOAK_SECONDS");
    const int seconds = env != nullptr && atoi(env) > 0 ? atoi(env) : 6;
    // UACBRIDGE_SOAK_PPM changes the size of the offset (default 200).
    const char *ppm_env = getenv("UACBRIDGE_SOAK_PPM");
    const int ppm = (GetParam().ppm > 0 ? 1 : -1) *
                    (ppm_env != nullptr && atoi(ppm_env) > 0 ? atoi(ppm_env) : 200);
    pc_conf("source count lo hi\nppm " + std::to_string(ppm) + "\n");
    start();
    play_start();
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(sim_.send_command("debug_show", 3s));
        // One command per read: a command still in the pipe would swallow the next.
        ASSERT_TRUE(wait_log("----------END OF DUMP-----------", static_cast<size_t>(s) + 1));
    }
    play_stop();
    dormant_and_exit();

    const std::string text = log();
    std::vector<int> ids = playfiles::track_ids(root_.path());
    ASSERT_EQ(ids.size(), 1u);
    TrackRun run;
    ASSERT_TRUE(read_track(root_.path(), ids[0], &run));
    const playmeasure::Analysis &a = run.analysis;
    const uint64_t dropped = playfiles::dropped_blocks(text);
    std::vector<unsigned long> queue = queue_samples(text);
    ASSERT_FALSE(queue.empty());
    const unsigned long max_queue = *std::max_element(queue.begin(), queue.end());
    // Latency per block over the run: its start and its end.
    const size_t per_second = 48000 / kBlockFrames;
    const double early = median_of(a.latency_ms, per_second, 6 * per_second);
    const size_t n = a.latency_ms.size();
    const double late = median_of(a.latency_ms, n > 6 * per_second ? n - 5 * per_second : 0, n);
    const uint64_t underrun = strtoull(run.sidecar.keys["underrun_frames"].c_str(), nullptr, 10);
    printf("PC clock %+d ppm, %d s: %llu frames played; %llu blocks dropped in %llu overloads; "
           "%llu frames lost at the gadget; queue max %lu blocks at the dumps; latency median %.1f "
           "ms "
           "in the first seconds, %.1f ms in the last, p99 %.1f ms, max %.1f ms; %llu frames of "
           "silence inside the stream, track underrun %llu frames\n",
           ppm, seconds, static_cast<unsigned long long>(a.data),
           static_cast<unsigned long long>(dropped),
           static_cast<unsigned long long>(playfiles::count_lines(text, "there are too many data")),
           static_cast<unsigned long long>(run.gadget_frames_lost), max_queue, early, late,
           a.percentile(99), a.percentile(100), static_cast<unsigned long long>(a.inner_silence),
           static_cast<unsigned long long>(underrun));

    EXPECT_EQ(a.backwards, 0u) << a.describe();
    // Every frame missing inside the stream is in a block the overload
    // rule dropped, or was lost in the gadget's ring while the host stalled
    // (losses at the stream's very ends show no gap, hence not equal).
    EXPECT_LE(a.skipped, dropped * kBlockFrames + run.gadget_frames_lost) << a.describe();
    // The rule fires at seven queued blocks (eight: the reader was ahead).
    for (unsigned long q : overload_counts(text)) {
        EXPECT_GE(q, 7u);
        EXPECT_LE(q, 8u);
    }
    // The queue stays short: most blocks see the track's buffer (20 ms), its
    // mixer period (5 ms), the gadget's period (4 ms) and at most seven
    // queued blocks (28 ms); host stalls push a few beyond.
    EXPECT_LT(a.percentile(95), 20 + 5 + 4 + 28);
    // Nothing else is lost.
    EXPECT_GE(a.data + a.skipped, static_cast<uint64_t>(seconds) * 48000 * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(PcClock, PlaybackSoakTest,
                         ::testing::Values(SoakCase{"Fast200ppm", 200},
                                           SoakCase{"Slow200ppm", -200}),
                         [](const ::testing::TestParamInfo<SoakCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
