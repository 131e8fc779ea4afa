// Playback direction figures, as benchmarks (one measured run each, results
// in the counters):
// - StreamingAllocations: allocations per block of pc_glass and the
//   AudioTrack sink in steady state (the host's property lookup, which the
//   reader makes per block for the dump option, is counted apart);
// - BridgeLatency: how long a block spends between the gadget PCM and the
//   AudioTrack (read by pc_glass, not yet queued in the track), and the
//   PC-to-output latency by content;
// - DaemonCpu: CPU time of the real uacbridge per second of streamed audio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <cutils/properties.h>
#include <orvhost/audioclient.h>
#include <orvhost/scoped_root.h>
#include <orvhost/vcard.h>

#include "../testing/alloc_counter.h"
#include "../testing/daemon_cpu_bench.h"
#include "../core/delays.h"
#include "../pcm/audio_device.h"
#include "harness.h"
#include "playback.h"
#include "../testing/playback_measure.h"

namespace {

using namespace std::chrono_literals;
namespace vcard = orvhost::vcard;
namespace audio = orvhost::audio;

constexpr uint32_t kPeriod = 192;  // frames per block, configuration 1: 4 ms

// pc_glass with its AudioTrack sink on a cap_device of configuration 1,
// the PC playing the counting pattern.
class InProcessStream {
  public:
    InProcessStream() {
        vcard::reset();
        audio::reset();
        audio::set_track_keep_ms(20000);
        uac_set_delay(UacDelay::kIdleWait, 50ms);
        uac_set_delay(UacDelay::kBufferWait, 50ms);
        vcard::Source src;
        src.kind = vcard::Source::Kind::kCount;  // left: low 16 bits, right: high 16 bits
        vcard::set_source(vcard::capture_pcm(1), src);
        dev_.card = 1;
        dev_.device = 0;
        dev_.channels = 2;
        dev_.rate = 48000;
        dev_.bits = 16;
        dev_.format = PCM_FORMAT_S16_LE;
        dev_.period_size = kPeriod;
        dev_.period_count = 8;
        pthread_create(&reader_, nullptr, pc_glass, &dev_);
        dev_.running.store(true);
        dev_.buffer_cond.notify_all();
    }
    ~InProcessStream() {
        dev_.running.store(false);
        dev_.alive.store(false);
        dev_.buffer_cond.notify_all();
        pthread_join(reader_, nullptr);
        uac_reset_delays();
    }
    uint64_t frames_read() { return vcard::counters(vcard::capture_pcm(1)).frames_transferred; }
    uint64_t frames_to_track() { return audio::counters().frames_written; }

    playmeasure::Analysis analyse() {
        audio::Played p;
        std::vector<int> ids = audio::track_ids();
        if (ids.empty() || !audio::played(ids.back(), &p))
            return {};
        std::vector<playmeasure::OutSegment> out;
        for (const audio::Segment &s : p.segments)
            out.push_back({s.frame, s.mono_ns, 48000.0});
        std::vector<playmeasure::PcSegment> pc;
        for (const vcard::Segment &s : vcard::segments(vcard::capture_pcm(1))) {
            pc.push_back({s.first_frame, s.start_ns, s.rate * (1.0 + s.ppm / 1e6)});
        }
        return playmeasure::analyse(p.data, out, pc);
    }
    uint32_t track_latency_ms() {
        std::lock_guard<std::mutex> lock(dev_.tracker_mutex);
        return dev_.tracker != nullptr ? dev_.tracker->latency() : 0;
    }

  private:
    orvhost::ScopedHostRoot root_;
    Audio_Device dev_;
    pthread_t reader_{};
};

// The measured windows have no other thread that allocates (the host
// stand-ins allocate at open and set-up only).
void StreamingAllocations(benchmark::State &state) {
    // What one property lookup costs on the host (a path string); the
    // device's lookup reads shared memory and allocates nothing.
    orvhost::ScopedHostRoot root;
    uint64_t a0 = counted_allocations();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        benchmark::DoNotOptimize(property_get_bool("persist.uac.dump", 0));
    const double lookup_us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count() /
            1000.0;
    const double per_lookup = static_cast<double>(counted_allocations() - a0) / 1000.0;

    for (auto _ : state) {
        InProcessStream s;
        std::this_thread::sleep_for(1s);  // pool, track and timer made; steady state
        const uint64_t f0 = s.frames_read();
        a0 = counted_allocations();
        std::this_thread::sleep_for(3s);
        const uint64_t allocs = counted_allocations() - a0;
        const double blocks = static_cast<double>(s.frames_read() - f0) / kPeriod;
        state.counters["blocks"] = blocks;
        state.counters["allocs_per_block_total"] = static_cast<double>(allocs) / blocks;
        state.counters["host_property_allocs_per_block"] = per_lookup;
        state.counters["host_property_us_per_block"] = lookup_us;
        state.counters["allocs_per_block_bridge"] =
                static_cast<double>(allocs) / blocks - per_lookup;
    }
}
BENCHMARK(StreamingAllocations)->Iterations(1)->Unit(benchmark::kMillisecond);

void BridgeLatency(benchmark::State &state) {
    for (auto _ : state) {
        InProcessStream s;
        std::this_thread::sleep_for(1s);
        // Frames read from the gadget and not yet queued in the track (a
        // write returns once its block is queued), every 0.5 ms for 4 s.
        std::vector<double> held_ms;
        held_ms.reserve(9000);
        auto end = std::chrono::steady_clock::now() + 4s;
        while (std::chrono::steady_clock::now() < end) {
            const int64_t held = static_cast<int64_t>(s.frames_read()) -
                                 static_cast<int64_t>(s.frames_to_track());
            held_ms.push_back(static_cast<double>(held) * 1000.0 / 48000.0);
            std::this_thread::sleep_for(500us);
        }
        playmeasure::Analysis a = s.analyse();
        std::sort(held_ms.begin(), held_ms.end());
        double sum = 0;
        for (double v : held_ms)
            sum += v;
        state.counters["bridge_mean_ms"] = sum / static_cast<double>(held_ms.size());
        state.counters["bridge_p99_ms"] = held_ms[held_ms.size() * 99 / 100];
        state.counters["bridge_max_ms"] = held_ms.back();
        state.counters["track_latency_ms"] = s.track_latency_ms();
        // Content: PC frame to output, first frame of each block (which
        // also waits for its period to fill, 4 ms).
        state.counters["pc_to_out_p50_ms"] = a.percentile(50);
        state.counters["pc_to_out_p99_ms"] = a.percentile(99);
        state.counters["pc_to_out_max_ms"] = a.percentile(100);
        state.counters["jumps"] = static_cast<double>(a.jumps);
    }
}
BENCHMARK(BridgeLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

void DaemonCpu(benchmark::State &state) {
    // The PC plays a counting pattern into the gadget.
    auto prepare = [](const std::string &root) {
        std::string conf_dir = root + "/sim/snd";
        std::string cmd = "mkdir -p '" + conf_dir + "'";
        if (system(cmd.c_str()) != 0) return;
        if (FILE *f = fopen((conf_dir + "/pcmC1D0c.conf").c_str(), "w")) {
            fputs("source count lo hi\n", f);
            fclose(f);
        }
    };
    for (auto _ : state) measure_daemon_cpu(state, {1, "pc_glass", "tracker_thread", prepare});
}
BENCHMARK(DaemonCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
