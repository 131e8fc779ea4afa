#define LOG_TAG "UAC_DEVICE"

#include "audio_device.h"

#include <android/log.h>
#include <cutils/properties.h>

namespace {

int32_t read_path_property(const char *key) {
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, "0");
    return atoi(value);
}

}  // namespace

Audio_Device::Audio_Device()
    : directly_mic(read_path_property("persist.uac.directly_mic")),
      directly_speaker(read_path_property("persist.uac.directly_speaker")) {}

Audio_Device::~Audio_Device() {
    // A sink whose pc_glass ended on a failed open still works on this
    // record; it leaves once `alive` is clear.
    if (sink_thread != 0) pthread_join(sink_thread, nullptr);
    if (source_thread != 0) pthread_join(source_thread, nullptr);
    release_buffers();
    free(convert_buffer);
}

int Audio_Device::request_buffer_list(int size, int count) {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    avail_list.clear();
    free_list.clear();
    for (int i = 0; i < count; ++i) {
        auto *block = static_cast<uint8_t *>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
        // A block that could not be allocated never enters the pool: a
        // producer must never be handed a buffer without data.
        if (block == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                                "%s: no memory for buffer %d of %d (%d bytes)",
                                "request_buffer_list", i + 1, count, size);
            continue;
        }
        free_list.push_back(std::make_shared<uac_buffer>(block, size));
    }
    sync_counts_l();
    return 0;
}

// A block leaves its list, its list node is kept for the next push: the
// streaming loops then move blocks without allocating.
uac_buffer_ptr Audio_Device::take_front_l(std::list<uac_buffer_ptr> &from) {
    uac_buffer_ptr buf = std::move(from.front());
    spare_nodes_.splice(spare_nodes_.end(), from, from.begin());
    sync_counts_l();
    return buf;
}

void Audio_Device::put_back_l(std::list<uac_buffer_ptr> &to, uac_buffer_ptr buf) {
    if (spare_nodes_.empty()) {
        to.push_back(std::move(buf));
    } else {
        to.splice(to.end(), spare_nodes_, spare_nodes_.begin());
        to.back() = std::move(buf);
    }
    sync_counts_l();
}

uac_buffer_ptr Audio_Device::free_buffer_get() {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (free_list.empty()) return nullptr;
    return take_front_l(free_list);
}

uac_buffer_ptr Audio_Device::buffer_get() {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (avail_list.empty()) return nullptr;
    return take_front_l(avail_list);
}

void Audio_Device::release_buffers() {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    free_list.clear();
    avail_list.clear();
    sync_counts_l();
}

void Audio_Device::push_avail(uac_buffer_ptr buf) {
    {
        std::lock_guard<std::mutex> lock(buffer_mutex);
        put_back_l(avail_list, std::move(buf));
    }
    buffer_cond.notify_all();
}

void Audio_Device::push_free(uac_buffer_ptr buf) {
    {
        std::lock_guard<std::mutex> lock(buffer_mutex);
        put_back_l(free_list, std::move(buf));
    }
    buffer_cond.notify_all();
}

size_t Audio_Device::drop_oldest(size_t keep, uint64_t *bytes) {
    size_t queued;
    {
        std::lock_guard<std::mutex> lock(buffer_mutex);
        queued = avail_list.size();
        while (avail_list.size() > keep) {
            if (bytes != nullptr) *bytes += static_cast<uint64_t>(avail_list.front()->size);
            free_list.splice(free_list.end(), avail_list, avail_list.begin());
        }
        sync_counts_l();
    }
    // The reader may be asleep waiting for a free block: nothing else
    // would wake it while the sink holds back its cushion block.
    buffer_cond.notify_all();
    return queued;
}

void Audio_Device::notify_state() {
    { std::lock_guard<std::mutex> lock(buffer_mutex); }
    buffer_cond.notify_all();
}

void close_gadget_playback_l(Audio_Device *dev, struct pcm *pcm) {
    unsigned int avail = 0;
    struct timespec tstamp {};
    uint64_t queued = 0;
    if (pcm_get_htimestamp(pcm, &avail, &tstamp) == 0) {
        const unsigned int buffer = pcm_get_buffer_size(pcm);
        queued = avail < buffer ? buffer - avail : 0;  // more free: underrun, all was played
    } else if (dev->written_tail.written() < dev->written_tail.start_frames()) {
        queued = dev->written_tail.written();  // never started: nothing was played
    }
    // Otherwise stopped by an underrun, which plays everything written.
    dev->written_tail.settle(queued, dev->counters);
    pcm_close(pcm);
}
