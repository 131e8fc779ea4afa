// CPU time of the real daemon per second of streamed audio, for the
// direction benchmarks: start it under a fresh root, measure idle, start one
// stream, measure, stop in order.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

struct DaemonCpuRun {
    int stream_state;          // event state that starts the direction (1 playback, 2 capture)
    const char *main_thread;   // direction thread whose share is reported
    const char *worker_thread; // its sink or source
    // Prepares the host root before the daemon starts (may be empty).
    std::function<void(const std::string &root)> prepare;
};

// One measured run; sets the counters cpu_ms_per_audio_s, <main>_ms_per_s,
// <worker>_ms_per_s and idle_cpu_ms_per_s.
void measure_daemon_cpu(benchmark::State &state, const DaemonCpuRun &run);
