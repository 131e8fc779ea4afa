// The AudioRecord source on a real thread against the host audio client: the
// test plays glass_pc, taking the blocks and giving them back.
#include <gtest/gtest.h>

#include <atomic>

#include "capture_pool.h"
#include "../testing/capture_test_util.h"
#include "recorder_data_thread.h"

namespace {

using namespace captest;
namespace audio = orvhost::audio;

class RecorderTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        // A 1 s input buffer: a test thread that the loaded machine leaves
        // waiting for a while does not make the input overrun.
        audio::SideConfig roomy;
        roomy.min_frames = 48000;
        audio::configure(audio::Side::kRecord, roomy);
    }
    // Takes `blocks` blocks from avail_list as the writer would, checking each
    // against the counting pattern, and gives them back.
    Counting consume(size_t blocks, milliseconds timeout = 5s) {
        Counting c;
        auto end = std::chrono::steady_clock::now() + timeout;
        size_t got = 0;
        while (got < blocks && std::chrono::steady_clock::now() < end) {
            uac_buffer_ptr buf = dev_->buffer_get();
            if (!buf) {
                dev_->wait_buffer_cond(50ms);
                continue;
            }
            EXPECT_EQ(buf->size, static_cast<int32_t>(kBlockBytes));
            c.add(buf->data, static_cast<size_t>(buf->size));
            dev_->push_free(std::move(buf));
            ++got;
        }
        EXPECT_EQ(got, blocks) << "the source stopped delivering";
        return c;
    }
    size_t pool_size() {
        std::lock_guard<std::mutex> lock(dev_->buffer_mutex);
        return dev_->avail_list.size() + dev_->free_list.size();
    }
    audio::Captured only_record() {
        std::vector<int> ids = audio::record_ids();
        audio::Captured rec;
        EXPECT_EQ(ids.size(), 1u);
        if (!ids.empty()) {
            EXPECT_TRUE(audio::recorded(ids.back(), &rec));
        }
        return rec;
    }
    Thread source_;
};

TEST_F(RecorderTest, StreamsTheTopSixteenBitsOfEveryFrameInOrder) {
    dev_->recorder_running.store(true);
    run(&source_, recorder_data_thread);
    ASSERT_TRUE(wait_log("recorder_data_thread: recorder start"));
    Counting c = consume(40);
    // 24-bit samples carry the counter in their top two bytes over a low byte
    // of 0x5A: the 16-bit output is exactly the counter, frame after frame.
    EXPECT_EQ(c.gaps, 0u) << c.describe();
    EXPECT_EQ(c.backwards, 0u) << c.describe();
    EXPECT_EQ(c.silence, 0u) << c.describe();
    EXPECT_EQ(c.frames, 40u * kPeriod);
    EXPECT_GE(pool_size(), 3u);  // the source may hold one

    audio::Captured rec = only_record();
    EXPECT_EQ(rec.op_package_name, "glass_pc\n");
    EXPECT_EQ(rec.sample_rate, 48000u);
    EXPECT_EQ(rec.format, AUDIO_FORMAT_PCM_24_BIT_PACKED);
    EXPECT_EQ(rec.channel_mask, AUDIO_CHANNEL_IN_STEREO);
    EXPECT_EQ(rec.frame_count, 48000u);  // the client's minimum
    EXPECT_EQ(rec.overrun_frames, 0u);
    EXPECT_EQ(count_log("recorder_data_thread: recorder pause"), 0u);
}

// Reads that fail at once (the audio service has gone): each is tried again
// about a period later instead of in a busy loop; the first failure is
// logged, then a line a second with how many went unlogged.
TEST_F(RecorderTest, PersistentReadErrorsArePacedAndLoggedOnceASecond) {
    dev_->recorder_running.store(true);
    run(&source_, recorder_data_thread);
    ASSERT_TRUE(wait_log("recorder_data_thread: recorder start"));
    consume(2);
    audio::fail_io(audio::Side::kRecord, android::DEAD_OBJECT, 1000000);
    ASSERT_TRUE(wait_log("recorder_data_thread: recorder read failed"));
    const uint64_t errors = audio::counters().read_errors;
    std::this_thread::sleep_for(400ms);
    // 10 ms apart: about 40 tries; at once it would be hundreds of thousands.
    EXPECT_LE(audio::counters().read_errors - errors, 80u);
    EXPECT_GE(audio::counters().read_errors - errors, 10u);
    EXPECT_EQ(count_log("recorder read failed"), 1u);
    ASSERT_TRUE(wait_log("recorder read failed", 2, 3s));
    audio::fail_io(audio::Side::kRecord, android::NO_ERROR, 0);
    consume(3);
    EXPECT_GE(pool_size(), 3u);
}

