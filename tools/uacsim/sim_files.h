// What the host stand-ins leave under the root after a run of the real
// daemon: WAVs of what an output played, the timing of each stream segment,
// AudioTrack and AudioRecord sidecars, PCM counters, the daemon's log.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "playback_measure.h"

namespace uacsim {

struct Wav {
    unsigned channels = 0, bits = 0, rate = 0;
    std::vector<uint8_t> data;
};
// False when the file is missing or not a PCM WAV.
bool read_wav(const std::string &path, Wav *out);

// An AudioTrack's sidecar: its keys ("stream" -> "0", ...) and segments.
struct Sidecar {
    std::map<std::string, std::string> keys;
    std::vector<playmeasure::OutSegment> segments;
};
bool read_track_sidecar(const std::string &path, Sidecar *out);
// Any "key value" sidecar (AudioRecord's record_<id>.txt).
std::map<std::string, std::string> read_keys(const std::string &path);

// "<first_frame> <start_ns> <rate> <ppm>" lines of a capture timing file.
std::vector<playmeasure::PcSegment> read_capture_timing(const std::string &path);
// Output segments of a playback timing file (<wav>.timing), same line format.
std::vector<playmeasure::OutSegment> read_playback_timing(const std::string &path);

// A virtual PCM's counters as its last close wrote them ("frames_lost" ...).
std::map<std::string, uint64_t> read_counters(const std::string &path);

// Ids of the tracks / records the daemon made, from their sidecars.
std::vector<int> track_ids(const std::string &root);
std::vector<int> record_ids(const std::string &root);

std::string read_text(const std::string &path);
bool copy_file(const std::string &from, const std::string &to);
size_t count_lines(const std::string &text, const std::string &needle);
// Sum over the overload lines of the blocks dropped (count - 1 each).
uint64_t dropped_blocks(const std::string &log);

}  // namespace uacsim
