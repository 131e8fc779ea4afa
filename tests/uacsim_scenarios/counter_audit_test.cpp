// The audit of the daemon's stream counters against the audio, on made-up
// outputs: what it attributes to a drop, a restart or silence, and what it
// refuses.
#include "counter_audit.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using uacsim::AuditOutput;
using uacsim::ContentCounts;

// Counter values (0: silence) as 16-bit stereo frames.
std::vector<uint8_t> frames(const std::vector<uint32_t> &values) {
    std::vector<uint8_t> b(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t lo = values[i] & 0xffff, hi = values[i] >> 16;
        memcpy(&b[4 * i], &lo, 2);
        memcpy(&b[4 * i + 2], &hi, 2);
    }
    return b;
}

// From..to inclusive.
void run(std::vector<uint32_t> *v, uint32_t from, uint32_t to) {
    for (uint32_t n = from; n <= to; ++n) v->push_back(n);
}
void silence(std::vector<uint32_t> *v, size_t n) { v->insert(v->end(), n, 0); }

TEST(CounterAudit, ContentSplitsJumpsBySoundSilenceAndRestart) {
    std::vector<uint32_t> v;
    run(&v, 1, 100);
    run(&v, 151, 200);   // 50 lost straight in sound: a drop
    silence(&v, 30);
    run(&v, 261, 300);   // 60 lost across silence: a zero-fill
    run(&v, 401, 450);   // 100 lost at a restart (segment at frame 220)
    run(&v, 450, 450);   // a repeat
    silence(&v, 7);
    ContentCounts c;
    uacsim::count_content(frames(v), {0, 220}, &c);
    EXPECT_EQ(c.lost_in_sound, 50u);
    EXPECT_EQ(c.drops_in_sound, 1u);
    EXPECT_EQ(c.lost_after_silence, 160u);
    EXPECT_EQ(c.inner_silence, 30u);
    EXPECT_EQ(c.trailing_silence, 7u);
    EXPECT_EQ(c.repeats, 1u);
    EXPECT_EQ(c.data, 241u);
}

class AuditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tmp = getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/counter_audit.XXXXXX";
        const int fd = mkstemp(&path_[0]);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override { unlink(path_.c_str()); }
    std::vector<AuditOutput> write_wav(const std::vector<uint32_t> &values) {
        const std::vector<uint8_t> data = frames(values);
        uint8_t h[44] = {};
        auto put32 = [&](int at, uint32_t x) { memcpy(h + at, &x, 4); };
        auto put16 = [&](int at, uint16_t x) { memcpy(h + at, &x, 2); };
        memcpy(h, "RIFF", 4);
        put32(4, static_cast<uint32_t>(36 + data.size()));
        memcpy(h + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);
        put16(22, 2);
        put32(24, 48000);
        put32(28, 48000 * 4);
        put16(32, 4);
        put16(34, 16);
        memcpy(h + 36, "data", 4);
        put32(40, static_cast<uint32_t>(data.size()));
        FILE *f = fopen(path_.c_str(), "wb");
        fwrite(h, 1, sizeof(h), f);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        return {{path_, {0}}};
    }
    static std::string line(const std::string &counts) {
        return "12-13 06:00:00.000 1 2 I UAC_DEVICE.recorder: stream counters capture #1 ended: " + counts + "\n";
    }
    std::string path_;
};

// One stream: a 480-frame drop and 100 frames of fill, and what the audit
// says when the daemon's line and the audio tell different stories.
TEST_F(AuditTest, CountsAndAudioMustAgreeBothWays) {
    std::vector<uint32_t> v;
    run(&v, 1, 1000);
    run(&v, 1481, 2000);  // the drop
    silence(&v, 100);     // the fill
    run(&v, 2001, 3000);
    const auto out = write_wav(v);
    struct Case {
        const char *name;
        std::string log;
        uint64_t outside_lost;
        size_t failures;
    } const cases[] = {
            {"agree", line("dropped_blocks=1 dropped_frames=480 silence_frames=100 min_free=-"), 0, 0},
            {"drop not counted", line("dropped_blocks=0 dropped_frames=0 silence_frames=100"), 0, 1},
            {"lost outside the daemon", line("dropped_frames=0 silence_frames=100"), 480, 0},
            {"drop without a trace", line("dropped_blocks=2 dropped_frames=960 silence_frames=100"), 0, 1},
            {"fill not counted", line("dropped_blocks=1 dropped_frames=480 silence_frames=0"), 0, 1},
            // A fill still in the ring at a close was never heard; one said
            // to be there that was heard after all leaves silence uncounted.
            {"fill left in the ring", line("dropped_frames=480 silence_frames=580 unplayed_silence=480"), 0, 0},
            {"fill unheard, not said", line("dropped_frames=480 silence_frames=580"), 0, 1},
            {"zero-fill counted as heard", line("dropped_frames=480 silence_frames=100 zeroed_frames=480"), 0, 1},
            // A drop with nothing heard after it leaves no gap; the rest must.
            {"drop before the close", line("dropped_frames=960 silence_frames=100 dropped_at_edges=480"), 0, 0},
            {"drop before the close, one more without a trace",
             line("dropped_frames=1440 silence_frames=100 dropped_at_edges=480"), 0, 1},
            {"no line at all", "", 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uacsim::CounterAudit a = uacsim::audit_direction(c.log, "capture", out, c.outside_lost, "elsewhere", 0,
                                                               "the ring", true);
        EXPECT_TRUE(a.done);
        EXPECT_EQ(a.failures.size(), c.failures) << uacsim::format_audit(a);
    }
    const uacsim::CounterAudit a = uacsim::audit_direction(
            line("dropped_blocks=1 dropped_frames=480 silence_frames=100") + line("dropped_frames=0"), "capture", out,
            0, "elsewhere", 0, "the ring", true);
    EXPECT_EQ(a.streams, 2u);
    const std::string table = uacsim::format_audit(a);
    EXPECT_NE(table.find("daemon |        audio"), std::string::npos) << table;
    EXPECT_NE(table.find("480 |          480"), std::string::npos) << table;
}

}  // namespace
