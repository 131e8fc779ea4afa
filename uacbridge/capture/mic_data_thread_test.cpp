// The direct microphone source against the virtual codec, alone and behind
// glass_pc, and the glitch sampling the writer arms.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <orvhost/hostroot.h>
#include <orvhost/vcard.h>

#include "capture.h"
#include "../testing/capture_test_util.h"
#include "glass_pc.h"
#include "mic_data_thread.h"

namespace {

using namespace captest;
namespace vc = orvhost::vcard;

const vc::PcmId kMics = vc::capture_pcm(0);
const vc::PcmId kGadget = vc::playback_pcm(1);
constexpr uint32_t kMicBlockBytes = 1024;  // 256 frames of 16-bit stereo

// Channel 0 counts, the odd channels carry constants, 2 and 4 are silent:
// left is the counter itself, right the sum 100 + 200 + 300.
vc::Source counting_mics() {
    using C = vc::CountChannel;
    vc::Source s;
    s.kind = vc::Source::Kind::kCount;
    s.count_channels = {C{C::kLow, 0},   C{C::kConstant, 100}, C{C::kConstant, 0},
                        C{C::kConstant, 200}, C{C::kConstant, 0}, C{C::kConstant, 300}};
    return s;
}

class MicTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        vc::reset();
        ASSERT_TRUE(vc::set_source(kMics, counting_mics()));
    }
    void TearDown() override {
        CaptureTest::TearDown();
        vc::reset();
    }
    size_t pool_size() {
        std::lock_guard<std::mutex> lock(dev_->buffer_mutex);
        return dev_->avail_list.size() + dev_->free_list.size();
    }
    // Takes blocks as glass_pc would; left must count on, right stay 600.
    // The codec's ring is one read (5.3 ms): a source the loaded host held
    // up loses frames there, and only there may the count jump.
    void consume(size_t blocks) {
        int64_t last = -1;
        size_t got = 0;
        uint64_t skipped = 0;
        const uint64_t lost_before = vc::counters(kMics).frames_lost;
        auto end = std::chrono::steady_clock::now() + 5s;
        while (got < blocks && std::chrono::steady_clock::now() < end) {
            uac_buffer_ptr buf = dev_->buffer_get();
            if (!buf) {
                dev_->wait_buffer_cond(20ms);
                continue;
            }
            ASSERT_EQ(buf->size, static_cast<int32_t>(kMicBlockBytes));
            auto *s = reinterpret_cast<const uint16_t *>(buf->data);
            for (size_t i = 0; i < kMicBlockBytes / 4; ++i) {
                EXPECT_EQ(s[2 * i + 1], 600) << "block " << got << " frame " << i;
                if (last >= 0) skipped += static_cast<uint16_t>(s[2 * i] - static_cast<uint16_t>(last + 1));
                last = s[2 * i];
            }
            dev_->push_free(std::move(buf));
            ++got;
        }
        EXPECT_EQ(got, blocks);
        EXPECT_LE(skipped, vc::counters(kMics).frames_lost - lost_before) << "frames missing beyond the codec's losses";
    }
    Thread source_, writer_;
};

TEST_F(MicTest, FoldsTheSixChannelsIntoStereoBlocksWhileRecording) {
    // Whatever the lists held is replaced by 4 blocks of B / 3 bytes.
    dev_->request_buffer_list(1920, 2);
    dev_->running.store(true);
    run(&source_, mic_data_thread);
    ASSERT_TRUE(wait_log("mic_data_thread: start, tid"));
    consume(20);
    EXPECT_GE(pool_size(), 3u);

    dev_->running.store(false);
    ASSERT_TRUE(source_.join());
    threads_.clear();
    EXPECT_EQ(count_log("mic_data_thread: normal exit"), 1u);
    EXPECT_FALSE(dev_->worker_created.load());
    EXPECT_EQ(dev_->worker_thread.load(), 0u);
    EXPECT_EQ(dev_->convert_buffer, nullptr);
    EXPECT_EQ(dev_->local_pcm, nullptr);
    EXPECT_EQ(pool_size(), 0u);
    EXPECT_EQ(vc::counters(kMics).handles_open, 0);
}

