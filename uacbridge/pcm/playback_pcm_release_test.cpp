// The capture release and close threads on play_device, with this test
// playing control (the announcements), glass_pc (holding pcm_mutex) and the
// reader of the stream-state FIFO.
#include "playback_pcm_release.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <orvhost/logcapture.h>
#include <orvhost/scoped_root.h>
#include <orvhost/vcard.h>

#include "../core/delays.h"
#include "audio_device.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace vc = orvhost::vcard;

// The release and close threads log these lines under this tag; counting them shows how many
// releases and closes ran.
constexpr const char *kTag = "UAC_DEVICE";
constexpr const char *kReleaseLine = "playback_pcm_release: pcm release procedure execute..";
constexpr const char *kCloseLine = "playback_pcm_close: pcm_close";

class ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        uac_reset_delays();
        uac_set_delay(UacDelay::kReleaseIdle, 100ms);  // the grace keeps its 200 ms
        vc::reset();
        orvhost::logcapture::begin();
        const std::string fifo = root_("/dev/orv_audio/orvfifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        // The reader is opened before any write because a non-blocking write-only open of a FIFO
        // with no reader fails. Keeping it open also lets records() collect what was written.
        reader_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
        struct pcm_config config {};
        config.channels = 2;
        config.rate = 48000;
        config.period_size = 480;
        config.period_count = 4;
        config.format = PCM_FORMAT_S16_LE;
        struct pcm *pcm = pcm_open(1, 0, PCM_OUT, &config);
        ASSERT_TRUE(pcm_is_ready(pcm));
        dev_.pcm.store(pcm);
        // Storing the thread in release_thread lets playback_pcm_release_stop in TearDown join it.
        ASSERT_EQ(pthread_create(&release_, nullptr, playback_pcm_release, &dev_), 0);
        dev_.release_thread.store(release_);
    }
    void TearDown() override {
        // The release and close threads are ended first, because a close thread may still use
        // dev_.pcm; the exchange then takes whatever is still open.
        playback_pcm_release_stop(&dev_);
        if (struct pcm *pcm = dev_.pcm.exchange(nullptr)) pcm_close(pcm);
        close(reader_);
        orvhost::logcapture::end();
        vc::reset();
        uac_reset_delays();
    }
    // What control does on a capture start and stop.
    void start() {
        {
            // Clearing the stop and setting running in one step under stop_mutex means the release
            // thread never tests a state between them.
            std::lock_guard<std::mutex> lock(dev_.stop_mutex);
            dev_.stop_pending.store(false);
            dev_.running.store(true);
        }
        dev_.notify_state();
        dev_.start_cond.notify_one();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(dev_.stop_mutex);
            // The stop is announced under stop_mutex, so the release thread cannot test between
            // this store and its wait and then miss the notification.
            dev_.stop_pending.store(true);
        }
        dev_.stop_cond.notify_one();
        dev_.notify_state();
    }
    std::vector<std::string> records() {
        std::vector<std::string> out;
        char rec[20];
        // Records are read in 20-byte units. An empty FIFO makes the non-blocking read fail, which
        // ends the loop.
        while (read(reader_, rec, sizeof rec) == static_cast<ssize_t>(sizeof rec)) {
            out.emplace_back(rec, strnlen(rec, sizeof rec));
        }
        return out;
    }
    size_t count(const char *needle) { return orvhost::logcapture::count(kTag, needle); }

    orvhost::ScopedHostRoot root_;
    Audio_Device dev_;
    pthread_t release_{};
    int reader_ = -1;
};

TEST_F(ReleaseTest, StopWithoutStartReleasesAfterTheGraceAndCloses) {
    start();
    std::this_thread::sleep_for(20ms);
    const auto stopped = Clock::now();
    stop();
    ASSERT_TRUE(orvhost::logcapture::wait_for(kTag, kReleaseLine, 1, 2s));
    // The grace is still 200 ms; 190 ms leaves slack for timer granularity.
    EXPECT_GE(Clock::now() - stopped, 190ms);
    ASSERT_TRUE(orvhost::logcapture::wait_for(kTag, kCloseLine, 1, 2s));
    EXPECT_FALSE(dev_.running.load());
    EXPECT_FALSE(dev_.recorder_running.load());
    EXPECT_EQ(dev_.pcm.load(), nullptr);
    EXPECT_EQ(records(), std::vector<std::string>{"uac_cstop"});
    // The virtual card reports no open handles, so the close thread really closed the gadget PCM.
    EXPECT_EQ(vc::counters(vc::playback_pcm(1)).handles_open, 0);
    // Released once: the thread goes back to waiting.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(kReleaseLine), 1u);
    EXPECT_TRUE(records().empty());
}

TEST_F(ReleaseTest, StartWithin50msWithdrawsTheStop) {
    start();
    stop();
    std::this_thread::sleep_for(50ms);
    // This falls 50 ms into the 200 ms grace: start clears stop_pending and wakes start_cond, so
    // the grace ends with no stop outstanding.
    start();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(count(kReleaseLine), 0u);
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(dev_.running.load());
    EXPECT_NE(dev_.pcm.load(), nullptr);
}

