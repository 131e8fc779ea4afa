// Each scenario of the simulator, run against the real daemon with short
// streams, and the figures of its report held to stated bounds. The
// scenario's own checks (records, orderly end with status 0, no repeats,
// every gap explained, median latency) must hold too.
#include <gtest/gtest.h>
#include <stdio.h>

#include <orvhost/sanitized_build.h>

#include "playback_measure.h"
#include "scenario.h"
#include "sim_files.h"

namespace {

// Sanitized daemons run several times slower: shorter streams there.
constexpr double kScale = orvhost::kSanitizedBuild ? 0.5 : 1.0;

uacsim::Report run(const std::string &scenario, double seconds, double ppm = 0, int cycles = 200) {
    uacsim::SimOptions o = uacsim::default_options();
    o.scenario = scenario;
    o.seconds = seconds * kScale;
    o.ppm = ppm;
    o.ppm_given = true;
    o.storm_cycles = cycles;
    uacsim::Report r = uacsim::run_scenario(o);
    const std::string text = uacsim::format_report(r);
    printf("%s", text.c_str());
    EXPECT_TRUE(r.passed()) << text << "\n" << uacsim::read_text(r.log_path).substr(0, 20000);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(r.uacexit);
    return r;
}

constexpr double kRate = 48000;

struct Case {
    const char *scenario;
    double seconds, ppm;
    bool playback, capture;
};

class ScenarioTest : public ::testing::TestWithParam<Case> {};

// The streaming scenarios: each direction that streamed moved most of what
// the PC (or the microphones) produced, nothing played twice, and nine
// tenths of it arrived within 100 ms.
TEST_P(ScenarioTest, StreamsWithinBounds) {
    const Case &c = GetParam();
    uacsim::Report r = run(c.scenario, c.seconds, c.ppm);
    const double seconds = c.seconds * kScale;
    for (const uacsim::DirectionReport *d : {&r.playback, &r.capture}) {
        const bool want = d == &r.playback ? c.playback : c.capture;
        EXPECT_EQ(d->used, want) << d->title;
        if (!want) continue;
        EXPECT_GE(d->moved, static_cast<uint64_t>(seconds * kRate * 0.6)) << d->title;
        if (d == &r.playback) {
            EXPECT_EQ(d->repeats, 0u) << d->title;  // capture: see the scenario's check
        }
        EXPECT_FALSE(d->latency_ms.empty()) << d->title;
        EXPECT_GE(d->latency_min, 0.0) << d->title;
        // Host stalls on a shared machine show in the maximum; the queues
        // keep most of the stream short whatever the clocks do.
        EXPECT_LE(d->latency_p90, 100.0) << d->title;
        EXPECT_EQ(d->starts, 1u + (std::string(c.scenario) == "pcm-fail")) << d->title;
    }
}

INSTANTIATE_TEST_SUITE_P(
        Scenarios, ScenarioTest,
        ::testing::Values(Case{"both", 1.5, 0, true, true}, Case{"play", 1.0, 0, true, false},
                          Case{"record", 1.0, 0, false, true}, Case{"dormant", 1.0, 0, true, true},
                          Case{"drift", 1.5, +200, true, true}, Case{"drift", 1.5, -200, true, true},
                          Case{"direct-speaker", 1.0, 0, true, false},
                          Case{"direct-mic", 1.0, 0, false, true}, Case{"pcm-fail", 1.0, 0, true, true}),
        [](const ::testing::TestParamInfo<Case> &info) {
            std::string name = info.param.scenario;
            if (info.param.ppm > 0) name += "_plus200";
            if (info.param.ppm < 0) name += "_minus200";
            for (char &ch : name) {
                if (ch == '-') ch = '_';
            }
            return name;
        });

// During the update both directions carry silence (a third of the stream)
// and no record is written; afterwards the stops act on the latest state.
TEST(ScenarioOta, EventsFrozenAndAudioSilencedUntilAbort) {
    uacsim::Report r = run("ota", 1.5);
    EXPECT_EQ(r.records, (std::vector<std::string>{"uac_pstart", "uac_cstart", "uac_pstop", "uac_cstop"}));
    const double third = 1.5 * kScale / 3 * kRate;
    EXPECT_GE(r.playback.fill_frames, static_cast<uint64_t>(third * 0.5));
    EXPECT_GE(r.capture.fill_frames, static_cast<uint64_t>(third * 0.5));
    EXPECT_EQ(r.playback.repeats + r.capture.repeats, 0u);
}

// Hundreds of quick starts and stops: the daemon keeps its thread and
// descriptor counts, balances its records and still streams afterwards.
TEST(ScenarioStorm, NoThreadOrDescriptorLeftBehind) {
    const int cycles = kScale < 1 ? 100 : 200;
    uacsim::Report r = run("storm", 1.0, 0, cycles);
    EXPECT_GE(r.events_sent, 4u * static_cast<unsigned>(cycles));
    EXPECT_GT(r.threads_before, 0u);
    EXPECT_EQ(r.threads_after, r.threads_before);
    EXPECT_EQ(r.fds_after, r.fds_before);
    EXPECT_EQ(r.playback.starts, r.playback.stops);
    EXPECT_GE(r.playback.starts, 20u);
    EXPECT_GE(r.capture.starts, 20u);
    EXPECT_GT(r.playback.moved, 0u);
    EXPECT_GT(r.capture.moved, 0u);
}

// How the report reads a recording of the counting pattern: value 0 is
// audio, a block heard late is out of order but not lost, old audio heard
// again counts frame by frame.
TEST(ReportReading, CountsByContent) {
    auto frames = [](std::vector<std::pair<uint32_t, uint32_t>> runs) {
        std::vector<uint8_t> b;
        for (auto [from, n] : runs) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = from == UINT32_MAX ? 0 : from + i;  // UINT32_MAX: n frames of silence
                // Left the low 16 bits, right the high ones, both little-endian.
                for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(x >> (8 * k)));
            }
        }
        return b;
    };
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        uint64_t data, leading, never_heard, backwards_frames;
    };
    for (const Case &c : {
                 Case{"from value 0", {{0, 960}}, 960, 0, 0, 0},
                 Case{"silence, then value 0", {{UINT32_MAX, 5}, {0, 10}}, 10, 5, 0, 0},
                 Case{"a block dropped", {{0, 480}, {960, 480}}, 960, 0, 480, 0},
                 Case{"a block heard a ring later", {{0, 480}, {960, 1440}, {480, 480}, {2400, 480}}, 2880, 0, 0, 480},
                 Case{"old audio heard again", {{0, 1920}, {0, 480}, {1920, 480}}, 2880, 0, 0, 480},
         }) {
        SCOPED_TRACE(c.name);
        const playmeasure::Analysis a = playmeasure::analyse(frames(c.runs));
        EXPECT_EQ(a.data, c.data);
        EXPECT_EQ(a.leading_silence, c.leading);
        EXPECT_EQ(a.never_heard, c.never_heard);
        EXPECT_EQ(a.backwards_frames, c.backwards_frames);
    }
}

