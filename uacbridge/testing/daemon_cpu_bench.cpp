/*
 * Measures how much CPU a running daemon process uses, by summing the scheduler's per-thread CPU
 * time under /proc at two moments and dividing the difference by the time between them.
 * measure_daemon_cpu starts the daemon under a fresh host root and waits for its start message. It
 * then samples about 2 s of idle and about 5 s of one stream, and stops the stream, sends the
 * dormant command and waits for exit before setting the benchmark counters. process_cpu_ns takes
 * each snapshot, and thread_cpu picks one thread name's share out of it.
 */
#include "daemon_cpu_bench.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <orvhost/scoped_root.h>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using ThreadTimes = std::vector<std::pair<std::string, uint64_t>>;

// CPU time of every thread of a process, in ns, from the scheduler.
uint64_t process_cpu_ns(pid_t pid, ThreadTimes *per_thread = nullptr) {
    uint64_t total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string t = dir + "/" + e->d_name;
            unsigned long long ns = 0;
            if (FILE *f = fopen((t + "/schedstat").c_str(), "r")) {
                // The first field of schedstat is the time on CPU in ns; an unreadable or missing
                // file adds 0.
                if (fscanf(f, "%llu", &ns) != 1) ns = 0;
                fclose(f);
            }
            char comm[64] = {0};
            if (FILE *f = fopen((t + "/comm").c_str(), "r")) {
                if (fgets(comm, sizeof comm, f) == nullptr) comm[0] = '\0';
                fclose(f);
            }
            // comm ends in a newline, which is cut so the name compares equal to the names in
            // DaemonCpuRun.
            comm[strcspn(comm, "\n")] = '\0';
            total += ns;
            if (per_thread != nullptr) per_thread->push_back({comm, ns});
        }
        closedir(d);
    }
    return total;
}

uint64_t thread_cpu(const ThreadTimes &v, const std::string &name) {
    uint64_t ns = 0;
    for (const auto &p : v) {
        // Several threads may share a name, so all of them are summed.
        if (p.first == name) ns += p.second;
    }
    return ns;
}

}  // namespace

void measure_daemon_cpu(benchmark::State &state, const DaemonCpuRun &run) {
    orvhost::ScopedHostRoot root;
    if (run.prepare) run.prepare(root.path());
    uacsim::Harness sim;
    uacsim::DaemonOptions opts;
    opts.binary = UACBRIDGE_BIN;
    opts.env = {"ORV_LOG_LEVEL=I"};
    opts.log_path = root.path() + "/uacbridge.log";
    if (!sim.start(opts) || sim.wait_driver_message(5s) != "uacstart") {
        state.SkipWithError("daemon did not start");
        return;
    }
    // Idle: no stream yet (the capture source runs paused meanwhile).
    std::this_thread::sleep_for(1s);
    const uint64_t idle0 = process_cpu_ns(sim.pid());
    std::this_thread::sleep_for(2s);
    // Example: 6e6 ns over the 2 s sleep gives 6e6 / 1e6 / 2 = 3 ms per second.
    const double idle_ms_per_s = static_cast<double>(process_cpu_ns(sim.pid()) - idle0) / 1e6 / 2.0;

    sim.send_state(run.stream_state);
    sim.wait_records(1, 3s);
    std::this_thread::sleep_for(1s);
    ThreadTimes t0, t1;
    const uint64_t c0 = process_cpu_ns(sim.pid(), &t0);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const uint64_t c1 = process_cpu_ns(sim.pid(), &t1);
    // Uses the measured wall time rather than the nominal 5 s, because the sleep can overrun.
    const double audio_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    sim.send_state(0);
    sim.wait_records(1, 3s);
    sim.send_command("SYSTEM_DORMANT", 3s);
    sim.wait_exit(15s);

    // Example: 50e6 ns over 5.0 s gives 10 ms of CPU per second of audio.
    auto per_s = [audio_s](uint64_t ns) { return static_cast<double>(ns) / 1e6 / audio_s; };
    state.counters["cpu_ms_per_audio_s"] = per_s(c1 - c0);
    for (const char *name : {run.main_thread, run.worker_thread}) {
        state.counters[std::string(name) + "_ms_per_s"] =
                per_s(thread_cpu(t1, name) - thread_cpu(t0, name));
    }
    state.counters["idle_cpu_ms_per_s"] = idle_ms_per_s;
}
