// The direct microphone source of the device -> PC direction.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Source thread; its argument is play_device. Reads the codec's six
// microphone channels and queues them folded to stereo while the PC records;
// ends when the recording stops.
void *mic_data_thread(void *device);

// left = ch0 + ch2 + ch4, right = ch1 + ch3 + ch5 for `frames` interleaved
// six-channel 16-bit frames, each sum clamped to the 16-bit range (a wrapped
// sum would turn loud speech into full-scale clicks). dst may not overlap src.
void mic_fold_six_to_stereo(int16_t *dst, const int16_t *src, size_t frames);

// Each fold kernel this CPU runs (scalar, then the vector ones), every one
// complete with its tail: for tests and the benchmark. It stays beside the
// kernels: they are private to the source, and the dispatch alone would only
// ever show the widest one this CPU has.
struct MicFoldKernel {
    const char *name;
    void (*fold)(int16_t *dst, const int16_t *src, size_t frames);
};
std::vector<MicFoldKernel> mic_fold_kernels();
