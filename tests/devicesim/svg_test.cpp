// The picture of a long run, read back by a real XML parser: every element
// whole, every series with all its points, the lanes and axes labelled.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "devicesim.h"
#include "svg_reader.h"

namespace {

// Timestamps in Run are nanoseconds, so offsets below are built from this.
constexpr int64_t kSecond = 1000000000LL;

// A minute of samples: far longer series than one formatting buffer holds.
devicesim::Run long_run() {
    // Scenario and root hold &, <, > and quotes, so the picture parses only if every text it
    // writes from them is escaped.
    devicesim::Run r;
    r.scenario = "call & <drift>";
    r.seconds = 60;
    r.root = "/tmp/root 'quoted'";
    r.t0_ns = 10 * kSecond;
    r.t_end_ns = r.t0_ns + 60 * kSecond;
    // 6000 samples 10 ms apart span the whole 60 s; every tenth has capture_avail -1, so capture
    // expects 5400 points while playback expects all 6000.
    for (int i = 0; i < 6000; ++i) {
        devicesim::LevelSample s;
        s.t_ns = r.t0_ns + i * 10000000LL;
        s.playback_avail = i % 9;
        s.capture_avail = i % 10 == 0 ? -1 : i % 7;  // no record: not plotted
        r.levels.push_back(s);
    }
    for (int i = 0; i < 5000; ++i) {
        // A pause of a second halfway: two polylines, one series.
        const int64_t t = r.t0_ns + i * 10000000LL + (i >= 2500 ? kSecond : 0);
        r.playback.latency.push_back({t, 20.0 + i % 13});
        // Capture samples sit 1000 ns after playback ones, so the two series never share a
        // timestamp.
        r.capture.latency.push_back({t + 1000, 30.0 + i % 17});
    }
    r.playback.gap_times = {r.t0_ns + 5 * kSecond, r.t0_ns + 6 * kSecond};
    r.capture.gap_times = {r.t0_ns + 7 * kSecond};
    // Labels with markup characters test escaping in mark titles as well as in headings.
    r.drops = {{r.t0_ns + kSecond, "drop <1>"}, {r.t0_ns + 2 * kSecond, "drop 2"}, {r.t0_ns + 3 * kSecond, "drop 3"}};
    r.fills = {{r.t0_ns + 4 * kSecond, "fill & more"}};
    r.records = {{r.t0_ns, "uac_pstart"}, {r.t0_ns + 50 * kSecond, "uac_pstop"}, {r.t0_ns + kSecond, "uac_cstart"}};
    r.led = {{r.t0_ns + 2 * kSecond, "12 1"}, {r.t0_ns + 40 * kSecond, "12 0"}};
    r.checks = {{"a check", true, ""}};
    r.actions = {{r.t0_ns, "PC starts playing"}, {r.t0_ns + kSecond, "PC starts recording \"mic\""}};
    return r;
}

TEST(DevicesimPicture, LongRunParsesWithEverySeriesWhole) {
    const devicesim::Run r = long_run();
    const char *tmp = getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/devicesim_svg.XXXXXX";
    // mkstemp replaces the XXXXXX in path, so the same string is then used to read and unlink the
    // file.
    const int fd = mkstemp(&path[0]);
    ASSERT_GE(fd, 0);
    const std::string svg = devicesim::svg_text(r);
    ASSERT_EQ(write(fd, svg.data(), svg.size()), static_cast<ssize_t>(svg.size()));
    close(fd);
    const svgread::Picture p = svgread::read(path);
    // The file is removed before any assertion, so a failed parse leaves nothing behind.
    unlink(path.c_str());
    ASSERT_TRUE(p.parsed) << p.error;

    size_t capture_levels = 0;
    for (const auto &s : r.levels) capture_levels += s.capture_avail >= 0;
    // Every playback level counts, since none of them is negative.
    EXPECT_EQ(p.points.at("queue-playback"), r.levels.size());
    EXPECT_EQ(p.points.at("queue-capture"), capture_levels);
    EXPECT_EQ(p.points.at("latency-playback"), r.playback.latency.size());
    EXPECT_EQ(p.points.at("latency-capture"), r.capture.latency.size());
    EXPECT_EQ(p.marks.at("gap-playback"), r.playback.gap_times.size());
    EXPECT_EQ(p.marks.at("gap-capture"), r.capture.gap_times.size());
    EXPECT_EQ(p.marks.at("drop"), r.drops.size());
    EXPECT_EQ(p.marks.at("fill"), r.fills.size());

    for (const char *lane : {"PC streams", "PC -> device queue", "device -> PC queue", "Latency",
                             "Drops, gaps, fills", "LED", "PC plays", "PC records"}) {
        EXPECT_TRUE(p.has_text(lane)) << lane;
    }
    // Axis labels are expected every 10 s from 0 to 60, seven in all.
    for (int s = 0; s <= 60; s += 10) EXPECT_TRUE(p.has_text(std::to_string(s) + " s")) << s << " s";
    // The second action appears numbered, with its time taken from t0_ns (1.00 s) and its inner
    // quotes intact after escaping.
    EXPECT_TRUE(p.has_text("2  1.00 s  PC starts recording \"mic\""));
    // The title shows the scenario name unescaped after parsing, and the single passing check
    // yields the all-held wording.
    EXPECT_TRUE(p.has_text("devicesim: scenario call & <drift>, 60.0 s — all checks held"));
}

}  // namespace
