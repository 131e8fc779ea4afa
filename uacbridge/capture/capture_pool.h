// Pool moves of the capture direction's real-time loops.
//
// A block travels together with its list node: taking it splices the node
// into the caller's one-element `held` list, giving it back splices the node
// onto the end of the other list. Nothing is allocated or freed per block,
// unlike a pop_front/push_back pair. Same order and same lists as the pool's
// own get/push calls; buffer_mutex is held only for the splice.
#pragma once

#include <list>
#include <mutex>

#include "../pcm/audio_device.h"

using uac_block_list = std::list<uac_buffer_ptr>;

// Moves the oldest block of `from` (a list of `dev`) into the empty `held`.
// False when `from` is empty.
inline bool pool_take(Audio_Device *dev, uac_block_list &from, uac_block_list *held) {
    std::lock_guard<std::mutex> lock(dev->buffer_mutex);
    if (from.empty()) return false;
    held->splice(held->end(), from, from.begin());
    dev->sync_counts_l();
    return true;
}

// Appends the held block to the end of `to` without waking anyone: the
// paused source's moves, which nobody waits for.
inline void pool_put_quiet(Audio_Device *dev, uac_block_list &to, uac_block_list *held) {
    std::lock_guard<std::mutex> lock(dev->buffer_mutex);
    to.splice(to.end(), *held);
    dev->sync_counts_l();
}

// Appends the held block to the end of `to`, then wakes every waiter.
inline void pool_put(Audio_Device *dev, uac_block_list &to, uac_block_list *held) {
    pool_put_quiet(dev, to, held);
    dev->buffer_cond.notify_all();
}
