// In-process control and inspection of the host audio client, for tests and
// tools: failure injection, the capture source, timing constants, and what
// every track played and every record delivered.
//
// The same settings can come from outside through <host root>/sim/audio/audio.conf,
// read whenever a track or record is set up (getMinFrameCount and set); the
// keys it names override what was set here. Format: docs/host-platform.md.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <system/audio.h>
#include <utils/Errors.h>

namespace orvhost::audio {

using android::status_t;

enum class Side { kTrack, kRecord };

struct SideConfig {
    status_t min_frame_count_status = android::NO_ERROR;  // getMinFrameCount returns this
    // Minimum buffer at 48 kHz (scaled for other rates). 960 frames = 20 ms for
    // tracks; 1920 = two 20 ms input periods for records.
    size_t min_frames = 0;
    // Clock granularity: the output mixer or the input consumes/produces this
    // many frames at 48 kHz per period. 240 frames = 5 ms.
    size_t period_frames = 240;
    status_t set_status = android::NO_ERROR;    // set() fails with this (initCheck too)
    status_t start_status = android::NO_ERROR;  // start() fails with this
};

SideConfig config(Side side);
void configure(Side side, const SideConfig &config);

// The next `calls` writes (track) or reads (record) return `status` (negative).
void fail_io(Side side, status_t status, int calls);

struct Source {
    enum Kind { kSilence, kTone, kCounting, kWav };
    Kind kind = kCounting;
    double tone_hz = 1000.0;
    double tone_dbfs = -6.0;
    // Counting: each 24-bit sample carries a 16-bit value in its top bytes:
    // channel 0 the frame counter's low 16 bits, channel 1 its high 16 bits,
    // further channels their index; the lowest byte is `low_byte`.
    uint8_t low_byte = 0x5A;
    std::string wav_path;  // kWav: looped; channels mapped by index, the last repeated
};
void set_source(const Source &source);

// What the tracks keep in memory (the WAV file under the host root keeps it
// all up to its cap). Default 60 s per track.
void set_track_keep_ms(uint32_t ms);
// Whether tracks set up from now on write their WAV file (default on).
void set_track_wav(bool on);

// Settings, counters and the history of tracks and records back to their
// start (live objects keep running; their records stay reachable).
void reset();

struct Counters {
    uint64_t tracks_created = 0, tracks_destroyed = 0;
    uint64_t records_created = 0, records_destroyed = 0;
    uint64_t writes = 0, frames_written = 0, write_errors = 0;
    uint64_t underrun_frames = 0;
    uint64_t reads = 0, frames_read = 0, read_errors = 0;
    uint64_t overrun_frames = 0;
    uint64_t tracks_alive() const { return tracks_created - tracks_destroyed; }
    uint64_t records_alive() const { return records_created - records_destroyed; }
};
Counters counters();

// One stretch of output between a start (or resume) and the next pause/stop:
// frame `frame` of the played data left the mixer at `mono_ns` (the audio clock);
// later frames of the stretch follow at the track's rate.
struct Segment {
    uint64_t frame;
    int64_t mono_ns;
};

struct Played {
    int id = 0;
    bool alive = false;
    audio_stream_type_t stream = AUDIO_STREAM_DEFAULT;
    audio_output_flags_t flags = AUDIO_OUTPUT_FLAG_NONE;
    uint32_t sample_rate = 0;
    audio_format_t format = AUDIO_FORMAT_DEFAULT;
    audio_channel_mask_t channel_mask = 0;
    uint32_t channels = 0;
    size_t frame_count = 0;  // the track's buffer
    float volume_left = 1.0f, volume_right = 1.0f;
    std::vector<uint8_t> data;  // frames as the output took them, underruns as silence
    uint64_t data_first_frame = 0;  // index among the frames played of data's first
    uint64_t frames = 0;        // frames played (may exceed what `data` kept)
    uint64_t underrun_frames = 0;
    uint64_t underruns = 0;       // stretches of underrun silence
    uint64_t flushed_frames = 0;  // dropped by flush()
    std::vector<Segment> segments;
    int64_t first_frame_ns = -1;  // audio-clock time of frame 0, -1 if none yet
    std::string wav_path;
};

// Ids of the tracks made since the last reset(), oldest first.
std::vector<int> track_ids();
// Brings a live track's output up to now first. False for an unknown id.
bool played(int id, Played *out);
// played(), with the kept frames handed over: the track keeps the next
// keep_ms of output from now on (the WAV file goes on untouched), so a long
// run can be read in pieces.
bool take_played(int id, Played *out);

struct Captured {
    int id = 0;
    bool alive = false;
    audio_source_t source = AUDIO_SOURCE_DEFAULT;
    audio_input_flags_t flags = AUDIO_INPUT_FLAG_NONE;
    uint32_t sample_rate = 0;
    audio_format_t format = AUDIO_FORMAT_DEFAULT;
    audio_channel_mask_t channel_mask = 0;
    uint32_t channels = 0;
    size_t frame_count = 0;
    std::string op_package_name;  // UTF-8
    // Frame n of the input clock (the counting source's counter value n) was
    // captured at origin_ns + n / rate (the audio clock); origin is the first start.
    int64_t origin_ns = -1;
    int64_t first_frame_index = -1;       // input-clock index of the first frame delivered
    int64_t first_frame_capture_ns = -1;  // when it was captured
    int64_t first_frame_read_ns = -1;     // when read() returned it
    uint64_t frames_read = 0;
    uint64_t overrun_frames = 0;  // captured while the buffer was full, lost
    uint64_t overruns = 0;
};

std::vector<int> record_ids();
bool recorded(int id, Captured *out);

// The counter carried by one frame of the counting source, from its two
// 16-bit channel values (as after conversion to 16 bits).
inline uint32_t counting_value(int16_t left, int16_t right) {
    return static_cast<uint32_t>(static_cast<uint16_t>(left)) |
           static_cast<uint32_t>(static_cast<uint16_t>(right)) << 16;
}

// The audio clock in ns, the clock every time above is on: CLOCK_MONOTONIC, or
// the virtual clock the sound cards share (orvhost/hostclock.h).
int64_t now_ns();

}  // namespace orvhost::audio
