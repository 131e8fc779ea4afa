// Shared by the capture tests: play_device under a fresh host root with
// short delays, product threads run with bounded joins, and a reader of the
// counting pattern that tells data, silence, gaps and repeats apart.
#pragma once

#include "product_thread.h"
#include "test_threads.h"

#include <dirent.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <orvhost/audioclient.h>
#include <orvhost/logcapture.h>
#include <orvhost/scoped_root.h>

#include "../core/delays.h"
#include "../core/uac_daemon.h"
#include "../pcm/audio_device.h"

namespace captest {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr const char *kTag = "UAC_DEVICE.recorder";
constexpr uint32_t kPeriod = 480;               // frames per block, configuration 1
constexpr uint32_t kBlockBytes = kPeriod * 4;   // 16-bit stereo
constexpr uint32_t kReadBytes = kPeriod * 6;    // 24-bit packed stereo

using Thread = ProductThread;


// A whole file; empty when missing.
inline std::string read_file(const std::string &path) {
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
        fclose(f);
    }
    return text;
}

// Polls `cond` until it holds or the timeout passes.
template <typename Cond>
bool eventually(Cond cond, milliseconds timeout = 3s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// play_device of configuration 1 under a fresh host root, with the product's
// waits shortened so no test sleeps through them.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        uac_reset_delays();
        uac_set_delay(UacDelay::kPcmOpenRetry, 10ms);
        uac_set_delay(UacDelay::kParamsRetry, 5ms);
        uac_set_delay(UacDelay::kIdleWait, 100ms);
        uac_set_delay(UacDelay::kBufferWait, 50ms);
        uac_set_delay(UacDelay::kReopenPause, 20ms);
        uac_set_delay(UacDelay::kReleaseIdle, 100ms);
        uac_set_delay(UacDelay::kReleaseGrace, 60ms);
        // The sampling timer reads the glitch file only when a test asks.
        uac_set_delay(UacDelay::kGlitchFirst, 1h);
        uac_set_delay(UacDelay::kGlitchPeriod, 1h);
        orvhost::audio::reset();
        orvhost::logcapture::begin();
        ota_mode.store(false);
        dev_ = std::make_unique<Audio_Device>();
        dev_->card = 1;
        dev_->device = 0;
        dev_->channels = 2;
        dev_->rate = 48000;
        dev_->bits = 16;
        dev_->format = PCM_FORMAT_S16_LE;
        dev_->period_size = kPeriod;
        dev_->period_count = 4;
    }
    void TearDown() override {
        stop_all();
        dev_.reset();
        orvhost::logcapture::end();
        orvhost::audio::reset();
        uac_reset_delays();
    }
    // Ends every thread on the device, as "SYSTEM_DORMANT" and a stop do.
    void stop_all() {
        if (!dev_) return;
        dev_->alive.store(false);
        dev_->running.store(false);
        dev_->recorder_running.store(false);
        dev_->notify_state();
        for (Thread *t : threads_) EXPECT_TRUE(t->join()) << "a product thread did not end";
        threads_.clear();
    }
    void run(Thread *t, void *(*fn)(void *)) {
        t->start(fn, dev_.get());
        threads_.push_back(t);
    }
    size_t count_log(const std::string &needle) {
        return orvhost::logcapture::count(kTag, needle);
    }
    bool wait_log(const std::string &needle, size_t n = 1, milliseconds timeout = 3s) {
        return orvhost::logcapture::wait_for(kTag, needle, n, timeout);
    }

    orvhost::ScopedHostRoot root_;
    std::unique_ptr<Audio_Device> dev_;
    std::vector<Thread *> threads_;
};

// 16-bit stereo blocks carrying the counting pattern (left = low half, right
// = high half of a frame counter), read back frame by frame.
struct Counting {
    uint64_t frames = 0, silence = 0;
    int64_t first = -1, last = -1;  // counter values of the first and last data frame
    uint64_t gaps = 0;              // data frames that jump forward
    uint64_t missing = 0;           // frames those jumps skipped
    uint64_t backwards = 0;         // repeats or reordering
    uint64_t silence_runs = 0;      // stretches of zero frames between data
    std::vector<std::string> faults;

    void add(const uint8_t *bytes, size_t len) {
        bool in_silence = false;
        for (size_t i = 0; i + 4 <= len; i += 4) {
            uint16_t l, r;
            memcpy(&l, bytes + i, 2);
            memcpy(&r, bytes + i + 2, 2);
            ++frames;
            const uint32_t n = static_cast<uint32_t>(l) | static_cast<uint32_t>(r) << 16;
            // Frame 0 of the pattern is all zeros too; it can only come first.
            if (n == 0 && last >= 0) {
                ++silence;
                if (!in_silence) ++silence_runs;
                in_silence = true;
                continue;
            }
            in_silence = false;
            if (first < 0) {
                first = last = n;
                continue;
            }
            if (n == static_cast<uint32_t>(last) + 1) {
                last = n;
                continue;
            }
            if (n > static_cast<uint32_t>(last)) {
                ++gaps;
                missing += n - static_cast<uint32_t>(last) - 1;
            } else {
                ++backwards;
            }
            if (faults.size() < 8) {
                faults.push_back("frame " + std::to_string(frames - 1) + ": " +
                                 std::to_string(last) + " -> " + std::to_string(n));
            }
            last = n;
        }
    }
    std::string describe() const {
        std::string s = "frames " + std::to_string(frames) + ", first " + std::to_string(first) +
                        ", last " + std::to_string(last) + ", gaps " + std::to_string(gaps) +
                        " (" + std::to_string(missing) + " frames), backwards " +
                        std::to_string(backwards) + ", silence " + std::to_string(silence) + " in " +
                        std::to_string(silence_runs) + " runs";
        for (const std::string &f : faults) s += "\n  " + f;
        return s;
    }
};

}  // namespace captest
