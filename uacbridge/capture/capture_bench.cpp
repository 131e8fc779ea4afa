// Capture direction figures.
// - Convert*/Fold* against Copy*: the per-block conversion (24-bit packed to
//   16-bit, one 10 ms period) and the six-channel fold (one codec ring)
//   against a plain copy of the same source bytes; target: within 2x.
// - StreamingAllocations: allocations per block of glass_pc and its source
//   in steady state, in process on the virtual cards (the host's property
//   lookup, which glass_pc makes per block for the dump option, is counted
//   apart: the device's lookup reads shared memory and allocates nothing).
// - DaemonCpu: CPU time of the real uacbridge per second of recorded audio.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <audio_utils/format.h>
#include <cutils/properties.h>
#include <orvhost/audioclient.h>
#include <orvhost/scoped_root.h>
#include <orvhost/vcard.h>

#include "../testing/alloc_counter.h"
#include "../testing/daemon_cpu_bench.h"
#include "../core/delays.h"
#include "../pcm/audio_device.h"
#include "capture.h"
#include "harness.h"
#include "mic_data_thread.h"

namespace {

using namespace std::chrono_literals;
namespace vcard = orvhost::vcard;
namespace audio = orvhost::audio;

// 960 samples = one 10 ms period of 48 kHz stereo; then 10 and 100 periods.
void PeriodArgs(benchmark::internal::Benchmark *b) { b->Arg(960)->Arg(9600)->Arg(96000); }
// 256 frames = one codec ring (5.3 ms); then 10 and 100 rings.
void RingArgs(benchmark::internal::Benchmark *b) { b->Arg(256)->Arg(2560)->Arg(25600); }

std::vector<uint8_t> noise(size_t bytes) {
    std::mt19937 rng(7);
    std::vector<uint8_t> v(bytes);
    for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void ConvertPeriod(benchmark::State &state) {
    const size_t samples = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> src = noise(samples * 3);
    std::vector<int16_t> dst(samples);
    for (auto _ : state) {
        memcpy_by_audio_format(dst.data(), AUDIO_FORMAT_PCM_16_BIT, src.data(),
                               AUDIO_FORMAT_PCM_24_BIT_PACKED, samples);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(ConvertPeriod)->Apply(PeriodArgs);

// The yardstick: a plain copy of the bytes a conversion or fold reads
// (3 per packed 24-bit sample, 12 per six-channel frame).
template <size_t kBytesPerUnit>
void CopySourceBytes(benchmark::State &state) {
    std::vector<uint8_t> src = noise(static_cast<size_t>(state.range(0)) * kBytesPerUnit);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(CopySourceBytes<3>)->Apply(PeriodArgs);

void FoldRing(benchmark::State &state) {
    const size_t frames = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> raw = noise(frames * 12);
    std::vector<int16_t> dst(frames * 2);
    for (auto _ : state) {
        mic_fold_six_to_stereo(dst.data(), reinterpret_cast<const int16_t *>(raw.data()), frames);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(FoldRing)->Apply(RingArgs);

BENCHMARK(CopySourceBytes<12>)->Apply(RingArgs);

// glass_pc and its source on play_device of configuration 1, recording.
class InProcessRecording {
public:
    explicit InProcessRecording(bool direct_mic) {
        vcard::reset();
        audio::reset();
        uac_set_delay(UacDelay::kIdleWait, 50ms);
        uac_set_delay(UacDelay::kBufferWait, 50ms);
        uac_set_delay(UacDelay::kGlitchFirst, 1h);
        vcard::Source mics;
        mics.kind = vcard::Source::Kind::kCount;
        vcard::set_source(vcard::capture_pcm(0), mics);
        dev_.card = 1;
        dev_.channels = 2;
        dev_.rate = 48000;
        dev_.bits = 16;
        dev_.format = PCM_FORMAT_S16_LE;
        dev_.period_size = 480;
        dev_.period_count = 4;
        dev_.directly_mic = direct_mic ? 1 : 0;
        dev_.running.store(true);
        pthread_create(&writer_, nullptr, glass_pc, &dev_);
    }
    ~InProcessRecording() {
        dev_.running.store(false);
        dev_.recorder_running.store(false);
        dev_.alive.store(false);
        dev_.buffer_cond.notify_all();
        pthread_join(writer_, nullptr);
    }
    // Frames the PC has taken from the gadget so far.
    uint64_t frames_written() { return vcard::counters(vcard::playback_pcm(1)).frames_transferred; }

private:
    orvhost::ScopedHostRoot root_;
    Audio_Device dev_;
    pthread_t writer_{};
};

void StreamingAllocations(benchmark::State &state) {
    orvhost::ScopedHostRoot root;
    uint64_t a0 = counted_allocations();
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(property_get_bool("persist.uac.dump", 0));
    const double per_lookup = static_cast<double>(counted_allocations() - a0) / 100.0;

    const bool direct = state.range(0) != 0;
    const double block_frames = direct ? 256 : 480;
    for (auto _ : state) {
        InProcessRecording r(direct);
        std::this_thread::sleep_for(1s);  // pool, recorder, PCM open: steady state
        const uint64_t f0 = r.frames_written();
        a0 = counted_allocations();
        std::this_thread::sleep_for(3s);
        const uint64_t allocs = counted_allocations() - a0;
        const double blocks = static_cast<double>(r.frames_written() - f0) / block_frames;
        state.counters["blocks"] = blocks;
        state.counters["allocs_per_block_total"] = static_cast<double>(allocs) / blocks;
        state.counters["host_property_allocs_per_block"] = per_lookup;
        state.counters["allocs_per_block_capture"] = static_cast<double>(allocs) / blocks - per_lookup;
    }
    state.SetLabel(direct ? "glass_pc + mic_data_thread" : "glass_pc + recorder_data_thread");
}
BENCHMARK(StreamingAllocations)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void DaemonCpu(benchmark::State &state) {
    for (auto _ : state) measure_daemon_cpu(state, {2, "glass_pc", "recorder_thread", {}});
}
BENCHMARK(DaemonCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
