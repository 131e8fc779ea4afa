// The scenario engine of the host simulator: runs the real uacbridge under a
// fresh host root while playing the PC (what it plays on the gadget card,
// what it records from it, its clock offset), the microphones, the gadget
// driver, the stream-state reader and the command FIFO's writers; then reads
// back what every output played and reports each direction by content.
//
//     uacsim::SimOptions opts = uacsim::default_options();
//     opts.scenario = "both";
//     opts.seconds = 2;
//     uacsim::Report r = uacsim::run_scenario(opts);
//     fputs(uacsim::format_report(r).c_str(), stdout);
//     return r.passed() ? 0 : 1;
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "counter_audit.h"

namespace uacsim {

struct ScenarioInfo {
    const char *name;
    const char *summary;
};
// Every scenario run_scenario knows, the default ("both") first.
const std::vector<ScenarioInfo> &scenario_list();

struct SimOptions {
    std::string scenario = "both";
    double seconds = 3.0;         // length of the main stream(s)
    double ppm = 0.0;             // the PC's clock against the device's, both gadget PCMs
    bool ppm_given = false;       // "drift" uses +200 unless a value was given
    int storm_cycles = 200;       // start/stop cycles of "storm" (4 events each)
    std::string out_dir;          // WAVs, log and report.txt; empty: nothing kept
    std::string binary;           // the uacbridge executable
    std::string tinymix_dir;      // folder holding the tinymix stand-in (put first on PATH)
    bool product_delays = false;  // the daemon's own waits (10 s idle polls) instead of short ones
    bool keep_root = false;       // leave the host root in place afterwards
    std::string log_level = "I";  // the daemon's ORV_LOG_LEVEL
};
// Binary and tinymix folder of this build filled in.
SimOptions default_options();

// One direction, as found in what its output played.
struct DirectionReport {
    std::string title;            // "playback (PC -> speaker, AudioTrack)"
    bool used = false;            // the scenario streamed this direction
    bool analysed = false;        // an output file was found and read
    std::vector<std::string> files;  // host paths of the WAVs analysed
    uint64_t frames = 0;          // frames the output played, silence included
    uint64_t moved = 0;           // frames of the PC's/microphones' data among them
    uint64_t gaps = 0;            // forward jumps of the counting pattern
    uint64_t dropped_frames = 0;  // counter values never heard (a moved block is not dropped)
    uint64_t repeats = 0;         // steps back or repeats
    uint64_t repeated_frames = 0; // frames those steps went back: heard twice or out of order
    unsigned stalls = 0;          // stalls the scenario injected: each may repeat up to a ring
    uint64_t fills = 0;           // runs of silence between data frames
    uint64_t fill_frames = 0;     // frames in those runs
    uint64_t leading_silence = 0; // silence before the first data frame
    std::vector<double> latency_ms;  // source to output, sampled every 192 data frames
    double latency_min = 0, latency_median = 0, latency_p90 = 0, latency_max = 0;
    unsigned starts = 0, stops = 0;  // stream-state records of this direction
    std::vector<std::string> faults; // first discontinuities, for diagnosis
    CounterAudit audit;              // the daemon's counters against this content
};

struct Check {
    std::string what;
    bool ok = false;
    std::string detail;
};

struct Report {
    std::string scenario;
    std::string description;
    double seconds = 0, ppm = 0;
    DirectionReport playback, capture;
    std::vector<std::string> records;  // every stream-state record, in order
    bool uacstart = false, uacexit = false;
    int exit_status = -1;              // -1: did not end in time
    double exit_ms = 0;                // from the ending command to the process's end
    // storm only: the daemon's threads and descriptors before and after.
    size_t threads_before = 0, threads_after = 0, fds_before = 0, fds_after = 0;
    unsigned events_sent = 0;
    std::vector<Check> checks;
    std::string root, log_path;        // host root (gone unless kept) and the daemon's log
    std::string error;                 // set when the run could not be made

    bool passed() const;
    const Check *check(const std::string &what) const;
};

// Runs one scenario to its end (the daemon is always ended). Unknown names
// give a report with `error` set.
Report run_scenario(const SimOptions &opts);

// The report as printed by the tool, ending with "RESULT: PASS" or "RESULT: FAIL".
std::string format_report(const Report &r);

}  // namespace uacsim