TEST_F(ReleaseTest, StartBetweenReleaseAndCloseKeepsThePcmOpen) {
    start();
    {
        // glass_pc is in the middle of a write: the close thread must wait.
        std::unique_lock<std::mutex> writing(dev_.pcm_mutex);
        // While pcm_mutex is held, the close thread started by the release blocks before it tests
        // anything.
        stop();
        ASSERT_TRUE(orvhost::logcapture::wait_for(kTag, kReleaseLine, 1, 2s));
        ASSERT_TRUE([&] {
            // This waits up to 100 × 5 ms for the release to claim close_thread.
            for (int i = 0; i < 100 && dev_.close_thread.load() == 0; ++i) {
                std::this_thread::sleep_for(5ms);
            }
            return dev_.close_thread.load() != 0;
        }());
        // running is true before the close thread can take pcm_mutex, so it finds the stop
        // withdrawn and leaves the PCM open.
        start();
    }
    for (int i = 0; i < 200 && dev_.close_thread.load() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(dev_.close_thread.load(), 0u);
    EXPECT_EQ(count(kCloseLine), 0u);
    EXPECT_NE(dev_.pcm.load(), nullptr);
    EXPECT_TRUE(dev_.running.load());
}

// With the product's 10 s idle wait: every stop is carried out after its
// grace, however it falls against the thread's test of the stop, never after
// the idle wait. A stop withdrawn around the end of its grace is released
// or not, but a release line always has its record.
TEST_F(ReleaseTest, EveryStopIsReleasedAfterItsGraceAndEveryReleaseLineHasItsRecord) {
    // With a 10 s idle wait, only the stop notification can end the idle wait in time. The 1500 ms
    // bound shows no stop sat out the idle wait.
    uac_set_delay(UacDelay::kReleaseIdle, 10s);
    uac_set_delay(UacDelay::kReleaseGrace, 30ms);
    start();
    size_t cstops = 0;
    auto take_records = [&] {
        for (const std::string &r : records()) {
            EXPECT_EQ(r, "uac_cstop");
            ++cstops;
        }
    };
    auto close_done = [&] {
        for (int k = 0; k < 200 && dev_.close_thread.load() != 0; ++k) std::this_thread::sleep_for(2ms);
    };
    for (int i = 0; i < 10; ++i) {
        // Shifting each first stop by 0.7 ms per round varies where it falls against the thread's
        // loop.
        std::this_thread::sleep_for(std::chrono::microseconds(700 * i));
        const auto stopped = Clock::now();
        stop();
        ASSERT_TRUE(orvhost::logcapture::wait_for(kTag, kReleaseLine, cstops + 1, 2s)) << "stop " << i;
        EXPECT_LT(Clock::now() - stopped, 1500ms) << "stop " << i << " waited for the idle wait";
        std::this_thread::sleep_for(5ms);
        take_records();
        EXPECT_EQ(count(kReleaseLine), cstops);
        close_done();
        start();
        stop();
        // The withdrawing start comes 28 + 0.4·i ms after the stop, which is around the 30 ms
        // grace (30 ms at round 5). The stop may or may not be released, and either outcome is
        // accepted.
        std::this_thread::sleep_for(std::chrono::microseconds(28000 + 400 * i));
        start();
        // 40 ms is enough for a release that did happen to write its record before the counts are
        // compared.
        std::this_thread::sleep_for(40ms);
        take_records();
        // A release line always comes with its cstop record, and the start then restores running.
        EXPECT_EQ(count(kReleaseLine), cstops) << "a release line without its release, round " << i;
        EXPECT_TRUE(dev_.running.load());
        close_done();
    }
}

// A stop announced without a notification (as a lost one would be) still
// stands and must be carried out.
TEST_F(ReleaseTest, AStopWhoseNotificationWasLostIsStillReleased) {
    start();
    std::this_thread::sleep_for(20ms);
    // This bypasses stop_mutex and the notification. The idle wait times out after 100 ms, and its
    // predicate then finds the stop.
    dev_.stop_pending.store(true);  // announced, never notified
    ASSERT_TRUE(orvhost::logcapture::wait_for(kTag, kReleaseLine, 1, 2s));
    ASSERT_TRUE(orvhost::logcapture::wait_for(kTag, kCloseLine, 1, 2s));
    EXPECT_EQ(records(), std::vector<std::string>{"uac_cstop"});
}

TEST_F(ReleaseTest, NoStopNoLines) {
    start();
    std::this_thread::sleep_for(350ms);  // three idle waits
    EXPECT_EQ(count(kReleaseLine), 0u);
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(dev_.running.load());
}

TEST_F(ReleaseTest, MissingFifoDropsTheRecordSilently) {
    close(reader_);
    // reader_ is swapped for /dev/null so that TearDown still has a descriptor to close.
    reader_ = open("/dev/null", O_RDONLY);
    ASSERT_EQ(unlink(root_("/dev/orv_audio/orvfifo").c_str()), 0);
    start();
    stop();
    ASSERT_TRUE(orvhost::logcapture::wait_for(kTag, kCloseLine, 1, 2s));
    // When the FIFO is missing, the access test returns before open, so no error line is logged.
    EXPECT_EQ(count("FIFO pipe open failed"), 0u);
}

}  // namespace
