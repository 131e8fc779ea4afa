// devicesim: the whole device on the host. Runs the real uacbridge and the
// real liborvdsp (in the host-process stand-in) under one fresh host root,
// plays everything around them (gadget driver and PC, microphones and
// speaker, HDMI bridge and DSP control drivers, the other writers of the
// stream-state FIFO, the host side of the host link) through a named
// scenario, then reads back what the device did: a report and a picture.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "counter_audit.h"
#include "playback_measure.h"
#include "sim_files.h"

namespace devicesim {

struct ScenarioInfo {
    const char *name;
    const char *summary;
    double default_seconds;
};
const std::vector<ScenarioInfo> &scenarios();
const ScenarioInfo *find_scenario(const std::string &name);

struct Options {
    std::string scenario = "default";
    double seconds = 0;        // 0: the scenario's own length
    std::string out_dir;       // report, picture and the run's files; empty: <root>/out
    std::string uacbridge;     // programs; empty: the ones built beside this tool
    std::string hostproc;
    bool keep_root = false;
    bool verbose = false;      // progress lines while it runs
    double max_lost_percent = 5;  // frames a direction may lose (a starved machine loses more)
};

// Something that happened, on CLOCK_MONOTONIC.
struct Event {
    int64_t t_ns = 0;
    std::string text;
};

// The daemon's buffer lists as its dump showed them; -1 when the direction had no record.
struct LevelSample {
    int64_t t_ns = 0;
    int playback_avail = -1;  // PC -> device: blocks read from the gadget, not yet played
    int capture_avail = -1;   // device -> PC: blocks recorded, not yet written to the gadget
};

// What one direction moved, read from the recording at its far end.
struct DirectionStats {
    bool used = false;         // the scenario streamed this direction
    bool recorded = false;     // a recording was found and read
    std::string source;        // the file(s) read
    uint64_t frames = 0;       // frames at the far end, silence included
    uint64_t data = 0;         // frames carrying the counting pattern
    uint64_t gaps = 0;         // forward jumps of the counter
    uint64_t lost = 0;         // counter values missing in those jumps
    uint64_t repeats = 0;      // steps back or repeated frames
    uint64_t fill_frames = 0;  // silence between data frames
    uint64_t lead_frames = 0;  // silence before the first data frame
    uint64_t logged_drops = 0; // blocks the daemon said it dropped
    uint64_t logged_fills = 0; // silence fills the daemon logged
    double lat_min = 0, lat_median = 0, lat_max = 0;  // ms
    std::vector<std::pair<int64_t, double>> latency;  // (time, ms)
    std::vector<int64_t> gap_times;                   // when a jump reached the far end
    uacsim::CounterAudit audit;                       // the daemon's stream counters against the recording
};

// One call of the camera side on the DSP library's binder service.
struct CameraCall {
    int64_t t_ns = 0;
    std::string what;      // what was sent
    std::string kind;      // "headpos" or "framepos"
    int status = 0;        // the transaction's status
    std::string expected;  // the record the library should get, in hex; empty: none
    std::string received;  // what the DSP library stand-in got
};

struct Check {
    std::string what;
    bool ok = false;
    std::string detail;
};

struct Run {
    std::string scenario;
    double seconds = 0;
    std::string root, out_dir;
    int64_t t0_ns = 0, t_end_ns = 0;  // scenario start and end
    DirectionStats playback, capture;
    std::vector<Event> actions;      // what the scenario did
    std::vector<Event> records;      // stream-state records the library received
    std::vector<Event> dsp_commands; // what the DSP library was told, in order
    std::vector<Event> framework;    // framework records sent by the library
    std::vector<Event> led;          // LED announcements ("12 1")
    std::vector<Event> drops, fills; // the daemon's drop and fill lines
    std::vector<Event> driver_echoes;
    std::vector<CameraCall> camera;  // the camera side's binder calls
    std::vector<std::string> restart_commands;  // DSP commands after the library's restart
    std::vector<LevelSample> levels;
    std::map<std::string, std::string> properties;  // persist.vendor.audio.*
    int uacbridge_status = -1;
    std::vector<Check> checks;
    std::string report_path, svg_path, png_path;
    bool ok() const;
};

// Runs a scenario under a fresh host root. False with *error when it could
// not run at all; a run whose checks failed still returns true.
bool run(const Options &opts, Run *out, std::string *error);

// The terminal report.
std::string report_text(const Run &run);
// The picture: a timeline, as a standalone SVG document.
std::string svg_text(const Run &run);

// Reading back, shared with the tests: the simulator's readers.
using Wav16 = uacsim::Wav;
using uacsim::read_text;
using uacsim::read_wav;

// The counting pattern in 16-bit stereo (left = low 16 bits, right = high 16
// bits of the source's frame counter): adds what `bytes` show to *stats.
// `out` times the recording's frames, `in` the counter values.
void analyse_counting(const std::vector<uint8_t> &bytes, const std::vector<playmeasure::OutSegment> &out,
                      const std::vector<playmeasure::PcSegment> &in, DirectionStats *stats);
void finish_latency(DirectionStats *stats);

// Threadtime log lines: time (monotonic, from the wall clock), tag, message.
struct LogLine {
    int64_t t_ns = 0;
    std::string tag, msg;
};
// `mono_minus_real_ns`: CLOCK_MONOTONIC minus CLOCK_REALTIME when the run began.
std::vector<LogLine> read_log(const std::string &path, int64_t mono_minus_real_ns);

int64_t mono_ns();

// The camera side (camera.cpp): sends its position records through binder,
// then matches what orv_hostproc's "positions" printed to `hostproc_out`.
void camera_send(Run *run);
void camera_readback(const std::string &hostproc_out, Run *run);

}  // namespace devicesim