TEST_F(RecorderTest, CardChoosesFlagsAndSourceAndTheRecorderAlwaysRunsAt48k) {
    struct Case {
        uint32_t card;
        uint32_t rate;
        audio_input_flags_t flags;
        audio_source_t source;
    };
    for (const Case &k : {Case{1, 48000, AUDIO_INPUT_FLAG_FAST, AUDIO_SOURCE_MIC},
                          Case{2, 48000, AUDIO_INPUT_FLAG_NONE, AUDIO_SOURCE_UNPROCESSED},
                          Case{1, 16000, AUDIO_INPUT_FLAG_FAST, AUDIO_SOURCE_MIC}}) {
        SCOPED_TRACE("card " + std::to_string(k.card) + " rate " + std::to_string(k.rate));
        audio::reset();
        orvhost::logcapture::begin();
        dev_ = std::make_unique<Audio_Device>();
        dev_->card = k.card;
        dev_->channels = 2;
        dev_->rate = k.rate;
        dev_->bits = 16;
        dev_->period_size = kPeriod;
        dev_->period_count = 4;
        Thread t;
        run(&t, recorder_data_thread);
        ASSERT_TRUE(wait_log("recorder_data_thread: recorder start"));
        audio::Captured rec = only_record();
        EXPECT_EQ(rec.flags, k.flags);
        EXPECT_EQ(rec.source, k.source);
        EXPECT_EQ(rec.sample_rate, 48000u);
        stop_all();
    }
}

TEST_F(RecorderTest, PausedKeepsOnlyTheNewestBlock) {
    run(&source_, recorder_data_thread);
    ASSERT_TRUE(wait_log("recorder_data_thread: recorder pause"));
    std::this_thread::sleep_for(150ms);  // 15 periods
    EXPECT_LE(dev_->avail_count(), 1u);
    EXPECT_GE(pool_size(), 3u);

    // When the recording resumes, the first block is at most a period or two
    // old: nothing stale queued up while nobody recorded.
    audio::Captured rec = only_record();
    dev_->recorder_running.store(true);
    uac_buffer_ptr first;
    ASSERT_TRUE(eventually([&] { return (first = dev_->buffer_get()) != nullptr; }));
    const int64_t now = audio::now_ns();
    uint16_t l, r;
    memcpy(&l, first->data, 2);
    memcpy(&r, first->data + 2, 2);
    const int64_t captured = rec.origin_ns + static_cast<int64_t>(audio::counting_value(l, r)) *
                                                     1000000000LL / 48000;
    EXPECT_LT(now - captured, 100 * 1000000LL) << "first block after a pause is stale";
    dev_->push_free(std::move(first));
    Counting c = consume(10);
    EXPECT_EQ(c.gaps + c.backwards, 0u) << c.describe();
}

TEST_F(RecorderTest, PauseAndResumeFollowRecorderRunning) {
    dev_->recorder_running.store(true);
    run(&source_, recorder_data_thread);
    consume(5);
    dev_->recorder_running.store(false);
    ASSERT_TRUE(wait_log("recorder_data_thread: recorder pause"));
    dev_->recorder_running.store(true);
    Counting c = consume(10);
    // One stream throughout: only what was dropped while paused is missing.
    EXPECT_EQ(c.backwards, 0u) << c.describe();
    EXPECT_EQ(only_record().overrun_frames, 0u);
}

TEST_F(RecorderTest, ReadErrorsReturnTheBlockAndStreamingGoesOn) {
    dev_->recorder_running.store(true);
    run(&source_, recorder_data_thread);
    consume(3);
    audio::fail_io(audio::Side::kRecord, android::DEAD_OBJECT, 5);
    Counting c = consume(10);
    EXPECT_EQ(c.backwards, 0u) << c.describe();
    EXPECT_EQ(audio::counters().read_errors, 5u);
    EXPECT_GE(pool_size(), 3u);  // none lost; the source may hold one
}

