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

#include "../core/delays.h"
#include "../pcm/audio_device.h"
#include "harness.h"
#include "playback.h"
#include "playback_measure.h"

// Every C++ allocation of the process (playback_alloc_bench.cpp); the
// measured windows have no other thread that allocates (the host stand-ins
// allocate at open and set-up only).
uint64_t bench_allocations();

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

void StreamingAllocations(benchmark::State &state) {
    // What one property lookup costs on the host (a path string); the
    // device's lookup reads shared memory and allocates nothing.
    orvhost::ScopedHostRoot root;
    uint64_t a0 = bench_allocations();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        benchmark::DoNotOptimize(property_get_bool("persist.uac.dump", 0));
    const double lookup_us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count() /
            1000.0;
    const double per_lookup = static_cast<double>(bench_allocations() - a0) / 1000.0;

    for (auto _ : state) {
        InProcessStream s;
        std::this_thread::sleep_for(1s);  // pool, track and timer made; steady state
        const uint64_t f0 = s.frames_read();
        a0 = bench_allocations();
        std::this_thread::sleep_for(3s);
        const uint64_t allocs = bench_allocations() - a0;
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

// CPU time of every thread of a process, in ns, from the scheduler.
uint64_t process_cpu_ns(pid_t pid,
                        std::vector<std::pair<std::string, uint64_t>> *per_thread = nullptr) {
    uint64_t total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string t = dir + "/" + e->d_name;
            unsigned long long ns = 0;
            if (FILE *f = fopen((t + "/schedstat").c_str(), "r")) {
                if (fscanf(f, "%llu", &ns) != 1)
                    ns = 0;
                fclose(f);
            }
            char comm[64] = {0};
            if (FILE *f = fopen((t + "/comm").c_str(), "r")) {
                if (fgets(comm, sizeof comm, f) == nullptr)
                    comm[0] = '\0';
                fclose(f);
            }
            comm[strcspn(comm, "\n")] = '\0';
            total += ns;
            if (per_thread != nullptr)
                per_thread->push_back({comm, ns});
        }
        closedir(d);
    }
    return total;
}

uint64_t thread_cpu(const std::vector<std::pair<std::string, uint64_t>> &v,
                    const std::string &name) {
    uint64_t ns = 0;
    for (const auto &p : v) {
        if (p.first == name)
            ns += p.second;
    }
    return ns;
}

void DaemonCpu(benchmark::State &state) {
    for (auto _ : state) {
        orvhost::ScopedHostRoot root;
        std::string conf_dir = root.path() + "/sim/snd";
        std::string cmd = "mkdir -p '" + conf_dir + "'";
        if (system(cmd.c_str()) != 0)
            state.SkipWithError("no config folder");
        if (FILE *f = fopen((conf_dir + "/pcmC1D0c.conf").c_str(), "w")) {
            fputs("source count lo hi\n", f);
            fclose(f);
        }
        uacsim::Harness sim;
        uacsim::DaemonOptions opts;
        opts.binary = UACBRIDGE_BIN;
        opts.env = {"ORV_LOG_LEVEL=I"};
        opts.log_path = root.path() + "/uacbridge.log";
        if (!sim.start(opts) || sim.wait_driver_message(5s) != "uacstart") {
            state.SkipWithError("daemon did not start");
            break;
        }
        // Idle: both directions wait for a stream.
        std::this_thread::sleep_for(500ms);
        uint64_t idle0 = process_cpu_ns(sim.pid());
        std::this_thread::sleep_for(2s);
        const double idle_ms_per_s =
                static_cast<double>(process_cpu_ns(sim.pid()) - idle0) / 1e6 / 2.0;
        sim.send_state(1);
        sim.wait_records(1, 3s);
        std::this_thread::sleep_for(1s);
        std::vector<std::pair<std::string, uint64_t>> t0, t1;
        const uint64_t c0 = process_cpu_ns(sim.pid(), &t0);
        auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(5s);
        const uint64_t c1 = process_cpu_ns(sim.pid(), &t1);
        const double audio_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        sim.send_state(0);
        sim.wait_records(1, 3s);
        sim.send_command("SYSTEM_DORMANT", 3s);
        sim.wait_exit(10s);
        state.counters["cpu_ms_per_audio_s"] = static_cast<double>(c1 - c0) / 1e6 / audio_s;
        state.counters["pc_glass_ms_per_s"] =
                static_cast<double>(thread_cpu(t1, "pc_glass") - thread_cpu(t0, "pc_glass")) / 1e6 /
                audio_s;
        state.counters["tracker_ms_per_s"] = static_cast<double>(thread_cpu(t1, "tracker_thread") -
                                                                 thread_cpu(t0, "tracker_thread")) /
                                             1e6 / audio_s;
        state.counters["idle_cpu_ms_per_s"] = idle_ms_per_s;
    }
}
BENCHMARK(DaemonCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
