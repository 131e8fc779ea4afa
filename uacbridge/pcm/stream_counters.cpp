/*
 * Keeps each direction's figures in two atomic arrays: now_ for the stream in progress and done_
 * summed over ended streams. end_stream folds now_ into done_ and logs the stream; totals merges
 * the two for a reading at any time. Most figures add up, but max_queue keeps a maximum and
 * min_free a minimum, whose empty value UINT64_MAX prints as "-". A thread can bind one
 * Stream_Counters so open retries are counted without passing it around. Ring_Tail records what
 * was written to a ring in runs by kind and, when queued frames are discarded, charges them to the
 * matching figures.
 */
#include "stream_counters.h"

#include <android/log.h>
#include <inttypes.h>
#include <stdio.h>

namespace {

// The names go by position and must follow Stream_Count's order; the static_assert checks only the
// count.
constexpr const char *kNames[] = {
        "gadget_frames",  "device_frames", "dropped_blocks", "dropped_frames", "flushed_frames",
        "silence_frames", "zeroed_frames", "gadget_xruns",   "gadget_errors",  "gadget_reopens",
        "device_xruns",   "device_errors", "device_reopens", "open_retries",   "renewals",
        "max_queue",      "min_free",      "unplayed_silence", "dropped_at_edges",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Stream_Count::kCount),
              "a name for every figure");

constexpr size_t kMinFree = static_cast<size_t>(Stream_Count::kMinFree);
constexpr size_t kMaxQueue = static_cast<size_t>(Stream_Count::kMaxQueue);


// The pointer is per thread, so each thread counts its open retries into the figures it bound, or
// into none.
thread_local Stream_Counters *t_bound = nullptr;

}  // namespace

const char *Stream_Counters::name(Stream_Count c) {
    return kNames[index(c)];
}

void Stream_Counters::clear(std::atomic<uint64_t> *v) {
    // min_free starts at UINT64_MAX so that the first lower() accepts any value.
    for (size_t i = 0; i < kN; ++i)
        v[i].store(i == kMinFree ? UINT64_MAX : 0, std::memory_order_relaxed);
}

