// The real uacbridge under a fresh host root, recording: this test plays the
// gadget driver, the microphones (the audio client's counting source or the
// codec's), the PC (the gadget card's settings files) and the stream FIFO's
// reader; what the PC recorded is read back from the card's WAV and checked
// by content.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <orvhost/scoped_root.h>

#include "counter_audit.h"
#include "harness.h"
#include "playback_measure.h"
#include "sim_files.h"

namespace cape2e {

using namespace std::chrono_literals;
using Records = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Short waits, so no test sleeps through the product's delays; the capture
// release keeps its 200 ms grace.
inline const char *kDelays =
        "UACBRIDGE_DELAYS=pcm_open_retry=20,params_retry=5,idle_wait=200,buffer_wait=50,"
        "release_idle=200,reopen_pause=20,chmod_pause=20";

// What the PC recorded, by content.
struct PcRecording {
    playmeasure::Analysis a;
    uint64_t odd_gaps = 0;  // forward jumps that are not whole blocks
    uint64_t gaps = 0;
    bool found = false;
    double median_ms() const { return a.percentile(50); }
    double max_ms() const { return a.percentile(100); }
};

class CaptureE2eTest : public ::testing::Test {
protected:
    void write_file(const std::string &rel, const std::string &text) {
        std::string path = root_.path() + rel;
        std::string dir = path.substr(0, path.rfind('/'));
        ASSERT_EQ(::system(("mkdir -p '" + dir + "'").c_str()), 0);
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    void SetUp() override {
        // Low byte 0xFF: a conversion that rounded instead of keeping the top
        // 16 bits would move every value. A 200 ms input buffer rides out a
        // loaded machine's stalls without losing frames at the source.
        write_file("/sim/audio/audio.conf", "record.source counting 255\nrecord.min_frames 9600\n");
    }
    void start(std::vector<std::string> env = {}) {
        uacsim::DaemonOptions opts;
        opts.binary = UACBRIDGE_BIN;
        opts.env = {kDelays, "ORV_LOG_LEVEL=I",
                    std::string("PATH=") + ORV_TINYMIX_DIR + ":" + (getenv("PATH") ? getenv("PATH") : "")};
        opts.env.insert(opts.env.end(), env.begin(), env.end());
        opts.log_path = root_.path() + "/uacbridge.log";
        ASSERT_TRUE(sim_.start(opts));
        ASSERT_EQ(sim_.wait_driver_message(5s), "uacstart");
        ASSERT_TRUE(wait_log("Enter glass_pc_1 thread"));
    }
    void rec_start() {
        ASSERT_TRUE(sim_.send_state(2));
        EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_cstart"});
    }
    // Returns how long "uac_cstop" took after the stop event.
    Clock::duration rec_stop() {
        const auto stopped = Clock::now();
        EXPECT_TRUE(sim_.send_state(0));
        EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_cstop"});
        return Clock::now() - stopped;
    }
    void sigterm() { EXPECT_EQ(sim_.signal_and_wait(SIGTERM, 5s), 0); }
    // "SYSTEM_DORMANT": every thread ends and is joined; status 0.
    void dormant_and_exit() {
        ASSERT_TRUE(sim_.send_command("SYSTEM_DORMANT", 3s));
        EXPECT_EQ(sim_.wait_driver_message(15s), "uacexit");
        EXPECT_EQ(sim_.wait_exit(15s), 0);
    }

    std::string log() { return uacsim::read_text(root_.path() + "/uacbridge.log"); }
    size_t log_count(const std::string &needle) { return uacsim::count_lines(log(), needle); }
    bool wait_log(const std::string &needle, size_t n = 1, std::chrono::milliseconds timeout = 5s) {
        auto end = Clock::now() + timeout;
        while (log_count(needle) < n) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Frames the PC took from an empty ring (the gadget PCM's counters, as
    // its last close wrote them). Frames written after the ring ran empty
    // land behind the hardware pointer and come out a ring later, after
    // newer ones: the order is checked only when nothing ran short.
    // Unknown (the largest value) until a close has written the counters.
    uint64_t pc_underrun_frames() {
        auto counters = uacsim::read_counters(root_.path() + "/sim/snd/pcmC1D0p.counters");
        auto it = counters.find("underrun_frames");
        return it != counters.end() ? it->second : UINT64_MAX;
    }

    // Why the order of what the PC recorded cannot be checked, or empty when
    // it can: frames written after the PC ran short (the host stalled the
    // daemon past the ring) land a ring later, after newer ones.
    std::string pc_ran_short() {
        const uint64_t frames = pc_underrun_frames();
        if (frames == 0) return "";
        if (frames == UINT64_MAX) return "the gadget PCM's counters were never written";
        return "the simulated PC ran short of data (" + std::to_string(frames) +
               " underrun frames: the host stalled the daemon); order and gaps not checked";
    }

    // Silence the daemon says the PC heard: its capture fills and zero-filled
    // blocks, less what its gadget ring still held at a close. The catch-up
    // fill puts some in whenever the PC's clock runs ahead of the source's.
    uint64_t daemon_silence_heard() {
        const uacsim::DaemonCounts d = uacsim::read_daemon_counts(log(), "capture");
        const uint64_t put_in = d.get("silence_frames") + d.get("zeroed_frames");
        const uint64_t unplayed = d.get("unplayed_silence");
        return put_in > unplayed ? put_in - unplayed : 0;
    }

    // The PC's WAV, with latency against the AudioRecord's capture clock when
    // `latency` (one recorder: its frame n was captured at origin + n / 48 kHz).
    PcRecording pc_recording(uint32_t block_frames, bool latency = true) {
        PcRecording r;
        uacsim::Wav wav;
        const std::string file = root_.path() + "/sim/snd/pcmC1D0p.wav";
        r.found = uacsim::read_wav(file, &wav);
        if (!r.found) return r;
        EXPECT_EQ(wav.channels, 2u);
        EXPECT_EQ(wav.bits, 16u);
        std::vector<playmeasure::PcSegment> source;
        const std::vector<int> ids = uacsim::record_ids(root_.path());
        if (latency && ids.size() == 1) {
            auto keys = uacsim::read_keys(root_.path() + "/sim/audio/record_" + std::to_string(ids[0]) + ".txt");
            const long long origin = atoll(keys["origin_ns"].c_str());
            if (origin > 0) source.push_back({0, origin, 48000.0});
        }
        r.a = playmeasure::analyse(wav.data.data(), wav.data.size(),
                                   uacsim::read_playback_timing(file + ".timing"), source, 480);
        // Whole blocks are what the queue control drops.
        int64_t last = -1;
        for (size_t i = 0; i + 4 <= wav.data.size(); i += 4) {
            uint16_t lo, hi;
            memcpy(&lo, &wav.data[i], 2);
            memcpy(&hi, &wav.data[i + 2], 2);
            const int64_t n = static_cast<int64_t>(lo) | static_cast<int64_t>(hi) << 16;
            if (n == 0) continue;
            if (last >= 0 && n > last + 1) {
                ++r.gaps;
                if ((n - last - 1) % block_frames != 0) ++r.odd_gaps;
            }
            last = n;
        }
        return r;
    }

    void TearDown() override {
        if (HasFailure()) {
            std::string text = log();
            if (text.size() > 20000) text = "..." + text.substr(text.size() - 20000);
            ADD_FAILURE() << "daemon log (" << root_.path() << "):\n" << text;
        }
    }

    orvhost::ScopedHostRoot root_{getenv("CAPE2E_KEEP_ROOT") != nullptr};
    uacsim::Harness sim_;
};

}  // namespace cape2e
