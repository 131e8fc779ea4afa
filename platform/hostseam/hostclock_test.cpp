// The stepped clock: sleepers wait for the driver, the driver moves the clock
// only once every thread waits, and it never strands a sleeper.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvhost/hostclock.h"

namespace {

namespace hostclock = orvhost::hostclock;
constexpr int64_t kStart = 1000000000;
constexpr int64_t kMs = 1000000;

class SteppedClock : public ::testing::Test {
protected:
    void SetUp() override { hostclock::use_stepped(kStart); }
    void TearDown() override { hostclock::use_real(); }
};

TEST_F(SteppedClock, SleepersWakeInDeadlineOrderAsTheDriverSteps) {
    std::atomic<int64_t> woke_a{0}, woke_b{0};
    std::thread a([&] {
        hostclock::sleep_until(kStart + 3 * kMs);
        woke_a = hostclock::now_ns();
    });
    std::thread b([&] {
        hostclock::sleep_until(kStart + 7 * kMs);
        woke_b = hostclock::now_ns();
    });
    while (hostclock::sleepers() < 2) std::this_thread::yield();
    EXPECT_EQ(hostclock::next_deadline_ns(), kStart + 3 * kMs);
    EXPECT_EQ(hostclock::now_ns(), kStart) << "nobody moves the clock but the driver";

    ASSERT_TRUE(hostclock::step(100 * kMs));
    a.join();
    EXPECT_EQ(woke_a.load(), kStart + 3 * kMs);
    EXPECT_EQ(woke_b.load(), 0);
    EXPECT_EQ(hostclock::next_deadline_ns(), kStart + 7 * kMs);

    // A step never goes past its bound, even to reach the next deadline.
    ASSERT_TRUE(hostclock::step(2 * kMs));
    EXPECT_EQ(hostclock::now_ns(), kStart + 5 * kMs);
    EXPECT_EQ(woke_b.load(), 0);
    ASSERT_TRUE(hostclock::step(100 * kMs));
    b.join();
    EXPECT_EQ(woke_b.load(), kStart + 7 * kMs);
    // Nobody asleep: the bound is the step.
    ASSERT_TRUE(hostclock::step(4 * kMs));
    EXPECT_EQ(hostclock::now_ns(), kStart + 11 * kMs);
}

// The driver waits for a thread that still has work, whatever it waits on
// next, and gives up on one that never waits.
TEST_F(SteppedClock, StepWaitsForEveryThreadToRestAndRefusesASpinner) {
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::atomic<bool> busy{true};
    std::thread worker([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        while (std::chrono::steady_clock::now() < until) {
        }
        busy = false;
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return go; });  // blocked, but not on the clock
    });
    ASSERT_TRUE(hostclock::step(kMs));
    EXPECT_FALSE(busy.load()) << "stepped while a thread was running";
    {
        std::lock_guard<std::mutex> lock(mu);
        go = true;
    }
    cv.notify_one();
    worker.join();

    std::atomic<bool> spin{true};
    std::thread spinner([&] {
        while (spin.load()) {
        }
    });
    const int64_t before = hostclock::now_ns();
    EXPECT_FALSE(hostclock::step(kMs, 50));
    EXPECT_EQ(hostclock::now_ns(), before);
    spin = false;
    spinner.join();
}

TEST_F(SteppedClock, LeavingSteppedTimeReleasesTheSleepers) {
    std::thread t([] { hostclock::sleep_until(kStart + 3600 * 1000 * kMs); });
    while (hostclock::sleepers() < 1) std::this_thread::yield();
    hostclock::use_real();
    t.join();
    EXPECT_EQ(hostclock::sleepers(), 0u);
}

}  // namespace
