// Shared by the virtual card tests: a fresh host root per test, the virtual
// clock on request, and small helpers to open PCMs and read patterns back.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <orvhost/scoped_root.h>
#include <orvhost/vcard.h>
#include <tinyalsa/asoundlib.h>

namespace vcard_test {

namespace vc = orvhost::vcard;

constexpr int64_t kMs = 1000000;
constexpr int64_t kStartNs = 1000 * kMs;  // where the virtual clock starts

// 2 channels, 48 kHz, 16 bits, 480-frame periods (10 ms), 4 periods (40 ms).
inline pcm_config config(unsigned period = 480, unsigned count = 4, unsigned channels = 2,
                         pcm_format format = PCM_FORMAT_S16_LE, unsigned rate = 48000) {
    pcm_config c{};
    c.channels = channels;
    c.rate = rate;
    c.period_size = period;
    c.period_count = count;
    c.format = format;
    return c;
}

class VcardTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (pcm *p : open_) pcm_close(p);
        vc::use_real_clock();
    }
    // Opens and keeps the handle for TearDown; fails the test if not ready.
    pcm *open(unsigned card, unsigned flags, pcm_config c) {
        pcm *p = pcm_open(card, 0, flags, &c);
        EXPECT_TRUE(pcm_is_ready(p)) << pcm_get_error(p);
        open_.push_back(p);
        return p;
    }
    void close(pcm *p) {
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (*it == p) {
                open_.erase(it);
                break;
            }
        }
        EXPECT_EQ(pcm_close(p), 0);
    }
    void write_file(const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::trunc) << text;
    }
    std::string read_file(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void make_snd_dir() { ASSERT_EQ(::system(("mkdir -p '" + vc::config_dir() + "'").c_str()), 0); }

    orvhost::ScopedHostRoot root_;
    std::vector<pcm *> open_;
};

class VirtualClockTest : public VcardTest {
protected:
    void SetUp() override { vc::use_virtual_clock(kStartNs); }
    int64_t elapsed() const { return vc::clock_now_ns() - kStartNs; }
};

// Counter value of a 16-bit stereo counting-pattern frame.
inline uint32_t count_at(const std::vector<int16_t> &s, size_t frame) {
    return static_cast<uint16_t>(s[2 * frame]) | (static_cast<uint32_t>(static_cast<uint16_t>(s[2 * frame + 1])) << 16);
}

inline vc::Source count_source() {
    vc::Source s;
    s.kind = vc::Source::Kind::kCount;
    return s;
}

// 16-bit stereo frames whose samples count from `first` (left low, right high).
inline std::vector<int16_t> counting_frames(uint32_t first, size_t frames) {
    std::vector<int16_t> s(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        uint32_t n = first + static_cast<uint32_t>(i);
        s[2 * i] = static_cast<int16_t>(n & 0xFFFF);
        s[2 * i + 1] = static_cast<int16_t>(n >> 16);
    }
    return s;
}

}  // namespace vcard_test
