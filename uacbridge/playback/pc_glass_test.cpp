// pc_glass against the virtual gadget card, with the test as its sink: the
// sink's thread is the test's, handed over as pc_glass's own sink handle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include <cutils/properties.h>

#include "../testing/playback_test_util.h"

namespace {

using namespace playtest;
namespace vcard = orvhost::vcard;

// Takes the blocks in order and keeps a copy of each.
struct TestSink {
    Audio_Device *dev = nullptr;
    std::atomic<bool> consume{true};
    std::mutex mu;
    std::vector<std::vector<uint8_t>> blocks;

    static void *run(void *arg) {
        auto *self = static_cast<TestSink *>(arg);
        Audio_Device *d = self->dev;
        while (d->alive.load()) {
            uac_buffer_ptr b = self->consume.load() ? d->buffer_get() : nullptr;
            if (!b) {
                d->wait_buffer_cond(10ms);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(self->mu);
                self->blocks.emplace_back(b->data, b->data + b->size);
            }
            d->push_free(std::move(b));
        }
        return nullptr;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mu);
        return blocks.size();
    }
    std::vector<std::vector<uint8_t>> take() {
        std::lock_guard<std::mutex> lock(mu);
        return blocks;
    }
};

mode_t umask_now() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

bool all_zero(const std::vector<uint8_t> &b) {
    for (uint8_t v : b) {
        if (v != 0)
            return false;
    }
    return true;
}

class PcGlassTest : public CapDeviceTest {
  protected:
    void SetUp() override {
        CapDeviceTest::SetUp();
        pc_plays_counting();
    }
    // pc_glass with the test's sink in place of the product's.
    void start_reader() {
        Audio_Device &d = dev_ ? dev() : make_device();
        sink_state_.dev = &d;
        pthread_t tid;
        ASSERT_EQ(pthread_create(&tid, nullptr, TestSink::run, &sink_state_), 0);
        d.sink_thread = tid;  // pc_glass joins it at its exit
        d.worker_created.store(true);
        reader_.start(pc_glass, &d);
        ASSERT_TRUE(log_wait("Enter pc_glass_1 thread"));
    }
    bool wait_blocks(size_t n, milliseconds timeout = 3s) {
        return wait_until([&] { return sink_state_.count() >= n; }, timeout);
    }
    // The blocks of one stream in order: the count goes on from block to
    // block except across a reopen, and nothing but silence follows the stop.
    Content stream_content(const std::vector<std::vector<uint8_t>> &blocks) {
        std::vector<uint8_t> all;
        for (const auto &b : blocks)
            all.insert(all.end(), b.begin(), b.end());
        return check_counting(all);
    }

    TestSink sink_state_;
};

TEST_F(PcGlassTest, QueuesEveryPeriodInOrderAndMutesTheReadThatStraddlesTheStop) {
    start_reader();
    size_t zero_blocks_at_end = 0;
    uint64_t skipped = 0;
    for (int round = 0; round < 3; ++round) {
        const size_t before = sink_state_.count();
        stream_start();
        ASSERT_TRUE(wait_blocks(before + 25));
        stream_stop();
        ASSERT_TRUE(log_wait("pc_glass: pcm_close", round + 1));
        std::this_thread::sleep_for(20ms);
        auto blocks = sink_state_.take();
        std::vector<std::vector<uint8_t>> stream(blocks.begin() + static_cast<long>(before),
                                                 blocks.end());
        for (const auto &b : stream)
            EXPECT_EQ(b.size(), kBlockBytes);
        // Silent blocks only at the end, where the stop landed.
        size_t tail = 0;
        while (tail < stream.size() && all_zero(stream[stream.size() - 1 - tail]))
            ++tail;
        zero_blocks_at_end += tail;
        stream.resize(stream.size() - tail);
        Content c = stream_content(stream);
        EXPECT_EQ(c.backwards, 0u) << c.describe();
        EXPECT_EQ(c.silence, 0u) << c.describe();
        EXPECT_EQ(c.data, stream.size() * kPeriod);
        EXPECT_LE(tail, 1u);
        skipped += c.skipped;
    }
    EXPECT_GE(zero_blocks_at_end, 1u) << "no read straddled a stop in three tries";
    // Frames go missing only where the gadget's ring overran (a sink that
    // lagged behind on a loaded machine): nothing is lost on the way.
    EXPECT_LE(skipped, vcard::counters(vcard::capture_pcm(1)).frames_lost);
    EXPECT_EQ(pool_size(), 8u);
    EXPECT_EQ(dev().pcm.load(), nullptr);
    EXPECT_EQ(vcard::counters(vcard::capture_pcm(1)).handles_open, 0);
    EXPECT_EQ(vcard::counters(vcard::capture_pcm(1)).opens, 3u);
}

