// Holds the daemon to its own word: the stream counters it logged for each
// direction against what the audio at the far end shows by content, and
// where a loss happened outside the daemon (the gadget ring's overrun, the
// track's underrun, the record's overrun).
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace uacsim {

// The figures of every "stream counters <direction> #N ended:" line, summed.
struct DaemonCounts {
    unsigned streams = 0;
    std::map<std::string, uint64_t> sum;
    uint64_t get(const std::string &key) const {
        auto it = sum.find(key);
        return it == sum.end() ? 0 : it->second;
    }
};
DaemonCounts read_daemon_counts(const std::string &log, const std::string &direction);

// The counting pattern of one output, split by what came before each jump.
struct ContentCounts {
    uint64_t data = 0;
    uint64_t lost_in_sound = 0;    // values skipped by a jump straight from data to data
    uint64_t lost_after_silence = 0;  // values skipped across silence (a zero-fill) or a new segment (a stop)
    uint64_t drops_in_sound = 0;   // such jumps
    uint64_t inner_silence = 0;    // silence between data frames
    uint64_t trailing_silence = 0; // silence after the last data frame
    uint64_t repeats = 0;
};
// `bytes`: 16-bit stereo frames, low and high halves of the counter;
// `segments`: the frames at which the output was (re)started, in order.
void count_content(const std::vector<uint8_t> &bytes, const std::vector<uint64_t> &segments, ContentCounts *out);

// One output of a direction: its WAV and where its segments begin.
struct AuditOutput {
    std::string wav;
    std::vector<uint64_t> segments;
};

// One row of the table: daemon | audio | outside the daemon.
struct AuditRow {
    std::string what;
    uint64_t counted = 0, found = 0, outside = 0;
    std::string outside_where;
};

struct CounterAudit {
    bool done = false;      // the direction streamed and its output was read
    unsigned streams = 0;   // stream lines the daemon wrote
    std::vector<AuditRow> rows;
    std::vector<std::string> failures;  // what did not agree; empty: all did
};

// `outputs`: those of the direction; `outside_lost` / `outside_silence`:
// frames lost / silence made outside the daemon, with where.
CounterAudit audit_direction(const std::string &log, const std::string &direction,
                             const std::vector<AuditOutput> &outputs, uint64_t outside_lost,
                             const std::string &lost_where, uint64_t outside_silence,
                             const std::string &silence_where, bool single_stream);

// The audit of one direction of a run under `root`: its output WAVs (track
// WAVs with their sidecars, PCM WAVs with their timing files), the losses
// and silence the stand-ins counted outside the daemon. `codec_output`: the
// playback went to the codec directly.
CounterAudit audit_run(const std::string &root, const std::string &log, const std::string &direction,
                       const std::vector<std::string> &wavs, bool single_stream, bool codec_output);

// The table as the report prints it (two-space indent).
std::string format_audit(const CounterAudit &a);

}  // namespace uacsim
