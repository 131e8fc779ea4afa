// Host-only controls of the host's binder, for tests and tools. Product code
// never includes this header.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvhost {

// How long IServiceManager::getService waits for a missing service (5 s, as
// on the device, until changed). Tests shorten it.
void binder_set_get_service_wait(std::chrono::milliseconds wait);

// How long a call to another process's object waits for its reply before it
// gives TIMED_OUT (10 s until changed; the device waits for ever). Also set
// by ORV_BINDER_REPLY_TIMEOUT_MS at the first call.
void binder_set_reply_timeout(std::chrono::milliseconds timeout);

// True on a thread of the binder pool (one started by startThreadPool, or one
// that called joinThreadPool) while it serves the pool.
bool binder_is_pool_thread();

// Threads serving the pool now, and threads started but not yet serving.
size_t binder_pool_threads();

// Makes every thread that serves the pool now leave it once the transactions
// already queued are done: joinThreadPool returns, started threads end, and
// startThreadPool may be called again. Waits for them up to `timeout`; false
// if some did not leave (a transaction still running, say).
bool binder_leave_thread_pool(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace orvhost
