// Shared by the audio client tests: a fresh host root per test, the simulator
// reset, and an allocation counter for the steady-state checks.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orvhost/audioclient.h>

namespace audiotest {

// Allocations made by the calling thread while counting is on.
void count_allocations(bool on);
uint64_t allocations();

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/orv-audioclient-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        setenv("ORV_HOST_ROOT", root_.c_str(), 1);
        orvhost::audio::reset();
    }
    void TearDown() override {
        orvhost::audio::reset();
        std::string cmd = "rm -rf '" + root_ + "'";
        (void)!system(cmd.c_str());
    }
    void write_conf(const std::string &text) {
        std::string dir = root_ + "/sim/audio";
        (void)!system(("mkdir -p '" + dir + "'").c_str());
        FILE *f = fopen((dir + "/audio.conf").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    std::string root_;
};

inline double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace audiotest