void Stream_Counters::raise(std::atomic<uint64_t> &a, uint64_t n) {
    uint64_t seen = a.load(std::memory_order_relaxed);
    // On failure, compare_exchange_weak reloads seen. For example, if seen is 5 and n is 9 while
    // another thread stores 12, the retry sees 12 and stops, keeping the larger value.
    while (n > seen && !a.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
}

void Stream_Counters::lower(std::atomic<uint64_t> &a, uint64_t n) {
    uint64_t seen = a.load(std::memory_order_relaxed);
    while (n < seen && !a.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
}

void Stream_Counters::begin_stream(const char *direction, uint32_t frame_bytes) {
    direction_.store(direction, std::memory_order_relaxed);
    if (frame_bytes != 0)
        frame_bytes_.store(frame_bytes, std::memory_order_relaxed);
    in_stream_.store(true, std::memory_order_relaxed);
}

void Stream_Counters::end_stream(const char *tag) {
    // The exchange makes a second end_stream, or one with no begin, do nothing, so each stream is
    // folded and logged once.
    if (!in_stream_.exchange(false, std::memory_order_relaxed))
        return;
    uint64_t v[kN];
    for (size_t i = 0; i < kN; ++i) {
        // Reading and resetting in one exchange means an add racing the end lands in this stream
        // or the next, and is never lost.
        v[i] = now_[i].exchange(i == kMinFree ? UINT64_MAX : 0, std::memory_order_relaxed);
        if (i == kMaxQueue) {
            raise(done_[i], v[i]);
        } else if (i == kMinFree) {
            lower(done_[i], v[i]);
        } else {
            done_[i].fetch_add(v[i], std::memory_order_relaxed);
        }
    }
    const uint32_t n = ended_.fetch_add(1, std::memory_order_relaxed) + 1;
    char line[Stream_Counters::kLineMax];
    format(v, line, sizeof(line));
    __android_log_print(ANDROID_LOG_INFO, tag, "stream counters %s #%u ended: %s",
                        direction_.load(std::memory_order_relaxed), n, line);
}

void Stream_Counters::totals(uint64_t *out) const {
    for (size_t i = 0; i < kN; ++i) {
        const uint64_t done = done_[i].load(std::memory_order_relaxed);
        const uint64_t now = now_[i].load(std::memory_order_relaxed);
        if (i == kMaxQueue) {
            out[i] = now > done ? now : done;
        } else if (i == kMinFree) {
            out[i] = now < done ? now : done;
        } else {
            out[i] = done + now;
        }
    }
}

uint64_t Stream_Counters::total(Stream_Count c) const {
    uint64_t v[kN];
    totals(v);
    return v[index(c)];
}

void Stream_Counters::log_dump(const char *tag, const char *direction) const {
    uint64_t v[kN];
    char line[Stream_Counters::kLineMax];
    const uint32_t ended = ended_.load(std::memory_order_relaxed);
    // The stream in progress is numbered one past the ended streams.
    if (in_stream_.load(std::memory_order_relaxed)) {
        for (size_t i = 0; i < kN; ++i)
            v[i] = now_[i].load(std::memory_order_relaxed);
        format(v, line, sizeof(line));
        __android_log_print(ANDROID_LOG_INFO, tag, "stream counters %s #%u running: %s", direction,
                            ended + 1, line);
    }
    totals(v);
    format(v, line, sizeof(line));
    __android_log_print(ANDROID_LOG_INFO, tag, "stream counters %s total (%u ended): %s", direction,
                        ended, line);
}

void Stream_Counters::format(const uint64_t *v, char *buf, size_t len) {
    size_t at = 0;
    buf[0] = '\0';
    // snprintf returns the length it wanted to write. After truncation, at reaches len and the
    // loop stops with the buffer still terminated.
    for (size_t i = 0; i < kN && at < len; ++i) {
        const char *sep = i == 0 ? "" : " ";
        const int n = i == kMinFree && v[i] == UINT64_MAX
                              ? snprintf(buf + at, len - at, "%s%s=-", sep, kNames[i])
                              : snprintf(buf + at, len - at, "%s%s=%" PRIu64, sep, kNames[i], v[i]);
        if (n < 0)
            break;
        at += static_cast<size_t>(n);
    }
}

void stream_counters_bind_thread(Stream_Counters *counters) {
    t_bound = counters;
}

void stream_counters_note_open_retry() {
    // Without a bound thread, the retry goes uncounted.
    if (t_bound != nullptr)
        t_bound->add(Stream_Count::kOpenRetries);
}

void Ring_Tail::note(Kind kind, uint64_t frames) {
    if (frames == 0) return;
    // Drops add nothing to written_; they are still logged as entries so that settle can charge
    // them.
    if (kind != Kind::kDrop) written_ += frames;
    // The same kind again extends the newest entry.
    if (count_ > 0) {
        Entry &last = entries_[(next_ + kEntries - 1) % kEntries];
        if (last.kind == kind) {
            last.frames += frames;
            return;
        }
    }
    entries_[next_] = Entry{frames, kind};
    next_ = (next_ + 1) % kEntries;
    // When the ring is full, the oldest entry is overwritten. Runs merge, so audio 100 then audio
    // 50 makes one entry of 150.
    if (count_ < kEntries) ++count_;
}

void Ring_Tail::settle(uint64_t queued, Stream_Counters &counters) {
    // Newest first, back to the last audio the far end heard: a drop after
    // it leaves no gap, even with silence heard after it.
    bool audio_heard = false;
    while (!audio_heard && count_ > 0) {
        next_ = (next_ + kEntries - 1) % kEntries;
        --count_;
        const Entry &e = entries_[next_];
        if (e.kind == Kind::kDrop) {
            counters.add(Stream_Count::kDroppedAtEdges, e.frames);
            continue;
        }
        // For example, with drop 40 newest, then silence 80, then audio 300, and 200 queued: 40
        // are dropped at the edges, 80 count as unplayed silence, 120 are flushed, and the walk
        // stops because part of the audio was heard.
        const uint64_t n = e.frames < queued ? e.frames : queued;
        counters.add(e.kind == Kind::kSilence ? Stream_Count::kUnplayedSilence : Stream_Count::kFlushedFrames, n);
        queued -= n;
        audio_heard = e.kind == Kind::kAudio && n < e.frames;
    }
    // Queued frames beyond every logged entry count as flushed.
    if (queued > 0) counters.add(Stream_Count::kFlushedFrames, queued);
    reset(start_frames_);
}