TEST_F(RecorderTest, StartFailuresEndTheThreadAndReleaseEverything) {
    struct Case {
        const char *name;
        audio::SideConfig config;
        const char *line;
        const char *why;  // the recorder's own line, if any
        size_t records_made;
    };
    audio::SideConfig min_fails, set_fails, start_fails;
    min_fails.min_frame_count_status = android::NO_INIT;
    set_fails.set_status = android::BAD_VALUE;
    start_fails.start_status = android::DEAD_OBJECT;
    for (const Case &k :
         {Case{"getMinFrameCount", min_fails, "glass_pc_1: getMinFrameCount failed, exit!", nullptr, 0},
          Case{"set", set_fails, "glass_pc_1: Failed to creat audiorecord, exit!",
               "Failed to initialize AudioRecorder", 1},
          Case{"start", start_fails, "glass_pc_1: recorder start failed, exit!", nullptr, 1}}) {
        SCOPED_TRACE(k.name);
        audio::reset();
        audio::configure(audio::Side::kRecord, k.config);
        orvhost::logcapture::begin();
        dev_->worker_created.store(true);  // as glass_pc leaves it before the start
        dev_->worker_thread.store(pthread_self());
        Thread t;
        t.start(recorder_data_thread, dev_.get());
        ASSERT_TRUE(t.join());
        EXPECT_EQ(count_log(k.line), 1u);
        if (k.why != nullptr) {
            EXPECT_EQ(count_log(k.why), 1u);
        }
        EXPECT_EQ(count_log("recorder_data_thread: exit"), 1u);
        EXPECT_FALSE(dev_->worker_created.load());
        EXPECT_EQ(dev_->worker_thread.load(), 0u);
        EXPECT_EQ(dev_->convert_buffer, nullptr);
        EXPECT_EQ(dev_->recorder, nullptr);
        EXPECT_EQ(pool_size(), 0u);
        EXPECT_EQ(audio::counters().records_created, k.records_made);
        EXPECT_EQ(audio::counters().records_alive(), 0u);
    }
}

TEST_F(RecorderTest, EndStopsTheRecorderAndLeavesNoThreadBehind) {
    const size_t before = thread_count();
    const std::string names = thread_names();
    for (int i = 0; i < 3; ++i) {
        orvhost::logcapture::begin();
        dev_->alive.store(true);
        Thread t;
        run(&t, recorder_data_thread);
        ASSERT_TRUE(wait_log("recorder check time thread entry, with no params."));
        stop_all();
        EXPECT_EQ(count_log("recorder_data_thread: recorder stop"), 1u);
        EXPECT_EQ(count_log("recorder_data_thread: exit"), 1u);
        EXPECT_EQ(dev_->recorder, nullptr);
        EXPECT_EQ(dev_->convert_buffer, nullptr);
        EXPECT_EQ(pool_size(), 0u);
        EXPECT_EQ(audio::counters().records_alive(), 0u);
    }
    // The renewal timer ends with its source (joined threads may still be
    // listed for a moment).
    EXPECT_TRUE(eventually([&] { return thread_count() == before; }))
            << thread_names() << " now, " << names << " before";
}

TEST_F(RecorderTest, RenewalWaitsForThePauseThenReplacesTheRecorder) {
    uac_set_delay(UacDelay::kTrackRenewal, 150ms);
    dev_->recorder_running.store(true);
    run(&source_, recorder_data_thread);
    ASSERT_TRUE(wait_log("recorder_check_time_thread: recorder reset time is up"));
    // Due while recording: nothing happens until the recording stops.
    consume(10);
    EXPECT_EQ(audio::counters().records_created, 1u);

    dev_->recorder_running.store(false);
    ASSERT_TRUE(eventually([] { return audio::counters().records_created == 2; }));
    EXPECT_EQ(audio::counters().records_alive(), 1u);
    // The flag is cleared after the new recorder is made and started: on a
    // slow machine (the arm64 run is emulated) the count is seen first.
    EXPECT_TRUE(eventually([] { return !recorder_reset_due.load(); }));
    // A fresh timer was armed; it falls due while paused: "recorder pause"
    // once more, then the next renewal.
    ASSERT_TRUE(eventually([] { return audio::counters().records_created == 3; }));
    EXPECT_GE(count_log("recorder_data_thread: recorder pause"), 2u);
    EXPECT_TRUE(wait_log("recorder check time thread entry, with no params.", 3));

    dev_->recorder_running.store(true);
    Counting c = consume(5);
    // A renewal just before the resume starts a new recorder's count: the
    // newest paused block may come from the old one.
    EXPECT_LE(c.backwards, 1u) << c.describe();
    EXPECT_EQ(c.gaps, 0u) << c.describe();
}

TEST_F(RecorderTest, FailedRenewalEndsTheSource) {
    uac_set_delay(UacDelay::kTrackRenewal, 100ms);
    run(&source_, recorder_data_thread);
    ASSERT_TRUE(wait_log("recorder_data_thread: recorder start"));
    audio::SideConfig set_fails;
    set_fails.set_status = android::NO_INIT;
    audio::configure(audio::Side::kRecord, set_fails);
    ASSERT_TRUE(wait_log("glass_pc_1: Reset Failed to creat audiorecord, exit!"));
    ASSERT_TRUE(source_.join());
    threads_.clear();
    EXPECT_EQ(count_log("recorder_data_thread: exit"), 1u);
    EXPECT_FALSE(dev_->worker_created.load());
    EXPECT_EQ(pool_size(), 0u);
    EXPECT_EQ(audio::counters().records_alive(), 0u);
}

}  // namespace
