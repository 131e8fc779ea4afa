/*
 * Exercises Audio_Device's block pool and its wake-up rule from one or two threads: rebuilding the
 * pool, first-in first-out gets that never wait, when a block's memory is freed, a change that
 * lands between a waiter's test and its wait, and an ordered hand-off of a counting pattern
 * between a producer and a consumer. Each PoolTest gets a fresh device under its own host root.
 * The property test builds one device per case, after that case's properties are set.
 */
#include "audio_device.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <orvhost/sanitized_build.h>

#if ORV_SANITIZED_BUILD
// The sanitizer runtime's allocator (not every compiler ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include <cutils/properties.h>
#include <orvhost/scoped_root.h>

namespace {

// Bytes the program's heap holds now.
size_t heap_in_use() {
#if ORV_SANITIZED_BUILD
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    // uordblks counts bytes in use in the arenas and hblkhd bytes in mmapped chunks; an 8 MiB
    // block is normally mmapped by glibc, so both are summed.
    return m.uordblks + m.hblkhd;
#endif
}

// root_ is declared first, so it is built before dev_ and destroyed after it; the device lives
// wholly under the host root.
class PoolTest : public ::testing::Test {
protected:
    orvhost::ScopedHostRoot root_;
    Audio_Device dev_;
};

TEST_F(PoolTest, RequestReplacesThePool) {
    struct Case {
        int size;
        int count;
        size_t expect_free;
    };
    // Before each request a 4-byte block is put on avail_list, so the request must clear that list
    // too; counts of 0 and -3 both leave an empty free list and still return 0.
    for (const Case &c : {Case{768, 8, 8}, Case{1920, 4, 4}, Case{16, 0, 0}, Case{16, -3, 0}}) {
        dev_.push_avail(std::make_shared<uac_buffer>(static_cast<uint8_t *>(malloc(4)), 4));
        EXPECT_EQ(dev_.request_buffer_list(c.size, c.count), 0);
        EXPECT_EQ(dev_.avail_count(), 0u);
        EXPECT_EQ(dev_.free_count(), c.expect_free);
        // Taking the front and pushing it to the back visits each of the blocks once, because both
        // lists are first-in first-out.
        for (size_t i = 0; i < c.expect_free; ++i) {
            uac_buffer_ptr b = dev_.free_buffer_get();
            ASSERT_TRUE(b);
            EXPECT_NE(b->data, nullptr);
            EXPECT_EQ(b->size, c.size);
            dev_.push_free(std::move(b));
        }
    }
}

TEST_F(PoolTest, GetsAreFifoAndNeverWait) {
    // On an empty pool both gets return an empty pointer at once rather than waiting.
    EXPECT_FALSE(dev_.buffer_get());
    EXPECT_FALSE(dev_.free_buffer_get());
    dev_.request_buffer_list(4, 3);
    std::vector<uac_buffer *> order;
    for (int i = 0; i < 3; ++i) {
        uac_buffer_ptr b = dev_.free_buffer_get();
        order.push_back(b.get());
        dev_.push_avail(std::move(b));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dev_.buffer_get().get(), order[i]);
    EXPECT_FALSE(dev_.buffer_get());
}

// The held block survives the rebuild through its shared_ptr; pushed back, it joins the 8 new
// blocks, so 9 are free.
TEST_F(PoolTest, BufferHeldDuringRebuildComesBackAsExtra) {
    dev_.request_buffer_list(8, 8);
    uac_buffer_ptr held = dev_.free_buffer_get();
    dev_.request_buffer_list(8, 8);
    dev_.push_free(std::move(held));
    EXPECT_EQ(dev_.free_count(), 9u);
}

TEST_F(PoolTest, ReleaseDropsBothLists) {
    dev_.request_buffer_list(8, 4);
    dev_.push_avail(dev_.free_buffer_get());
    dev_.release_buffers();
    EXPECT_EQ(dev_.avail_count() + dev_.free_count(), 0u);
}

// The last holder frees the block, and not before; a record whose block
// could not be made only goes itself.
TEST_F(PoolTest, LastHolderFreesTheBlock) {
    struct Case {
        const char *name;
        size_t bytes;
    };
    // The 8 MiB case makes the heap figure move clearly; with no block, the destructor frees a
    // null pointer, which does nothing.
    for (const Case &c : {Case{"block", 8u << 20}, Case{"no block", 0}}) {
        const size_t base = heap_in_use();
        auto *data = c.bytes != 0 ? static_cast<uint8_t *>(malloc(c.bytes)) : nullptr;
        if (data != nullptr) memset(data, 1, c.bytes);
        auto first = std::make_shared<uac_buffer>(data, static_cast<int32_t>(c.bytes));
        auto second = first;
        first.reset();
        EXPECT_GE(heap_in_use(), base + c.bytes) << c.name << ": freed while still held";
        second.reset();
        // The margin of half the block plus 4096 bytes absorbs small heap noise but would still
        // catch an 8 MiB block left alive.
        EXPECT_LT(heap_in_use(), base + c.bytes / 2 + 4096) << c.name << ": not freed";
    }
}

// A flag that changes between a waiter's test and its wait: the notifier
// passes buffer_mutex before the wake-up, so the waiter wakes at once
// instead of sleeping out its timeout.
TEST_F(PoolTest, AChangeBetweenTheTestAndTheWaitWakesTheWaiter) {
    std::atomic<bool> flag{false};
    std::thread notifier;
    int tests = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The predicate runs first under buffer_mutex before any wait. That first call starts the
    // notifier and returns false; later calls report the flag.
    const bool woken = dev_.wait_buffer_cond(std::chrono::seconds(5), [&] {
        if (++tests > 1) return flag.load();
        // The change lands now, as this waiter sits between test and wait.
        notifier = std::thread([&] {
            flag.store(true);
            dev_.notify_state();
        });
        // The waiter still holds buffer_mutex here, so the notifier's notify_state blocks on the
        // mutex until wait_for releases it. The wake-up therefore reaches a thread that is already
        // waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    });
    notifier.join();
    EXPECT_TRUE(woken);
    // Two seconds is far below the 5 s timeout, so passing means the notification was not lost.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// A counting pattern through the pool in odd chunk sizes: the consumer must
// see every value once, in order, whatever the interleaving.
TEST_F(PoolTest, ProducerConsumerKeepsOrderAndLosesNothing) {
    // With 7 words per block, 20000 values take 2858 blocks. The last block carries 19999 and six
    // values past the end, which the consumer's bound on expect skips.
    constexpr int kBlockWords = 7;
    constexpr uint32_t kTotal = 20000;
    dev_.request_buffer_list(kBlockWords * 4, 8);
    dev_.running.store(true);

    std::thread producer([&] {
        uint32_t next = 0;
        while (next < kTotal) {
            uac_buffer_ptr b = dev_.free_buffer_get();
            if (!b) {
                // With no free block, this waits up to 100 ms; the consumer's push_free wakes
                // every waiter.
                dev_.wait_buffer_cond(std::chrono::milliseconds(100));
                continue;
            }
            auto *words = reinterpret_cast<uint32_t *>(b->data);
            for (int i = 0; i < kBlockWords; ++i) words[i] = next++;
            dev_.push_avail(std::move(b));
        }
    });
    uint32_t expect = 0;
    while (expect < kTotal) {
        uac_buffer_ptr b = dev_.buffer_get();
        if (!b) {
            dev_.wait_buffer_cond(std::chrono::milliseconds(100));
            continue;
        }
        auto *words = reinterpret_cast<uint32_t *>(b->data);
        for (int i = 0; i < kBlockWords && expect < kTotal; ++i) {
            ASSERT_EQ(words[i], expect) << "gap, repeat or reordering";
            ++expect;
        }
        dev_.push_free(std::move(b));
    }
    producer.join();
    // Once both threads finish, all 8 blocks are back in one of the two lists, so none were lost
    // or duplicated.
    EXPECT_EQ(dev_.free_count() + dev_.avail_count(), 8u);
}

struct PropertyCase {
    const char *value;  // nullptr: unset
    int32_t expect;
};

// "7" yields 7, so the value is read as a number; "" and "yes" yield 0, like an unset property.
TEST(AudioDeviceTest, PathPropertiesSelectTheDirectPaths) {
    for (const PropertyCase &c : {PropertyCase{nullptr, 0}, PropertyCase{"0", 0},
                                  PropertyCase{"1", 1}, PropertyCase{"7", 7},
                                  PropertyCase{"", 0}, PropertyCase{"yes", 0}}) {
        orvhost::ScopedHostRoot root;
        if (c.value != nullptr) {
            ASSERT_EQ(property_set("persist.uac.directly_mic", c.value), 0);
            ASSERT_EQ(property_set("persist.uac.directly_speaker", c.value), 0);
        }
        Audio_Device dev;
        EXPECT_EQ(dev.directly_mic, c.expect) << (c.value ? c.value : "unset");
        EXPECT_EQ(dev.directly_speaker, c.expect) << (c.value ? c.value : "unset");
        EXPECT_TRUE(dev.exited.load());
        EXPECT_FALSE(dev.running.load());
        EXPECT_TRUE(dev.alive.load());
    }
}

}  // namespace
