// The scenarios of devicesim with short lengths, each a whole device run;
// and the report's numbers against what the recordings hold.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include <orvhost/sanitized_build.h>

#include "devicesim.h"
#include "svg_reader.h"

namespace {

// Sanitized programs run several times slower: shorter runs keep the suite fast.
constexpr double kScale = orvhost::kSanitizedBuild ? 0.6 : 1.0;
// The suite runs beside other tests on a busy machine, and a starved real-time
// path drops frames (the device's own answer to a late consumer, not a fault);
// repeats, missing audio and wrong DSP-side answers still fail.
constexpr double kMaxLostPercent = 40;

devicesim::Options options(const std::string &scenario, double seconds, const std::string &out) {
    devicesim::Options o;
    o.scenario = scenario;
    o.seconds = seconds * kScale;
    o.out_dir = out;
    o.uacbridge = UACBRIDGE_BIN;
    o.hostproc = ORV_HOSTPROC_BIN;
    o.max_lost_percent = kMaxLostPercent;
    return o;
}

std::string fresh_dir() {
    const char *tmp = getenv("TMPDIR");
    std::string t = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/devicesim_test.XXXXXX";
    return mkdtemp(&t[0]) != nullptr ? t : "";
}

std::string failed_checks(const devicesim::Run &r) {
    std::string s;
    for (const auto &c : r.checks) {
        if (!c.ok) s += "  " + c.what + " (" + c.detail + ")\n";
    }
    return s + "\n" + devicesim::report_text(r);
}

struct ScenarioCase {
    const char *name;
    double seconds;
};

class Scenarios : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(Scenarios, EveryCheckHolds) {
    const std::string out = fresh_dir();
    ASSERT_FALSE(out.empty());
    devicesim::Run run;
    std::string error;
    ASSERT_TRUE(devicesim::run(options(GetParam().name, GetParam().seconds, out), &run, &error)) << error;
    EXPECT_TRUE(run.ok()) << failed_checks(run);
    {
        const svgread::Picture p = svgread::read(run.svg_path);
        ASSERT_TRUE(p.parsed) << p.error;
        size_t levels = 0;
        for (const auto &s : run.levels) levels += s.playback_avail >= 0;
        EXPECT_EQ(p.points.count("queue-playback") ? p.points.at("queue-playback") : 0, levels);
        EXPECT_EQ(p.points.count("latency-capture") ? p.points.at("latency-capture") : 0, run.capture.latency.size());
        EXPECT_TRUE(p.has_text("Latency"));
    }
    EXPECT_NE(devicesim::read_text(run.report_path).find(run.ok() ? "PASS" : "FAIL"), std::string::npos);
    std::string cmd = "rm -rf '" + out + "'";
    EXPECT_EQ(::system(cmd.c_str()), 0);
}

// Every scenario of the tool, at a length that still streams a second or so.
INSTANTIATE_TEST_SUITE_P(Short, Scenarios,
                         ::testing::Values(ScenarioCase{"default", 3.0}, ScenarioCase{"playback", 1.5},
                                           ScenarioCase{"record", 1.5}, ScenarioCase{"call", 1.5}),
                         [](const ::testing::TestParamInfo<ScenarioCase> &i) { return std::string(i.param.name); });

TEST(DevicesimScenarios, HelpListsEveryScenarioByName) {
    ASSERT_GE(devicesim::scenarios().size(), 2u);
    for (const auto &s : devicesim::scenarios()) {
        ASSERT_NE(devicesim::find_scenario(s.name), nullptr);
        EXPECT_STREQ(devicesim::find_scenario(s.name)->name, s.name);
    }
    EXPECT_EQ(devicesim::find_scenario("nonesuch"), nullptr);
    devicesim::Run run;
    std::string error;
    EXPECT_FALSE(devicesim::run(options("nonesuch", 1, "/nonexistent"), &run, &error));
    EXPECT_NE(error.find("nonesuch"), std::string::npos);
}

// The counting pattern read straight from a WAV, independently of the tool:
// a zero frame right before value 1 is the counter's 0, and a value is lost
// only if it never came (a block heard late is not lost).
struct Count {
    uint64_t frames = 0, data = 0, gaps = 0, lost = 0, repeats = 0;
};

Count count_wav(const std::string &path) {
    const std::string raw = devicesim::read_text(path);
    Count c;
    size_t data_at = raw.find("data");
    if (data_at == std::string::npos || raw.size() < data_at + 8) return c;
    std::vector<int64_t> values;
    for (size_t i = data_at + 8; i + 4 <= raw.size(); i += 4) {
        uint16_t lo, hi;
        memcpy(&lo, raw.data() + i, 2);
        memcpy(&hi, raw.data() + i + 2, 2);
        values.push_back(lo | static_cast<int64_t>(hi) << 16);
    }
    int64_t last = -1;
    std::set<int64_t> heard;
    for (size_t i = 0; i < values.size(); ++i) {
        const int64_t n = values[i];
        ++c.frames;
        if (n == 0 && !(i + 1 < values.size() && values[i + 1] == 1)) continue;
        ++c.data;
        if (last >= 0 && n <= last) ++c.repeats;
        if (last >= 0 && n > last + 1) ++c.gaps;
        heard.insert(n);
        last = n;
    }
    if (!heard.empty()) c.lost = static_cast<uint64_t>(*heard.rbegin() - *heard.begin() + 1) - heard.size();
    return c;
}

// The numbers of one direction's block in the report text.
std::map<std::string, uint64_t> report_numbers(const std::string &report, const std::string &heading) {
    std::map<std::string, uint64_t> out;
    size_t at = report.find(heading);
    if (at == std::string::npos) return out;
    std::istringstream in(report.substr(at));
    std::string line;
    std::getline(in, line);
    for (int i = 0; i < 8 && std::getline(in, line); ++i) {
        std::istringstream w(line);
        std::string key;
        uint64_t n = 0;
        w >> key;
        if (key == "frames" || key == "silence") w >> key;
        if (w >> n) out[key] = n;
    }
    return out;
}

TEST(DevicesimReport, NumbersAgreeWithTheRecordings) {
    const std::string out = fresh_dir();
    ASSERT_FALSE(out.empty());
    devicesim::Run run;
    std::string error;
    ASSERT_TRUE(devicesim::run(options("default", 2.5, out), &run, &error)) << error;
    const std::string report = devicesim::read_text(run.report_path);
    ASSERT_FALSE(report.empty());

    struct Direction {
        const char *heading;
        std::string wav;
        const devicesim::DirectionStats *stats;
    } const directions[] = {
            {"PC -> device (what", out + "/playback_track_1.wav", &run.playback},
            {"device -> PC (what", out + "/capture_pc_recording.wav", &run.capture},
    };
    for (const Direction &d : directions) {
        SCOPED_TRACE(d.heading);
        const Count c = count_wav(d.wav);
        ASSERT_GT(c.data, 0u) << d.wav;
        auto n = report_numbers(report, d.heading);
        EXPECT_EQ(n["moved"], c.data);
        EXPECT_EQ(n["gaps"], c.gaps);
        EXPECT_EQ(n["repeats"], c.repeats);
        EXPECT_EQ(d.stats->frames, c.frames);
        EXPECT_EQ(d.stats->lost, c.lost);
        // Seconds of audio in the report are the frames moved at 48 kHz.
        char secs[32];
        snprintf(secs, sizeof(secs), "(%.2f s of audio", static_cast<double>(c.data) / 48000.0);
        EXPECT_NE(report.find(secs), std::string::npos) << secs;
    }
    std::string cmd = "rm -rf '" + out + "'";
    EXPECT_EQ(::system(cmd.c_str()), 0);
}

}  // namespace