// With the product's 10 s idle wait: each stream's start, however it falls
// against the reader's test of `running`, opens the PCM at once.
TEST_F(PcGlassTest, EveryStartIsServedAtOnceWhateverTheIdleWait) {
    uac_set_delay(UacDelay::kIdleWait, 10s);
    start_reader();
    for (unsigned i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(300 * i));
        const auto t0 = std::chrono::steady_clock::now();
        stream_start();
        ASSERT_TRUE(wait_until([&] { return vcard::counters(vcard::capture_pcm(1)).opens > i; }, 2s));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "start " << i;
        stream_stop();
        ASSERT_TRUE(log_wait("pc_glass: pcm_close", i + 1));
    }
}

TEST_F(PcGlassTest, OtaModeZeroesWhatItReadsAtTheNormalRate) {
    start_reader();
    ota_mode.store(true);
    stream_start();
    ASSERT_TRUE(wait_blocks(10));
    auto t0 = std::chrono::steady_clock::now();
    const size_t n0 = sink_state_.count();
    std::this_thread::sleep_for(500ms);
    const size_t n1 = sink_state_.count();
    const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
    // One 4 ms block per period; the ring (32 ms) absorbs the scheduler.
    EXPECT_GE(static_cast<double>(n1 - n0), ms / 4.0 * 0.5);
    EXPECT_LE(static_cast<double>(n1 - n0), ms / 4.0 + 9);
    for (const auto &b : sink_state_.take())
        ASSERT_TRUE(all_zero(b));
    ota_mode.store(false);
    const size_t n2 = sink_state_.count();
    ASSERT_TRUE(wait_blocks(n2 + 5));
    EXPECT_FALSE(all_zero(sink_state_.take().back()));
}

