// Counts operator new calls per thread, for the steady-state checks.
#include <stdlib.h>

#include <new>

#include "test_support.h"

namespace {
thread_local bool t_counting = false;
thread_local uint64_t t_allocations = 0;
}  // namespace

namespace audiotest {
void count_allocations(bool on) { t_counting = on; }
uint64_t allocations() { return t_allocations; }
}  // namespace audiotest

void *operator new(size_t n) {
    if (t_counting) t_allocations++;
    void *p = malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
