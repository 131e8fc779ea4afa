/*
 * Host-side entry points that forward to the binder_host Transport singleton. They report
 * thread-pool membership and size, leave the pool within a timeout, and set the reply timeout.
 */
#include <orvhost/binder.h>

#include "remote.h"
#include "transport.h"

namespace orvhost {

bool binder_is_pool_thread() { return android::binder_host::Transport::onPoolThread(); }

size_t binder_pool_threads() { return android::binder_host::Transport::get().threads(); }

bool binder_leave_thread_pool(std::chrono::milliseconds timeout) {
    return android::binder_host::Transport::get().leave(timeout);
}

void binder_set_reply_timeout(std::chrono::milliseconds timeout) { android::binder_host::setReplyTimeout(timeout); }

}  // namespace orvhost
