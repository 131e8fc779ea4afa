// Counts every operator new of the benchmark process.
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <new>

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

uint64_t bench_allocations() {
    return g_allocations.load(std::memory_order_relaxed);
}

// Each call counts once; a zero-byte request is raised to one byte so malloc still returns a
// distinct pointer, and failure throws std::bad_alloc as operator new must.
void *operator new(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void *p = malloc(n ? n : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
// Forwards to the scalar form, so each new[] is also counted once.
void *operator new[](size_t n) {
    return operator new(n);
}
// Every delete form calls free, because all four news take their memory from malloc.
void operator delete(void *p) noexcept {
    free(p);
}
void operator delete[](void *p) noexcept {
    free(p);
}
void operator delete(void *p, size_t) noexcept {
    free(p);
}
void operator delete[](void *p, size_t) noexcept {
    free(p);
}
