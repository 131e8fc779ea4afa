// The daemon's real-time loops must not allocate through tinyalsa: once a
// stream runs, reads, writes, waits and timestamps allocate nothing.
#include <stdlib.h>

#include <atomic>
#include <new>

#include "vcard_test_util.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Replaced for the whole test program; only the difference across a loop counts.
// GCC cannot see that this new and delete pair malloc with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void *p = malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return malloc(size == 0 ? 1 : size);
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new[](size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

namespace {

using namespace vcard_test;

TEST_F(VirtualClockTest, SteadyStateTransfersAllocateNothing) {
    ASSERT_TRUE(vc::set_source(vc::capture_pcm(1), count_source()));
    pcm *in = open(1, PCM_IN | PCM_MONOTONIC, config(480, 4));
    pcm *out = open(1, PCM_OUT | PCM_MONOTONIC, config(480, 4));
    std::vector<int16_t> buf(480 * 2);
    // Both streams start (and make their recording) before the count.
    ASSERT_EQ(pcm_read(in, buf.data(), 480 * 4), 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(pcm_write(out, buf.data(), 480 * 4), 0);

    const uint64_t before = g_allocations.load();
    unsigned avail = 0;
    timespec ts{};
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(pcm_read(in, buf.data(), 480 * 4), 0);
        ASSERT_EQ(pcm_write(out, buf.data(), 480 * 4), 0);
        ASSERT_EQ(pcm_get_htimestamp(out, &avail, &ts), 0);
        ASSERT_GE(pcm_wait(in, 0), 0);
    }
    EXPECT_EQ(g_allocations.load() - before, 0u);
    EXPECT_EQ(vc::counters(vc::playback_pcm(1)).xruns, 0u);
    EXPECT_EQ(vc::counters(vc::capture_pcm(1)).xruns, 0u);
}

}  // namespace
