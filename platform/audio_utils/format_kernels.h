// The 24-bit packed to 16-bit kernels one by one, so that a test can check
// each on this machine, not only the one picked at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace orvhost::audio_utils {

struct P24Kernel {
    const char *name;
    void (*fn)(int16_t *dst, const uint8_t *src, size_t count);
};

// Kernels this CPU can run, the portable one first.
std::vector<P24Kernel> p24_kernels();

}  // namespace orvhost::audio_utils
