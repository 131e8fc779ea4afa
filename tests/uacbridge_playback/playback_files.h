// What the host stand-ins leave under the root after a run of the real
// daemon: the AudioTrack's WAV and sidecar, the codec's WAV, the gadget's
// capture timing, the daemon's log. Read back for the end-to-end checks.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "playback_measure.h"

namespace playfiles {

struct Wav {
    unsigned channels = 0, bits = 0, rate = 0;
    std::vector<uint8_t> data;
};
// False when the file is missing or not a PCM WAV.
bool read_wav(const std::string &path, Wav *out);

struct Sidecar {
    std::map<std::string, std::string> keys;  // "stream" -> "0", ...
    std::vector<playmeasure::OutSegment> segments;
};
bool read_track_sidecar(const std::string &path, Sidecar *out);

// "<first_frame> <start_ns> <rate> <ppm>" lines of a capture timing file.
std::vector<playmeasure::PcSegment> read_capture_timing(const std::string &path);

// Output segments of a playback timing file (codec WAV), same line format.
std::vector<playmeasure::OutSegment> read_playback_timing(const std::string &path);

// A virtual PCM's counters as its last close wrote them ("frames_lost" ...).
std::map<std::string, uint64_t> read_counters(const std::string &path);

// Ids of the tracks the daemon made, from the sidecars under <root>/sim/audio.
std::vector<int> track_ids(const std::string &root);

std::string read_text(const std::string &path);
size_t count_lines(const std::string &text, const std::string &needle);
// Sum over the overload lines of the blocks dropped (count - 1 each).
uint64_t dropped_blocks(const std::string &log);

}  // namespace playfiles
