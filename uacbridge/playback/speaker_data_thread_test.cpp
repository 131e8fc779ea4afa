// The direct speaker path: pc_glass with persist.uac.directly_speaker, the
// codec's speaker PCM on virtual card 0, and the mixer route through the
// tinymix stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cutils/properties.h>

#include "../testing/playback_test_util.h"

namespace {

using namespace playtest;
namespace vcard = orvhost::vcard;

class SpeakerTest : public CapDeviceTest {
  protected:
    void SetUp() override {
        CapDeviceTest::SetUp();
        pc_plays_counting();
        ASSERT_EQ(property_set("persist.uac.directly_speaker", "1"), 0);
    }
    // pc_glass starts a sink at once; with no stream it opens the codec,
    // finds nothing to do and ends (unless the codec is missing).
    void start_reader(bool codec_present = true) {
        Audio_Device &d = make_device();
        ASSERT_NE(d.directly_speaker, 0);
        reader_.start(pc_glass, &d);
        ASSERT_TRUE(log_wait("speaker_data_thread: start, tid"));
        if (codec_present) {
            ASSERT_TRUE(log_wait("speaker_data_thread: normal exit"));
        }
        ASSERT_TRUE(wait_until([&] { return !d.worker_created.load(); }));
    }
    Content codec_content() { return check_counting(vcard::recorded(vcard::playback_pcm(0))); }
    vcard::Counters codec() { return vcard::counters(vcard::playback_pcm(0)); }
};

TEST_F(SpeakerTest, EachStreamGetsASinkThatWritesEveryBlockUnchanged) {
    start_reader();
    for (int round = 1; round <= 2; ++round) {
        stream_start();
        ASSERT_TRUE(log_wait("speaker_data_thread: start, tid", 1 + round));
        // 300 ms of audio: the codec starts once half its 128 ms buffer is queued.
        ASSERT_TRUE(wait_until([&] { return codec_content().data >= 48u * 300; }));
        stream_stop();
        ASSERT_TRUE(log_wait("speaker_data_thread: normal exit", 1 + round));
        ASSERT_TRUE(wait_until([&] { return !dev().worker_created.load(); }));
    }
    Content c = codec_content();
    // One recording per stream, each a run of the count: nothing lost,
    // repeated or reordered within it, and no other content.
    EXPECT_EQ(c.backwards, 0u) << c.describe();
    EXPECT_EQ(c.foreign, 0u) << c.describe();
    EXPECT_EQ(codec().handles_open, 0);
    EXPECT_EQ(codec().transfer_errors, 0u);
    EXPECT_TRUE(wait_until([&] { return pool_size() == 8; }));
    // The sinks ended long ago; pc_glass still ends in order.
    dormant();
    ASSERT_TRUE(reader_.join());
    EXPECT_EQ(log_count("pthread tracker_thread join failed"), 0u);
    EXPECT_EQ(log_count("pc_glass_1: exit!"), 1u);
}

TEST_F(SpeakerTest, StreamThatOutlivesDormantEndsTheSinkToo) {
    start_reader();
    stream_start();
    ASSERT_TRUE(log_wait("speaker_data_thread: start, tid", 2));
    ASSERT_TRUE(wait_until([&] { return codec().frames_transferred > 0; }));
    dormant();
    ASSERT_TRUE(reader_.join());
    EXPECT_EQ(log_count("speaker_data_thread: normal exit"), 2u);
    EXPECT_EQ(codec().handles_open, 0);
}

TEST_F(SpeakerTest, MissingCodecPcmEndsTheSinkAndThePoolFills) {
    ASSERT_TRUE(vcard::set_card_present(0, false));
    start_reader(/*codec_present=*/false);
    EXPECT_EQ(log_count("speaker_data_thread: open local pcm count over, exit!"), 1u);
    stream_start();
    ASSERT_TRUE(log_wait("speaker_data_thread: open local pcm count over, exit!", 2));
    ASSERT_TRUE(wait_until([&] { return !dev().worker_created.load(); }));
    // pc_glass goes on until its pool is used up.
    ASSERT_TRUE(wait_until([&] { return dev().avail_count() == 8; }));
    EXPECT_EQ(dev().free_count(), 0u);
    EXPECT_EQ(dev().local_pcm, nullptr);
    stream_stop();
    ASSERT_TRUE(log_wait("pc_glass: pcm_close"));
    EXPECT_EQ(pool_size(), 8u);
    // The next stream tries once more, and only once: its reader waits for
    // free blocks in 50 ms steps all the while, with the last stop's mark set.
    stream_start();
    ASSERT_TRUE(log_wait("speaker_data_thread: open local pcm count over, exit!", 3));
    ASSERT_TRUE(wait_until([&] { return dev().avail_count() == 8; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log_count("speaker_data_thread: start, tid"), 3u);
    stream_stop();
    ASSERT_TRUE(log_wait("pc_glass: pcm_close", 2));
    EXPECT_EQ(pool_size(), 8u);
    EXPECT_EQ(vcard::totals().handles_open, 0);
}

// A codec that fails every write: tried again about a period later, one line
// for the lot (a second would follow a second later), and the pool stays whole.
TEST_F(SpeakerTest, PersistentWriteErrorsArePacedAndLoggedOnce) {
    start_reader();
    stream_start();
    ASSERT_TRUE(log_wait("speaker_data_thread: start, tid", 2));
    ASSERT_TRUE(wait_until([&] { return codec().frames_transferred > 0; }));
    ASSERT_TRUE(vcard::fail_transfers(vcard::playback_pcm(0), 1000, EIO));
    ASSERT_TRUE(log_wait("speaker_data_thread: pcm_write failed"));
    const uint64_t errors = codec().transfer_errors;
    std::this_thread::sleep_for(400ms);
    // A block every 4 ms would be 100 tries; a period apart, about 20.
    EXPECT_LE(codec().transfer_errors - errors, 40u);
    EXPECT_GE(codec().transfer_errors - errors, 3u) << "the sink gave up";
    EXPECT_EQ(log_count("speaker_data_thread: pcm_write failed"), 1u);
    ASSERT_TRUE(vcard::fail_transfers(vcard::playback_pcm(0), 0, EIO));
    const uint64_t frames = codec().frames_transferred;
    ASSERT_TRUE(wait_until([&] { return codec().frames_transferred >= frames + 10 * kPeriod; }));
    stream_stop();
    ASSERT_TRUE(log_wait("speaker_data_thread: normal exit", 2));
    ASSERT_TRUE(wait_until([&] { return pool_size() == 8; }));
    Content c = codec_content();
    EXPECT_EQ(c.backwards, 0u) << c.describe();
}

struct RouteCase {
    const char *fail_line;  // tinymix.fail content, empty: none
    bool ok;
};

class SpeakerRouteTest : public CapDeviceTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(SpeakerRouteTest, SetsTheOneMixerRouteAndReportsAFailure) {
    std::string path = std::string(ORV_TINYMIX_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "");
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", path.c_str(), 1);
    if (GetParam().fail_line[0] != '\0') {
        ASSERT_EQ(mkdir(root_("/sim").c_str(), 0755), 0);
        FILE *f = fopen(root_("/sim/tinymix.fail").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(GetParam().fail_line, f);
        fclose(f);
    }
    int status = directly_speaker_path_config();
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(status == 0, GetParam().ok) << status;
    EXPECT_EQ(read_file(root_("/sim/tinymix.log")), "0\tQUAT_MI2S_RX Audio Mixer MultiMedia1\t1\n");
    EXPECT_EQ(log_count("directly_speaker_path_config: failed to execute "
                        "'tinymix 'QUAT_MI2S_RX Audio Mixer MultiMedia1'  1'"),
              GetParam().ok ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
        Route, SpeakerRouteTest,
        ::testing::Values(RouteCase{"", true},
                          RouteCase{"QUAT_MI2S_RX Audio Mixer MultiMedia1\t22\n", false},
                          RouteCase{"QUAT_MI2S_RX Audio Mixer MultiMedia1\t19\n", false}));

}  // namespace
