// Shared by the playback tests: a cap_device under a fresh host root with
// short delays, threads run with bounded joins, a producer and a consumer
// that stand in for the reader or the sink, and a checker of the counting
// pattern that finds gaps, repeats and reordering by content.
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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <orvhost/audioclient.h>
#include <orvhost/logcapture.h>
#include <orvhost/scoped_root.h>
#include <orvhost/vcard.h>

#include "../core/delays.h"
#include "../core/uac_daemon.h"
#include "../pcm/audio_device.h"
#include "../playback/playback.h"
#include "../playback/tracker_timer.h"

namespace playtest {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr const char *kTag = "UAC_DEVICE.tracker";
// Right channel of every frame the tests produce: tells data from silence.
constexpr uint16_t kMarker = 0x1234;
constexpr uint32_t kPeriod = 192;              // frames per block in configuration 1
constexpr uint32_t kBlockBytes = kPeriod * 4;  // 16-bit stereo

using Thread = ProductThread;

// Frames of 16-bit stereo audio read as a counting pattern: left counts
// (mod 2^16), right carries kMarker; (0, 0) is silence, anything else foreign.
struct Content {
    uint64_t data = 0, silence = 0, foreign = 0;
    uint64_t leading_silence = 0, inner_silence = 0;
    int64_t first = -1, last = -1;  // counter values of the first and last data frame
    uint64_t jumps = 0;             // data frames that do not follow the one before
    uint64_t skipped = 0;           // frames missing in forward jumps (less than 2^15)
    uint64_t backwards = 0;         // repeats and steps back: never allowed
    std::vector<std::string> faults;

    std::string describe() const {
        std::string s = "data " + std::to_string(data) + ", silence " + std::to_string(silence) +
                        " (inner " + std::to_string(inner_silence) + "), foreign " +
                        std::to_string(foreign) + ", jumps " + std::to_string(jumps) +
                        " (skipped " + std::to_string(skipped) + ", backwards " +
                        std::to_string(backwards) + ")";
        for (const std::string &f : faults)
            s += "\n  " + f;
        return s;
    }
};

inline Content check_counting(const uint8_t *bytes, size_t len, uint16_t marker = kMarker) {
    Content c;
    uint64_t pending_silence = 0;
    for (size_t i = 0; i + 4 <= len; i += 4) {
        uint16_t left, right;
        memcpy(&left, bytes + i, 2);
        memcpy(&right, bytes + i + 2, 2);
        if (left == 0 && right == 0) {
            c.silence++;
            if (c.first < 0) {
                c.leading_silence++;
            } else {
                pending_silence++;
            }
            continue;
        }
        if (right != marker) {
            c.foreign++;
            continue;
        }
        if (c.first < 0) {
            c.first = left;
        } else {
            c.inner_silence += pending_silence;
            const uint16_t step = static_cast<uint16_t>(left - static_cast<uint16_t>(c.last));
            if (step != 1) {
                c.jumps++;
                if (step == 0 || step >= 0x8000) {
                    c.backwards++;
                } else {
                    c.skipped += step - 1u;
                }
                if (c.faults.size() < 10) {
                    c.faults.push_back("frame " + std::to_string(i / 4) + ": " +
                                       std::to_string(c.last) + " -> " + std::to_string(left));
                }
            }
        }
        pending_silence = 0;
        c.last = left;
        c.data++;
    }
    return c;
}

inline Content check_counting(const std::vector<uint8_t> &bytes, uint16_t marker = kMarker) {
    return check_counting(bytes.data(), bytes.size(), marker);
}

// The PC plays the counting pattern into the gadget's capture PCM.
inline void pc_plays_counting(unsigned card = 1) {
    orvhost::vcard::Source src;
    src.kind = orvhost::vcard::Source::Kind::kCount;
    orvhost::vcard::CountChannel lo, marker;
    lo.kind = orvhost::vcard::CountChannel::kLow;
    marker.kind = orvhost::vcard::CountChannel::kConstant;
    marker.value = kMarker;
    src.count_channels = {lo, marker};
    std::string why;
    ASSERT_TRUE(orvhost::vcard::set_source(orvhost::vcard::capture_pcm(card), src, &why)) << why;
}

// The newest AudioTrack, brought up to now.
inline orvhost::audio::Played newest_track() {
    orvhost::audio::Played p;
    std::vector<int> ids = orvhost::audio::track_ids();
    if (!ids.empty())
        orvhost::audio::played(ids.back(), &p);
    return p;
}

inline bool wait_until(const std::function<bool()> &pred, milliseconds timeout = 3s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline std::string read_file(const std::string &path) {
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}


inline size_t log_count(const std::string &needle) {
    return orvhost::logcapture::count(kTag, needle);
}
inline bool log_wait(const std::string &needle, size_t n = 1, milliseconds timeout = 3s) {
    return orvhost::logcapture::wait_for(kTag, needle, n, timeout);
}

// A cap_device of configuration 1 (or 2) under its own host root, with
// every long delay shortened.
class CapDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        orvhost::vcard::reset();
        orvhost::audio::reset();
        orvhost::logcapture::begin();
        uac_set_delay(UacDelay::kPcmOpenRetry, 5ms);
        uac_set_delay(UacDelay::kIdleWait, 50ms);
        uac_set_delay(UacDelay::kBufferWait, 50ms);
        uac_set_delay(UacDelay::kReopenPause, 5ms);
        uac_set_delay(UacDelay::kTrackRenewal, std::chrono::hours(1));
        tracker_reset_due.store(0);
        ota_mode.store(false);
    }
    void TearDown() override {
        stop_all();
        ota_mode.store(false);
        dev_.reset();
        uac_reset_delays();
        orvhost::logcapture::end();
    }

    // Builds the device (its constructor reads the path properties).
    Audio_Device &make_device(unsigned card = 1) {
        dev_ = std::make_unique<Audio_Device>();
        Audio_Device &d = *dev_;
        d.card = card;
        d.device = 0;
        d.channels = 2;
        d.rate = 48000;
        d.bits = 16;
        d.format = PCM_FORMAT_S16_LE;
        d.period_size = card == 1 ? 192 : 1024;
        d.period_count = card == 1 ? 8 : 4;
        return d;
    }
    Audio_Device &dev() { return *dev_; }

    // As control does on stream events.
    void stream_start() {
        dev_->running.store(true);
        dev_->notify_state();
    }
    void stream_stop() {
        dev_->running.store(false);
        dev_->mute_on_stop.store(true);
        dev_->notify_state();
    }
    // As "SYSTEM_DORMANT" does; then every thread of the test must end.
    void dormant() {
        if (!dev_)
            return;
        dev_->alive.store(false);
        dev_->notify_state();
    }
    void stop_all() {
        dormant();
        for (Thread *t : {&reader_, &sink_})
            EXPECT_TRUE(t->join()) << "thread did not end";
    }

    size_t pool_size() { return dev_->avail_count() + dev_->free_count(); }

    orvhost::ScopedHostRoot root_;
    std::unique_ptr<Audio_Device> dev_;
    Thread reader_;  // pc_glass, or a test producer
    Thread sink_;    // a sink run directly by the test
};

}  // namespace playtest
