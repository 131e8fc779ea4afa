// One streaming direction of the bridge: its configuration, its flags, its
// PCM handles and its pool of audio blocks.
//
// Two instances exist, built by the control thread and alive as long as it
// runs: cap_device (PC -> device) and play_device (device -> PC).
//
// Lock order: pcm_mutex, then buffer_mutex. No thread takes them the other
// way round. buffer_mutex guards both lists and buffer_cond; pcm_mutex guards
// the use and the closing of `pcm` on the capture side.
//
// Flags are atomics: writers store with release, readers load with acquire
// (the defaults are stronger still). Waits on buffer_cond are timed and test
// what they wait for under buffer_mutex; whoever changes a flag a waiter
// tests passes buffer_mutex before the wake-up (notify_state), so a change
// that lands between a waiter's test and its wait still wakes it.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include <media/AudioRecord.h>
#include <media/AudioTrack.h>
#include <tinyalsa/asoundlib.h>
#include <utils/StrongPointer.h>

#include "stream_counters.h"

// One audio block; always held through std::shared_ptr, owns `data`.
struct uac_buffer {
    uac_buffer(uint8_t *block, int32_t bytes) : data(block), size(bytes) {}
    ~uac_buffer() { free(data); }
    uac_buffer(const uac_buffer &) = delete;
    uac_buffer &operator=(const uac_buffer &) = delete;

    uint8_t *data;
    int32_t size;
};

using uac_buffer_ptr = std::shared_ptr<uac_buffer>;

class Audio_Device {
public:
    Audio_Device();
    ~Audio_Device();
    Audio_Device(const Audio_Device &) = delete;
    Audio_Device &operator=(const Audio_Device &) = delete;

    // Replaces the whole pool with `count` empty blocks of `size` bytes.
    int request_buffer_list(int size, int count);
    // Oldest block of free_list / avail_list, removed from it; empty if none.
    uac_buffer_ptr free_buffer_get();
    uac_buffer_ptr buffer_get();
    // Drops every block of both lists.
    void release_buffers();

    // Appends under buffer_mutex, then wakes every waiter.
    void push_avail(uac_buffer_ptr buf);
    void push_free(uac_buffer_ptr buf);
    // Hands the oldest filled blocks back until `keep` are left, then wakes
    // every waiter (a reader may wait for a free block). Returns how many
    // were queued before; `bytes`, when given, gets what the dropped blocks held.
    size_t drop_oldest(size_t keep, uint64_t *bytes = nullptr);
    // Waits on buffer_cond until `ready()` holds or the timeout passes;
    // `ready` is tested under buffer_mutex, first before waiting. Returns
    // what it gave last.
    template <class Ready>
    bool wait_buffer_cond(std::chrono::milliseconds timeout, Ready ready) {
        std::unique_lock<std::mutex> lock(buffer_mutex);
        return buffer_cond.wait_for(lock, timeout, ready);
    }
    // A plain timed wait, for loops that only pace themselves; one that
    // waits for a state change passes what it waits for (above).
    void wait_buffer_cond(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(buffer_mutex);
        buffer_cond.wait_for(lock, timeout);
    }
    // After changing a flag that waiters of buffer_cond test (running,
    // recorder_running, alive, mute_on_stop): wakes them all. A waiter that
    // tested the flag before the change holds buffer_mutex until it waits,
    // so passing the mutex first makes it see this wake-up.
    void notify_state();

    std::atomic<bool> exited{true};
    std::atomic<bool> running{false};
    std::atomic<bool> recorder_running{false};
    std::atomic<bool> exited_main{true};
    std::atomic<bool> worker_created{false};
    std::atomic<bool> mute_on_stop{false};
    std::atomic<pthread_t> worker_thread{0};
    std::atomic<pthread_t> main_thread{0};
    uint8_t *convert_buffer = nullptr;
    // Read without a lock only by the diagnostic dump.
    std::atomic<struct pcm *> pcm{nullptr};
    std::mutex pcm_mutex;
    // play_device: what was last written to `pcm`'s ring; under pcm_mutex.
    Ring_Tail written_tail;
    struct pcm *local_pcm = nullptr;
    // cap_device: the AudioTrack sink's track. Only the sink assigns it; the
    // dump reads it from another thread, so both hold tracker_mutex for that.
    android::sp<android::AudioTrack> tracker;
    std::mutex tracker_mutex;
    // cap_device: the sink pc_glass created last, kept by pc_glass itself
    // (the sink zeroes worker_thread when it ends). Joined before the next
    // sink is created and at pc_glass's exit; it outlives a pc_glass that
    // ended on a failed open, so its successor still joins that sink.
    pthread_t sink_thread = 0;
    // play_device: the AudioRecord source's recorder; only that thread assigns it.
    android::sp<android::AudioRecord> recorder;
    // play_device: the source glass_pc created last, kept by glass_pc itself
    // (the source zeroes worker_thread when it ends). Joined before the next
    // source is created and at glass_pc's exit; it outlives a glass_pc that
    // ended early, so its successor, or this record's end, joins that source.
    pthread_t source_thread = 0;
    uint32_t card = 0;
    uint32_t device = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t format = PCM_FORMAT_S16_LE;
    uint32_t bits = 0;
    uint32_t period_size = 0;
    uint32_t period_count = 0;
    int32_t directly_mic = 0;
    int32_t directly_speaker = 0;
    std::condition_variable buffer_cond;
    std::list<uac_buffer_ptr> avail_list;
    std::list<uac_buffer_ptr> free_list;
    std::mutex buffer_mutex;
    std::atomic<pthread_t> release_thread{0};
    std::atomic<pthread_t> close_thread{0};
    std::atomic<bool> stop_pending{false};
    // A capture start (withdrawal, running, record), a stop's announcement
    // and the release carrying out a stop (check, clears, record) each run
    // whole under it, so the stream never flickers off and the records keep
    // their order. The release thread waits on stop_cond and start_cond with
    // it, so no announcement is missed between its test and its wait.
    std::mutex stop_mutex;
    std::atomic<bool> alive{true};
    std::condition_variable stop_cond;
    std::condition_variable start_cond;
    // This direction's figures, stream by stream and since start.
    Stream_Counters counters;

    // Element counts for checks made without buffer_mutex (the dump, the
    // sink's overload and cushion tests): kept beside the lists so such reads
    // are well defined.
    size_t avail_count() const { return avail_size_.load(std::memory_order_relaxed); }
    size_t free_count() const { return free_size_.load(std::memory_order_relaxed); }
    // Call after changing a list directly under buffer_mutex.
    void sync_counts_l() {
        avail_size_.store(avail_list.size(), std::memory_order_relaxed);
        counters.peak(Stream_Count::kMaxQueue, avail_list.size());
        free_size_.store(free_list.size(), std::memory_order_relaxed);
    }

private:
    uac_buffer_ptr take_front_l(std::list<uac_buffer_ptr> &from);
    void put_back_l(std::list<uac_buffer_ptr> &to, uac_buffer_ptr buf);

    std::atomic<size_t> avail_size_{0};
    std::atomic<size_t> free_size_{0};
    // Empty list nodes of blocks taken out, reused by the next push (under buffer_mutex).
    std::list<uac_buffer_ptr> spare_nodes_;
};

// Closes play_device's gadget PCM, with pcm_mutex held. Its ring's queued
// frames go with it and the PC never hears them: counted as what they were.
void close_gadget_playback_l(Audio_Device *dev, struct pcm *pcm);
