// The real uacbridge under a fresh host root; this test plays the gadget
// driver, the PC (through the virtual card's settings files), the stream
// FIFO's reader and the command FIFO's writers.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <orvhost/scoped_root.h>

#include "harness.h"
#include "playback_files.h"

namespace playe2e {

using namespace std::chrono_literals;
using Records = std::vector<std::string>;

// Short waits, so no test sleeps through the product's delays.
inline const char *kDelays =
        "UACBRIDGE_DELAYS=pcm_open_retry=20,params_retry=5,idle_wait=200,buffer_wait=50,"
        "release_idle=200,release_grace=60,reopen_pause=20,chmod_pause=20";

class DaemonPlaybackTest : public ::testing::Test {
  protected:
    // What the PC plays, and how its clock runs: <root>/sim/snd/pcmC1D0c.conf.
    void pc_conf(const std::string &text) { write_file("/sim/snd/pcmC1D0c.conf", text); }
    void write_file(const std::string &rel, const std::string &text) {
        std::string path = root_.path() + rel;
        std::string dir = path.substr(0, path.rfind('/'));
        std::string cmd = "mkdir -p '" + dir + "'";
        ASSERT_EQ(::system(cmd.c_str()), 0);
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    void start(std::vector<std::string> env = {}) {
        uacsim::DaemonOptions opts;
        opts.binary = UACBRIDGE_BIN;
        opts.env = {kDelays, "ORV_LOG_LEVEL=I"};
        opts.env.insert(opts.env.end(), env.begin(), env.end());
        opts.log_path = root_.path() + "/uacbridge.log";
        ASSERT_TRUE(sim_.start(opts));
        ASSERT_EQ(sim_.wait_driver_message(5s), "uacstart");
    }
    void play_start() {
        ASSERT_TRUE(sim_.send_state(1));
        EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_pstart"});
    }
    void play_stop() {
        ASSERT_TRUE(sim_.send_state(0));
        EXPECT_EQ(sim_.wait_records(1, 3s), Records{"uac_pstop"});
    }
    // "SYSTEM_DORMANT": the daemon must end in order, with status 0.
    void dormant_and_exit() {
        ASSERT_TRUE(sim_.send_command("SYSTEM_DORMANT", 3s));
        EXPECT_EQ(sim_.wait_driver_message(10s), "uacexit");
        EXPECT_EQ(sim_.wait_exit(10s), 0);
    }
    std::string log() { return playfiles::read_text(root_.path() + "/uacbridge.log"); }
    bool wait_log(const std::string &needle, size_t n = 1, std::chrono::milliseconds timeout = 5s) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (playfiles::count_lines(log(), needle) < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::string path(const std::string &rel) const { return root_.path() + rel; }
    void TearDown() override {
        // The daemon ends with _exit: a sanitizer's report shows only in its log.
        const std::string text = log();
        for (const char *report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                                   "ERROR: LeakSanitizer", "runtime error:"}) {
            EXPECT_EQ(text.find(report), std::string::npos) << report;
        }
        if (HasFailure()) {
            std::string text = log();
            if (text.size() > 20000)
                text = "..." + text.substr(text.size() - 20000);
            ADD_FAILURE() << "daemon log (tail):\n" << text;
        }
        if (sim_.running())
            sim_.signal_and_wait(SIGKILL, 3s);
    }

    orvhost::ScopedHostRoot root_;
    uacsim::Harness sim_;
};

// The track the daemon played into, read back with its timing and the PC's.
struct TrackRun {
    uint64_t gadget_frames_lost = 0;  // overruns of the gadget's ring (stalls of the host)
    playfiles::Wav wav;
    playfiles::Sidecar sidecar;
    std::vector<playmeasure::PcSegment> pc;
    playmeasure::Analysis analysis;
};

inline bool read_track(const std::string &root, int id, TrackRun *run) {
    const std::string base = root + "/sim/audio/track_" + std::to_string(id);
    if (!playfiles::read_wav(base + ".wav", &run->wav))
        return false;
    if (!playfiles::read_track_sidecar(base + ".txt", &run->sidecar))
        return false;
    run->pc = playfiles::read_capture_timing(root + "/sim/snd/pcmC1D0c.timing");
    run->analysis = playmeasure::analyse(run->wav.data, run->sidecar.segments, run->pc);
    run->gadget_frames_lost =
            playfiles::read_counters(root + "/sim/snd/pcmC1D0c.counters")["frames_lost"];
    return true;
}

}  // namespace playe2e
