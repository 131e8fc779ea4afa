// What one direction did to the audio, stream by stream: frames moved at each
// end, blocks dropped, silence put in, PCM faults. The streaming threads add
// to it without locks or allocations (relaxed atomics, one per figure); the
// stream's end and the command FIFO's dump read it from other threads.
//
// A stream runs from the direction thread's begin_stream() to its
// end_stream(), which writes one INFO line and adds the figures to the
// totals. Each figure is taken out with one exchange, so an add that lands
// while a stream ends is counted once, in this stream or the next.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

enum class Stream_Count : int {
    kGadgetFrames,   // frames read from / written to the gadget's PCM
    kDeviceFrames,   // frames written to the track or codec / read from the record or codec
    kDroppedBlocks,  // blocks dropped by queue control (overload cut, drop threshold)
    kDroppedFrames,  // the frames those blocks held
    kFlushedFrames,  // frames handed back unplayed: queued at a stop, held when the PCM failed
    kSilenceFrames,  // silence put in: the sink's silence after empty waits, the capture fill
    kZeroedFrames,   // frames moved as silence: zero-fill during an update or at a stop
    kGadgetXruns,    // a failed read that was an xrun counts as an error too
    kGadgetErrors,   // failed reads/writes of the gadget's PCM
    kGadgetReopens,
    kDeviceXruns,
    kDeviceErrors,  // failed writes of the track or codec, failed reads of the record or codec
    kDeviceReopens,
    kOpenRetries,  // failed attempts of uac_pcm_open
    kRenewals,     // track or record renewals
    kMaxQueue,     // most blocks waiting in avail_list
    kMinFree,      // lowest free space the capture writer saw in the gadget's ring, frames
    kUnplayedSilence,  // silence still queued in the gadget's ring when it closed: never heard
    kDroppedAtEdges,   // of kDroppedFrames: dropped where no gap can show, before the first frame of
                       // a stream reached the far end or after the last one before a close
    kCount
};

class Stream_Counters {
  public:
    Stream_Counters() {
        clear(now_);
        clear(done_);
    }
    Stream_Counters(const Stream_Counters &) = delete;
    Stream_Counters &operator=(const Stream_Counters &) = delete;

    void add(Stream_Count c, uint64_t n = 1) {
        now_[index(c)].fetch_add(n, std::memory_order_relaxed);
    }
    // Bytes of audio as frames of the gadget's format.
    void add_bytes(Stream_Count c, uint64_t bytes) {
        add(c, bytes / frame_bytes_.load(std::memory_order_relaxed));
    }
    void peak(Stream_Count c, uint64_t n) { raise(now_[index(c)], n); }
    void low(Stream_Count c, uint64_t n) { lower(now_[index(c)], n); }

    // The direction thread, when a stream starts moving audio: `direction`
    // names it in the lines ("playback": PC -> device, "capture": device ->
    // PC), `frame_bytes` of the gadget's format. A stream already begun goes on.
    void begin_stream(const char *direction, uint32_t frame_bytes);
    // The direction thread, when the stream has ended: one INFO line with
    // `tag`, the figures go to the totals. Nothing when no stream was begun.
    void end_stream(const char *tag);
    // The dump: the current stream (if one runs) and the totals since start.
    void log_dump(const char *tag, const char *direction) const;

    // Snapshot of one figure; kMinFree is UINT64_MAX while nothing was seen.
    uint64_t current(Stream_Count c) const {
        return now_[index(c)].load(std::memory_order_relaxed);
    }
    uint64_t total(Stream_Count c) const;
    uint32_t streams_ended() const { return ended_.load(std::memory_order_relaxed); }

    // Room for every figure at 20 digits, within a log message's 1024 bytes.
    static constexpr size_t kLineMax = 896;
    // Writes "key=value ..." for the figures of `v` into buf; no allocation.
    static void format(const uint64_t *v, char *buf, size_t len);
    static const char *name(Stream_Count c);

  private:
    static constexpr size_t kN = static_cast<size_t>(Stream_Count::kCount);
    static constexpr size_t index(Stream_Count c) { return static_cast<size_t>(c); }
    static void clear(std::atomic<uint64_t> *v);
    static void raise(std::atomic<uint64_t> &a, uint64_t n);
    static void lower(std::atomic<uint64_t> &a, uint64_t n);
    void totals(uint64_t *out) const;

    std::atomic<const char *> direction_{"stream"};
    std::atomic<uint32_t> frame_bytes_{4};
    std::atomic<bool> in_stream_{false};
    std::atomic<uint32_t> ended_{0};
    std::atomic<uint64_t> now_[kN];
    std::atomic<uint64_t> done_[kN];  // the ended streams together
};

// The last writes to the gadget's playback ring, newest last, so that what
// is still queued when the PCM closes (dropped by the close, never heard) is
// counted as what it was: audio as flushed, silence as unplayed silence.
// Drops are kept in it too: one with nothing heard after it leaves no gap
// in what the PC recorded.
// Fixed storage: no allocation in the streaming loop.
class Ring_Tail {
  public:
    enum class Kind : uint8_t { kAudio, kSilence, kDrop };
    // A fresh PCM: nothing written yet; `start_frames` starts its stream.
    void reset(uint64_t start_frames) {
        count_ = 0;
        written_ = 0;
        start_frames_ = start_frames;
    }
    // Frames written (audio, silence) or dropped instead of written.
    void note(Kind kind, uint64_t frames);
    // Frames written since reset; below start_frames the stream never started.
    uint64_t written() const { return written_; }
    uint64_t start_frames() const { return start_frames_; }
    // The newest `queued` frames were not heard: counted by kind, newest
    // first; older than the history kept means audio. Then reset.
    void settle(uint64_t queued, Stream_Counters &counters);

  private:
    struct Entry {
        uint64_t frames;
        Kind kind;
    };
    // A block and its catch-up fill are two entries; the ring holds a few blocks.
    static constexpr size_t kEntries = 32;
    Entry entries_[kEntries] = {};
    size_t next_ = 0, count_ = 0;
    uint64_t written_ = 0, start_frames_ = 0;
};

// uac_pcm_open counts its failed attempts into the counters the calling
// thread bound here (none: not counted).
void stream_counters_bind_thread(Stream_Counters *counters);
void stream_counters_note_open_retry();
