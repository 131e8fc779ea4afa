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

uac_buffer_ptr Audio_Device::free_buffer_get() {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (free_list.empty()) return nullptr;
    uac_buffer_ptr buf = std::move(free_list.front());
    free_list.pop_front();
    sync_counts_l();
    return buf;
}

uac_buffer_ptr Audio_Device::buffer_get() {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (avail_list.empty()) return nullptr;
    uac_buffer_ptr buf = std::move(avail_list.front());
    avail_list.pop_front();
    sync_counts_l();
    return buf;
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
        avail_list.push_back(std::move(buf));
        sync_counts_l();
    }
    buffer_cond.notify_all();
}

void Audio_Device::push_free(uac_buffer_ptr buf) {
    {
        std::lock_guard<std::mutex> lock(buffer_mutex);
        free_list.push_back(std::move(buf));
        sync_counts_l();
    }
    buffer_cond.notify_all();
}

void Audio_Device::wait_buffer_cond(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(buffer_mutex);
    buffer_cond.wait_for(lock, timeout);
}
