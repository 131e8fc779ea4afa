#include "vclock.h"

#include <errno.h>
#include <time.h>

#include <atomic>

#include "orvhost/vcard.h"

namespace vcard_internal {
namespace {

std::atomic<bool> g_virtual{false};
std::atomic<int64_t> g_virtual_now{0};

int64_t read_clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int64_t clock_now_ns() {
    return g_virtual.load(std::memory_order_acquire) ? g_virtual_now.load(std::memory_order_acquire)
                                                     : read_clock(CLOCK_MONOTONIC);
}

void clock_sleep_until(int64_t deadline_ns) {
    if (g_virtual.load(std::memory_order_acquire)) {
        // Time passes only while someone waits: jump to the deadline.
        int64_t cur = g_virtual_now.load(std::memory_order_acquire);
        while (cur < deadline_ns &&
               !g_virtual_now.compare_exchange_weak(cur, deadline_ns, std::memory_order_acq_rel)) {
        }
        return;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int64_t clock_realtime_offset_ns() { return read_clock(CLOCK_REALTIME) - clock_now_ns(); }

}  // namespace vcard_internal

namespace orvhost::vcard {

void use_virtual_clock(int64_t start_ns) {
    vcard_internal::g_virtual_now.store(start_ns, std::memory_order_release);
    vcard_internal::g_virtual.store(true, std::memory_order_release);
}

void advance_clock(int64_t ns) {
    if (ns > 0) vcard_internal::g_virtual_now.fetch_add(ns, std::memory_order_acq_rel);
}

void use_real_clock() { vcard_internal::g_virtual.store(false, std::memory_order_release); }

int64_t clock_now_ns() { return vcard_internal::clock_now_ns(); }

}  // namespace orvhost::vcard
