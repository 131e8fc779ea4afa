// The virtual PCMs ("nodes") behind the tinyalsa stand-in: settings, armed
// faults, the far side's clock and recording, counters.
//
// Lock order, written once: a handle's `pcm::mu`, then a node's `Node::mu`,
// then nothing else. `g_root_mu` (root changes) and the card-file mutex are
// taken with no other lock held, and may take node locks inside.
#pragma once

#include <errno.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conf.h"
#include "orvhost/vcard.h"
#include "wav.h"

namespace vcard_internal {

// The far side's clock: frame n0 began at t0, and frames follow at
// rate * (1 + ppb / 1e9) per second of our clock. Integer arithmetic, so a
// long run keeps exact frame counts.
struct Epoch {
    int64_t t0 = 0;
    int64_t n0 = 0;
    unsigned rate = 0;
    int64_t ppb = 0;
    // The frame in progress at time t: the last one whose time_of is <= t.
    int64_t frame_at(int64_t t) const;
    // The time frame n begins.
    int64_t time_of(int64_t n) const;
};

struct AtomicCounters {
    std::atomic<uint64_t> opens{0}, open_failures{0}, closes{0};
    std::atomic<int64_t> handles_open{0};
    std::atomic<uint64_t> xruns{0}, frames_transferred{0}, frames_lost{0}, underrun_frames{0},
            transfer_errors{0}, params_queries{0};
    void clear_keep_handles();
    orvhost::vcard::Counters load() const;
};

// What a handle needs of the capture source; copying it never allocates.
struct SourceSnapshot {
    orvhost::vcard::Source::Kind kind = orvhost::vcard::Source::Kind::kSilence;
    double sine_hz = 0;
    double sine_amplitude = 0;
    orvhost::vcard::CountChannel count[8];
    unsigned count_channels = 0;
    bool count_default = true;
    std::shared_ptr<const WavData> wav;
    bool wav_loop = true;
};

// The far side of a playback PCM writes what it takes from the ring here.
class Recorder {
public:
    // Starts a recording in this format, or goes on with the one there is.
    // True when a new one began (file truncated, memory cleared).
    bool begin(const std::string &path, unsigned channels, unsigned rate, unsigned bits,
               unsigned frame_bytes);
    void reserve(size_t bytes);  // memory limit, allocated now
    void append(const uint8_t *data, size_t bytes);
    void append_zeros(size_t bytes);
    void close();
    uint64_t frames() const { return frame_bytes_ == 0 ? 0 : total_bytes_ / frame_bytes_; }
    const std::vector<uint8_t> &memory() const { return mem_; }
    // Hands the memory over; recording goes on into an empty one of the same limit.
    std::vector<uint8_t> take();

private:
    void write_file(const uint8_t *data, size_t bytes);
    int fd_ = -1;
    std::string path_;
    unsigned channels_ = 0, rate_ = 0, bits_ = 0, frame_bytes_ = 0;
    uint64_t total_bytes_ = 0;
    uint64_t file_bytes_ = 0;
    std::vector<uint8_t> mem_;
    size_t mem_limit_ = 0;
};

struct Node {
    Node(unsigned c, unsigned d, bool cap) : card(c), device(d), capture(cap) {}
    const unsigned card, device;
    const bool capture;

    std::mutex mu;
    // Guarded by mu.
    PcmSettings settings;
    std::shared_ptr<const WavData> wav;
    unsigned open_fail_left = 0;
    int open_fail_err = 0;
    unsigned params_fail_left = 0;
    bool busy = false;  // a ready handle is open
    Epoch epoch;
    bool epoch_valid = false;
    Recorder rec;
    std::vector<orvhost::vcard::Segment> segments;
    int timing_fd = -1;
    std::string dir;  // <root>/sim/snd
    std::string conf_path, timing_path;
    struct FileSig {
        bool exists = false;
        uint64_t ino = 0, size = 0;
        int64_t mtime = 0, ctime = 0;
        bool operator==(const FileSig &o) const {
            return exists == o.exists && ino == o.ino && size == o.size && mtime == o.mtime &&
                   ctime == o.ctime;
        }
    } conf_sig;
    std::string conf_error;

    // Lock-free, for the handle's steady state.
    std::atomic<uint64_t> settings_gen{1};
    std::atomic<unsigned> xrun_seq{0}, suspend_seq{0};
    std::atomic<unsigned> xfer_fail_left{0};
    std::atomic<int> xfer_fail_err{EIO};
    AtomicCounters counters;
};

constexpr unsigned kCardCount = 3;

// Null for a PCM that does not exist (present or not).
Node *find_node(unsigned card, unsigned device, bool capture);
bool card_present(unsigned card);
AtomicCounters &unknown_counters();

// Starts afresh when the host root changed since the last call.
void sync_root();
// Applies the card's and the PCM's files when they changed. No lock held.
void refresh_from_files(Node *node);
Node::FileSig file_sig(const char *path);

// Under node->mu: the settings a handle copies, and the far side's clock for
// a stream starting now at `rate` (rebased when rate or ppm changed).
void snapshot_source_l(Node *node, SourceSnapshot *out);
Epoch epoch_for_start_l(Node *node, unsigned rate, int64_t now);
// Under node->mu: a segment begins; writes the timing file's line.
void begin_segment_l(Node *node, const orvhost::vcard::Segment &seg);
// Under node->mu: where the timing file goes ("" = none); reopened at the next segment.
void set_timing_path_l(Node *node, const std::string &path);
std::string record_path_l(Node *node);
std::string capture_timing_path_l(Node *node);
// <root>/sim/snd/pcmC<c>D<d><p|c>.counters: the PCM's counters as "key value"
// lines, rewritten at every close, for tests that watch another process.
void write_counters_file_l(Node *node);

}  // namespace vcard_internal
