// Allocation counting for tests and benchmarks: link alloc_counter.cpp into
// the program, which then counts every operator new.
#pragma once

#include <stdint.h>

// operator new calls so far, from every thread.
uint64_t counted_allocations();