// A codec that fails every read: tried again about a read's time later (not
// at once), the first failure logged, then one line a second with the count.
TEST_F(MicTest, PersistentReadErrorsArePacedAndLoggedOnceASecond) {
    dev_->running.store(true);
    vc::fail_transfers(kMics, 100000, EIO);
    run(&source_, mic_data_thread);
    ASSERT_TRUE(wait_log("mic_data_thread: failed to read the local mic data"));
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(400ms);
    // About 6 ms apart: some 70 tries; at once it would be tens of thousands.
    EXPECT_LE(vc::counters(kMics).transfer_errors, 150u);
    EXPECT_GE(vc::counters(kMics).transfer_errors, 10u);
    EXPECT_EQ(count_log("mic_data_thread: failed to read the local mic data"), 1u);
    ASSERT_TRUE(wait_log("suppressed)", 1, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(count_log("mic_data_thread: failed to read the local mic data"), 2u);
    // Every block goes back after a failed read; the thread may be holding
    // one for its next try just now.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (pool_size() != 4u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pool_size(), 4u);
}

TEST_F(MicTest, OpenFailureEndsTheSource) {
    vc::fail_opens(kMics, 3, EBUSY);
    dev_->running.store(true);
    dev_->worker_created.store(true);
    Thread t;
    t.start(mic_data_thread, dev_.get());
    ASSERT_TRUE(t.join());
    EXPECT_EQ(count_log("mic_data_thread: open local pcm count over, exit!"), 1u);
    EXPECT_FALSE(dev_->worker_created.load());
    EXPECT_EQ(vc::counters(kMics).handles_open, 0);
}

// The direct source ends with every recording; glass_pc starts a new one for
// the next, joins the old one first, and an orderly end after a source that
// ended on its own is still orderly.
TEST_F(MicTest, GlassPcStartsTheDirectSourceForEachRecording) {
    dev_->directly_mic = 1;
    // The source keeps the name it inherits from the writer.
    auto source_gone = [] { return thread_count("glass_pc") == 1; };
    Thread writer;
    run(&writer, glass_pc);
    // Started at once, ends at once: no recording yet.
    ASSERT_TRUE(wait_log("mic_data_thread: normal exit"));
    ASSERT_TRUE(eventually(source_gone));
    size_t threads = 0;
    std::string names;
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE("recording " + std::to_string(i));
        dev_->stop_pending.store(false);
        dev_->running.store(true);
        dev_->notify_state();
        ASSERT_TRUE(wait_log("mic_data_thread: start, tid", 1 + i));
        // Audio reaches the PC: the far side records the folded stereo.
        ASSERT_TRUE(eventually([] {
            std::vector<uint8_t> rec = vc::recorded(kGadget);
            for (size_t f = 0; f + 4 <= rec.size(); f += 4) {
                if (rec[f + 2] == (600 & 0xff) && rec[f + 3] == (600 >> 8)) return true;
            }
            return false;
        }));
        dev_->stop_pending.store(true);
        dev_->running.store(false);
        dev_->recorder_running.store(false);
        dev_->notify_state();
        ASSERT_TRUE(wait_log("mic_data_thread: normal exit", 1 + i));
        ASSERT_TRUE(wait_log("glass_pc: pcm_close", i));
        ASSERT_TRUE(eventually(source_gone));
        // The first recording starts the process-long glitch timer; after
        // that every recording leaves the count where it found it.
        if (i == 1) {
            threads = thread_count();
            names = thread_names();
        } else {
            EXPECT_TRUE(eventually([&] { return thread_count() == threads; }))
                    << thread_names() << " now, " << names << " after the first";
        }
    }
    dev_->alive.store(false);
    dev_->notify_state();
    ASSERT_TRUE(writer.join());
    threads_.clear();
    EXPECT_EQ(count_log("glass_pc_1: normal exit!"), 1u);
    EXPECT_EQ(dev_->source_thread, 0u);
    EXPECT_EQ(vc::counters(kMics).handles_open, 0);
    EXPECT_EQ(vc::counters(kGadget).handles_open, 0);
}

// A release and a new start, both while the writer sits in a write (it
// waits for pcm_mutex here): it never sees the recording stop and keeps its
// PCM, but the direct source did see it and ended. The writer must start a
// new one, or the PC records nothing until it stops and starts again.
TEST_F(MicTest, SourceThatEndedWhileTheRecordingGoesOnIsStartedAgain) {
    dev_->directly_mic = 1;
    run(&writer_, glass_pc);
    ASSERT_TRUE(wait_log("mic_data_thread: normal exit"));
    dev_->running.store(true);
    dev_->notify_state();
    ASSERT_TRUE(wait_log("mic_data_thread: start, tid", 2));
    ASSERT_TRUE(eventually([] { return vc::counters(kGadget).frames_transferred >= 4800; }));
    {
        std::unique_lock<std::mutex> writing(dev_->pcm_mutex);
        std::this_thread::sleep_for(15ms);  // a block arrives; the writer waits here with it
        {
            // The release, as the release thread carries it out.
            std::lock_guard<std::mutex> lock(dev_->stop_mutex);
            dev_->running.store(false);
            dev_->recorder_running.store(false);
        }
        dev_->notify_state();
        ASSERT_TRUE(wait_log("mic_data_thread: normal exit", 2));
        {
            std::lock_guard<std::mutex> lock(dev_->stop_mutex);
            dev_->stop_pending.store(false);
            dev_->running.store(true);
        }
        dev_->notify_state();
    }
    ASSERT_TRUE(wait_log("mic_data_thread: start, tid", 3, 2s));
    const uint64_t frames = vc::counters(kGadget).frames_transferred;
    EXPECT_TRUE(eventually([&] { return vc::counters(kGadget).frames_transferred >= frames + 4800; }));
}

// A codec that cannot be opened leaves the recording without a source; the
// writer does not start source after source meanwhile.
TEST_F(MicTest, CodecThatCannotOpenIsTriedOncePerRecording) {
    dev_->directly_mic = 1;
    vc::fail_opens(kMics, 1000, ENODEV);
    run(&writer_, glass_pc);
    ASSERT_TRUE(wait_log("mic_data_thread: open local pcm count over, exit!"));
    dev_->running.store(true);
    dev_->notify_state();
    ASSERT_TRUE(wait_log("mic_data_thread: open local pcm count over, exit!", 2));
    std::this_thread::sleep_for(300ms);  // six 50 ms waits for a block
    EXPECT_EQ(count_log("mic_data_thread: open local pcm count over, exit!"), 2u);
    EXPECT_EQ(count_log("mic_data_thread: start, tid"), 2u);
}

class GlitchSamplingTest : public CaptureTest {
protected:
    static constexpr const char *kFile =
            "/sys/devices/platform/soc/7000000.ssusb/7000000.dwc3/gadget/sound/card1/data_insufficient";
    void TearDown() override {
        // Back to a quiet timer for the tests that follow.
        uac_set_delay(UacDelay::kGlitchFirst, 1h);
        glitch_sampler_arm();
        CaptureTest::TearDown();
    }
};

TEST_F(GlitchSamplingTest, EachSampleReplacesTheCounter) {
    glitch_counter.store(0);
    ASSERT_EQ(orvhost::write_device_file(kFile, "5\n"), 0);
    uac_set_delay(UacDelay::kGlitchFirst, 30ms);
    uac_set_delay(UacDelay::kGlitchPeriod, 40ms);
    const auto armed = std::chrono::steady_clock::now();
    glitch_sampler_arm();
    ASSERT_TRUE(eventually([] { return glitch_counter.load() == 5; }));
    EXPECT_GE(std::chrono::steady_clock::now() - armed, 30ms);
    ASSERT_EQ(orvhost::write_device_file(kFile, "2"), 0);
    ASSERT_TRUE(eventually([] { return glitch_counter.load() == 2; }));  // replaced, not added
    ASSERT_EQ(orvhost::write_device_file(kFile, ""), 0);
    ASSERT_TRUE(wait_log("GLITCH_INDICATOR read NULL"));
    ASSERT_EQ(unlink(root_(kFile).c_str()), 0);
    ASSERT_TRUE(wait_log("GLITCH_INDICATOR read failed"));
    EXPECT_EQ(glitch_counter.load(), 2);
}

TEST_F(GlitchSamplingTest, OnlySigalrmSamples) {
    glitch_counter.store(0);
    ASSERT_EQ(orvhost::write_device_file(kFile, "8"), 0);
    counter_reader(SIGUSR2);
    EXPECT_EQ(glitch_counter.load(), 0);
    counter_reader(SIGALRM);
    EXPECT_EQ(glitch_counter.load(), 8);
}

}  // namespace