TEST_F(PcGlassTest, DumpSwitchedOnMidStreamAppendsFromTheNextBlock) {
    start_reader();
    stream_start();
    ASSERT_TRUE(wait_blocks(5));
    ASSERT_EQ(property_set("persist.uac.dump", "true"), 0);
    ASSERT_TRUE(wait_blocks(sink_state_.count() + 20));
    ASSERT_EQ(property_set("persist.uac.dump", "false"), 0);
    std::this_thread::sleep_for(20ms);
    stream_stop();
    ASSERT_TRUE(log_wait("pc_glass: pcm_close"));
    std::this_thread::sleep_for(20ms);

    std::string dump = read_file(root_("/data/uac_device_tracker.pcm"));
    ASSERT_GE(dump.size(), 10 * kBlockBytes);
    ASSERT_EQ(dump.size() % kBlockBytes, 0u);
    struct stat st;
    ASSERT_EQ(::stat(root_("/data/uac_device_tracker.pcm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~umask_now());
    // The file is a run of the queued blocks, unchanged and in order.
    auto blocks = sink_state_.take();
    size_t start = blocks.size();
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (memcmp(blocks[i].data(), dump.data(), kBlockBytes) == 0) {
            start = i;
            break;
        }
    }
    ASSERT_LT(start, blocks.size());
    EXPECT_GE(start, 5u);
    for (size_t k = 0; k * kBlockBytes < dump.size(); ++k) {
        ASSERT_LT(start + k, blocks.size());
        ASSERT_EQ(memcmp(blocks[start + k].data(), dump.data() + k * kBlockBytes, kBlockBytes), 0)
                << k;
    }
}

TEST_F(PcGlassTest, DumpThatCannotBeOpenedIsLoggedAndStreamingGoesOn) {
    ASSERT_EQ(mkdir(root_("/data/uac_device_tracker.pcm").c_str(), 0755), 0);
    ASSERT_EQ(property_set("persist.uac.dump", "1"), 0);
    start_reader();
    stream_start();
    ASSERT_TRUE(wait_blocks(10));
    EXPECT_GE(log_count("Fail to open /data/uac_device_tracker.pcm"), 9u);
}

TEST_F(PcGlassTest, WithoutAConsumerItStopsReadingWhenThePoolIsEmpty) {
    sink_state_.consume.store(false);
    start_reader();
    stream_start();
    ASSERT_TRUE(wait_until([&] { return dev().free_count() == 0 && dev().avail_count() == 8; }));
    const uint64_t frames = vcard::counters(vcard::capture_pcm(1)).frames_transferred;
    std::this_thread::sleep_for(150ms);  // three of the shortened 1 s waits
    EXPECT_EQ(vcard::counters(vcard::capture_pcm(1)).frames_transferred, frames);
    EXPECT_EQ(frames, 8u * kPeriod);
    sink_state_.consume.store(true);
    ASSERT_TRUE(wait_blocks(20));
    // What the PC played meanwhile was lost in the gadget's ring: the count jumps once.
    Content c = stream_content(sink_state_.take());
    EXPECT_GE(c.jumps, 1u);
    EXPECT_GT(vcard::counters(vcard::capture_pcm(1)).frames_lost, 0u);
}

TEST_F(PcGlassTest, ReadErrorReopensAndStreamingGoesOn) {
    start_reader();
    stream_start();
    ASSERT_TRUE(wait_blocks(10));
    ASSERT_TRUE(vcard::fail_transfers(vcard::capture_pcm(1), 1, EIO));
    ASSERT_TRUE(log_wait("pc_glass_1: contiune read pcm_in"));
    EXPECT_EQ(log_count("pc_glass_1: Unable to read pcm_in, ("), 1u);
    EXPECT_EQ(log_count("), delay 1s reopen pcm_in"), 1u);
    const size_t n = sink_state_.count();
    ASSERT_TRUE(wait_blocks(n + 10));
    stream_stop();
    ASSERT_TRUE(log_wait("pc_glass: pcm_close"));
    ASSERT_TRUE(wait_until([&] { return pool_size() == 8; }));
    // The failed block never reached the sink: the count only jumps ahead
    // (by the time the reopen took), never back.
    Content c = stream_content(sink_state_.take());
    EXPECT_EQ(c.backwards, 0u) << c.describe();
    EXPECT_EQ(c.inner_silence, 0u) << c.describe();
    EXPECT_EQ(vcard::counters(vcard::capture_pcm(1)).handles_open, 0);
}

struct ReopenCase {
    unsigned failing_opens;  // after the read error
    bool thread_ends;
};

class PcGlassReopenTest : public PcGlassTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(PcGlassReopenTest, FailedReopenCountsOverThenTheMainLoopOpensOnceMore) {
    start_reader();
    stream_start();
    ASSERT_TRUE(wait_blocks(5));
    ASSERT_TRUE(vcard::fail_opens(vcard::capture_pcm(1), GetParam().failing_opens, EBUSY));
    ASSERT_TRUE(vcard::fail_transfers(vcard::capture_pcm(1), 1, EIO));
    ASSERT_TRUE(log_wait("pc_glass_1: count over, failed to open pcm"));
    if (GetParam().thread_ends) {
        ASSERT_TRUE(reader_.join(3s));
        EXPECT_EQ(log_count("pc_glass_1: PCM open failed, exit thread"), 1u);
        EXPECT_EQ(log_count("pc_glass_1: exit!"), 1u);
        EXPECT_TRUE(dev().exited.load());
        // Its sink lives on, for the next pc_glass to join.
        EXPECT_NE(dev().sink_thread, 0u);
        EXPECT_TRUE(dev().worker_created.load());
    } else {
        const size_t n = sink_state_.count();
        ASSERT_TRUE(wait_blocks(n + 10));
        EXPECT_EQ(log_count("PCM open failed, exit thread"), 0u);
        stream_stop();
        ASSERT_TRUE(log_wait("pc_glass: pcm_close"));
    }
    EXPECT_TRUE(wait_until([&] { return pool_size() == 8; }));
    EXPECT_LE(vcard::counters(vcard::capture_pcm(1)).handles_open, 1);
}

INSTANTIATE_TEST_SUITE_P(Reopen, PcGlassReopenTest,
                         ::testing::Values(ReopenCase{3, false}, ReopenCase{6, true}));

TEST_F(PcGlassTest, AReaderStartedAfterAFailedOpenServesTheNextStreamAndJoinsTheSink) {
    ASSERT_TRUE(vcard::fail_opens(vcard::capture_pcm(1), 3, EBUSY));
    start_reader();
    stream_start();
    ASSERT_TRUE(reader_.join(3s));
    EXPECT_TRUE(dev().exited.load());
    EXPECT_EQ(log_count("pc_glass_1: PCM open failed, exit thread"), 1u);
    // As control does at the next start: a new reader for the ended one.
    stream_stop();
    reader_.start(pc_glass, &dev());
    stream_start();
    ASSERT_TRUE(wait_blocks(10));
    EXPECT_FALSE(dev().exited.load());
    dormant();
    ASSERT_TRUE(reader_.join(3s));
    EXPECT_EQ(dev().sink_thread, 0u) << "the sink is joined by the reader that ends last";
    EXPECT_TRUE(dev().exited.load());
    EXPECT_EQ(log_count("pthread tracker_thread join failed"), 0u);
}

TEST_F(PcGlassTest, LeavesWithinItsIdleWaitWhenAliveDrops) {
    start_reader();
    std::this_thread::sleep_for(20ms);
    auto t0 = std::chrono::steady_clock::now();
    dormant();
    ASSERT_TRUE(reader_.join(3s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(log_count("pc_glass_1: exit!"), 1u);
    EXPECT_TRUE(dev().exited.load());
}

TEST_F(PcGlassTest, LeavesAStreamThatGoesOnWhenAliveDrops) {
    start_reader();
    stream_start();
    ASSERT_TRUE(wait_blocks(5));
    dormant();
    ASSERT_TRUE(reader_.join(3s));
    EXPECT_EQ(log_count("pc_glass: pcm_close"), 1u);
    EXPECT_EQ(vcard::counters(vcard::capture_pcm(1)).handles_open, 0);
}

}  // namespace