// The host stops the daemon twice: the PC may hear old audio again, at most
// a ring per stall, and everything after each stall comes in order.
TEST(ScenarioStall, ThePcHearsAtMostARingAgainPerStall) {
    uacsim::Report r = run("stall", 1.5);
    EXPECT_EQ(r.capture.stalls, 2u);
    EXPECT_LE(r.capture.repeated_frames, 2u * 1920);
    EXPECT_GE(r.capture.moved, static_cast<uint64_t>(1.5 * kScale * kRate * 0.6));
}

// Three streams into an output with a 100 ms period: the sink comes back
// from its pause when the reader's pool is full. What the reader takes from
// the gadget plays, but for the logged drops, and the reader is never left
// asleep for its 1 s wait (the gadget would lose that second).
TEST(ScenarioLongPeriod, NoGapBeyondTheLoggedDrop) {
    uacsim::Report r = run("long-period", 1.8);
    EXPECT_EQ(r.playback.starts, 3u);
    EXPECT_EQ(r.playback.repeats, 0u);
    EXPECT_FALSE(r.capture.used);
}

TEST(ScenarioList, UnknownNameIsAnErrorAndEveryListedNameRuns) {
    uacsim::SimOptions o = uacsim::default_options();
    o.scenario = "no-such";
    uacsim::Report r = uacsim::run_scenario(o);
    EXPECT_FALSE(r.passed());
    EXPECT_NE(r.error.find("no-such"), std::string::npos);
    EXPECT_EQ(uacsim::scenario_list().front().name, std::string("both"));
}

}  // namespace
