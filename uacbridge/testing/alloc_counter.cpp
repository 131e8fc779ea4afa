// Counts every operator new of the program it is linked into (tests and
// benchmarks that check a loop does not allocate; never the daemon).
#include "alloc_counter.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {
std::atomic<uint64_t> g_allocations{0};

void *counted(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return malloc(n != 0 ? n : 1);
}
}  // namespace

uint64_t counted_allocations() { return g_allocations.load(std::memory_order_relaxed); }

// Every form that can pair with free(): a sanitizer checks that blocks go
// back the way they came.
void *operator new(size_t n) {
    void *p = counted(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
