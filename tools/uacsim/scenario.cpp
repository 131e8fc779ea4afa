#include "scenario.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <orvhost/scoped_root.h>

#include "harness.h"
#include "sim_files.h"

namespace uacsim {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Short waits so a scenario never sleeps through the daemon's 10 s polls.
const char *kGlitchFile = "/sys/devices/platform/soc/7000000.ssusb/7000000.dwc3/gadget/sound/card1/data_insufficient";

const char *kShortDelays =
        "UACBRIDGE_DELAYS=pcm_open_retry=20,params_retry=5,idle_wait=200,buffer_wait=50,"
        "release_idle=200,release_grace=60,reopen_pause=20,chmod_pause=20";

const std::vector<ScenarioInfo> kScenarios = {
        {"both", "the PC plays and records at once (the default)"},
        {"play", "the PC plays; the speaker (AudioTrack) receives it"},
        {"record", "the PC records what the microphones (AudioRecord) pick up"},
        {"storm", "hundreds of quick starts and stops in both directions; threads and descriptors counted"},
        {"ota", "a firmware update starts and is aborted during a stream of both directions"},
        {"dormant", "SYSTEM_DORMANT while both directions stream: orderly end, status 0"},
        {"drift", "both directions with the PC's clock off (--ppm, +200 unless given)"},
        {"stall", "both directions while the host stops the daemon for 100 ms, twice (the PC may hear a ring again per stall)"},
        {"direct-speaker", "the PC plays to the codec directly (persist.uac.directly_speaker)"},
        {"direct-mic", "the PC records the codec's microphones directly (persist.uac.directly_mic)"},
        {"pcm-fail", "the gadget PCMs fail to open at the first start of each direction, then come back"},
        {"long-period", "the PC plays three streams into an output with a 100 ms period (the reader's own 1 s wait)"},
};

// The output of "long-period": a 100 ms period and twice that as the track's
// minimum buffer, so the sink comes back from its pause up to 100 ms after a
// stream starts, when the reader has filled its pool and sleeps.
const char *kLongPeriodAudio = "track.period_frames 4800\ntrack.min_frames 9600\n";

std::string fmt(const char *f, double v) {
    char buf[64];
    snprintf(buf, sizeof(buf), f, v);
    return buf;
}

// One run: the root, the daemon and everything seen of it.
// The host itself can stop the daemon, as a scenario's injected stall does:
// on a loaded machine (two cores, a sanitizer build) no thread runs for tens
// of milliseconds now and then. A timer thread of the simulator that wakes
// far too late sees such a stall without looking at the daemon's audio. In
// a virtual machine the hypervisor can also take one CPU away while the
// timer runs on the other: the kernel counts that time as stolen.
class HostStallWatch {
public:
    HostStallWatch() : thread_([this] { watch(); }) {}
    ~HostStallWatch() {
        stop_.store(true);
        thread_.join();
    }
    unsigned stalls() const { return stalls_.load(); }

private:
    // Longer than the slack of the gadget's ring above its queue (a period).
    static constexpr milliseconds kLate{15};
    void watch() {
        bool in_stall = false;
        std::vector<uint64_t> steal = stolen_ticks();
        auto steal_read = Clock::now();
        while (!stop_.load()) {
            const auto before = Clock::now();
            std::this_thread::sleep_for(2ms);
            const auto now = Clock::now();
            bool late = now - before >= 2ms + kLate;
            if (now - steal_read >= kStealWindow) {
                std::vector<uint64_t> next = stolen_ticks();
                for (size_t cpu = 0; cpu < next.size() && cpu < steal.size(); ++cpu) {
                    const uint64_t ms = (next[cpu] - steal[cpu]) * static_cast<uint64_t>(tick_ms_);
                    late = late || ms >= static_cast<uint64_t>(kLate.count());
                }
                steal = std::move(next);
                steal_read = now;
            }
            if (late && !in_stall) stalls_.fetch_add(1);
            in_stall = late;
        }
    }
    // Per CPU, the ticks the hypervisor took (the "steal" column of
    // /proc/stat); empty where the kernel does not count them.
    static std::vector<uint64_t> stolen_ticks() {
        std::vector<uint64_t> out;
        FILE *f = fopen("/proc/stat", "r");
        if (f == nullptr) return out;
        char line[512];
        while (fgets(line, sizeof line, f) != nullptr) {
            if (strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9') continue;
            unsigned long long v[8] = {};
            if (sscanf(line + 3, "%*u %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                       &v[5], &v[6], &v[7]) == 8) {
                out.push_back(v[7]);
            }
        }
        fclose(f);
        return out;
    }
    static constexpr milliseconds kStealWindow{100};
    const long tick_ms_ = 1000 / std::max(1L, sysconf(_SC_CLK_TCK));
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> stalls_{0};
    std::thread thread_;
};

class Run {
public:
    Run(const SimOptions &o, Report *r) : opts_(o), r_(*r), root_(o.keep_root) {}

    void write_file(const std::string &rel, const std::string &text) {
        const std::string path = root_.path() + rel;
        for (size_t pos = root_.path().size() + 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
            mkdir(path.substr(0, pos).c_str(), 0755);
        }
        if (FILE *f = fopen(path.c_str(), "w")) {
            fputs(text.c_str(), f);
            fclose(f);
        }
    }
    void set_property(const std::string &key, const std::string &value) {
        write_file("/data/property/persistent/" + key, value);
    }
    std::string path(const std::string &rel) const { return root_.path() + rel; }
    std::string log() const { return read_text(log_path_); }

    bool start() {
        r_.root = root_.path();
        log_path_ = root_.path() + "/uacbridge.log";
        r_.log_path = log_path_;
        DaemonOptions d;
        d.binary = opts_.binary;
        d.log_path = log_path_;
        d.env.push_back("ORV_LOG_LEVEL=" + opts_.log_level);
        if (!opts_.product_delays) {
            // "long-period" keeps the reader's 1 s wait for a free block: a
            // wake-up missed there costs a second of the stream.
            d.env.push_back(std::string(kShortDelays) + (opts_.scenario == "long-period" ? ",buffer_wait=1000" : ""));
        }
        const char *old_path = getenv("PATH");
        d.env.push_back("PATH=" + opts_.tinymix_dir + ":" + (old_path != nullptr ? old_path : "/usr/bin:/bin"));
        if (!sim_.start(d)) {
            r_.error = "cannot start " + opts_.binary;
            return false;
        }
        r_.uacstart = sim_.wait_driver_message(10s) == "uacstart";
        check("the daemon greets the driver with uacstart", r_.uacstart);
        // Commands are read once the listener has checked the FIFO.
        wait_log("Have confirmed as fifo type", 1, 5s);
        return r_.uacstart;
    }

    bool wait_log(const std::string &needle, size_t n, milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (count_lines(log(), needle) < n) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // One driver event; the driver's socket may be full for a moment.
    void state(int s) {
        for (int tries = 0; tries < 200 && !sim_.send_state(s); ++tries) std::this_thread::sleep_for(1ms);
        r_.events_sent++;
    }
    void pull_records(milliseconds timeout, size_t want_total) {
        const size_t have = r_.records.size();
        std::vector<std::string> got =
                sim_.wait_records(want_total > have ? want_total - have : 0, timeout);
        r_.records.insert(r_.records.end(), got.begin(), got.end());
    }
    // Waits for `want` among the records not yet expected.
    bool expect_record(const std::string &want, milliseconds timeout = 3s) {
        const auto end = Clock::now() + timeout;
        for (;;) {
            while (cursor_ < r_.records.size()) {
                if (r_.records[cursor_++] == want) return true;
            }
            if (Clock::now() >= end) break;
            pull_records(20ms, r_.records.size() + 1);
        }
        check("record " + want + " seen", false);
        return false;
    }
    // Records until none arrived for `quiet`.
    void settle_records(milliseconds quiet, milliseconds limit = 10s) {
        const auto end = Clock::now() + limit;
        size_t n = r_.records.size();
        auto last_change = Clock::now();
        while (Clock::now() < end && Clock::now() - last_change < quiet) {
            pull_records(20ms, r_.records.size() + 1);
            if (r_.records.size() != n) {
                n = r_.records.size();
                last_change = Clock::now();
            }
        }
    }
    bool command(const std::string &text) {
        bool ok = sim_.send_command(text, 3s);
        if (!ok) check("command " + text + " delivered", false);
        return ok;
    }
    void sleep_s(double s) { std::this_thread::sleep_for(milliseconds(static_cast<int64_t>(s * 1000))); }

    // "SYSTEM_DORMANT": uacexit to the driver, then the end with status 0.
    void end_dormant() {
        const milliseconds bound = opts_.product_delays ? 30s : 10s;
        const auto t0 = Clock::now();
        if (command("SYSTEM_DORMANT")) {
            r_.uacexit = sim_.wait_driver_message(bound) == "uacexit";
            r_.exit_status = sim_.wait_exit(bound);
        }
        r_.exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (r_.exit_status < 0) sim_.signal_and_wait(SIGKILL, 3s);
        pull_records(0ms, 0);
        check("SYSTEM_DORMANT: uacexit sent, exit status 0", r_.uacexit && r_.exit_status == 0,
              "status " + std::to_string(r_.exit_status) + " after " + fmt("%.0f ms", r_.exit_ms));
    }

    void check(const std::string &what, bool ok, const std::string &detail = "") {
        r_.checks.push_back({what, ok, detail});
    }

    Harness &sim() { return sim_; }
    const SimOptions &opts() const { return opts_; }
    Report &report() { return r_; }
    unsigned host_stalls() const { return host_stalls_.stalls(); }

private:
    HostStallWatch host_stalls_;
    const SimOptions &opts_;
    Report &r_;
    orvhost::ScopedHostRoot root_;
    Harness sim_;
    std::string log_path_;
    size_t cursor_ = 0;
};

// Adds one output's content to a direction's figures.
void analyse_into(DirectionReport *d, const std::vector<uint8_t> &bytes,
                  const std::vector<playmeasure::OutSegment> &out,
                  const std::vector<playmeasure::PcSegment> &src) {
    const playmeasure::Analysis a = playmeasure::analyse(bytes, out, src);
    d->analysed = true;
    d->frames += a.frames;
    d->moved += a.data;
    d->gaps += a.jumps - a.backwards;
    d->dropped_frames += a.never_heard;
    d->repeats += a.backwards;
    d->repeated_frames += a.backwards_frames;
    d->fill_frames += a.inner_silence;
    d->leading_silence += a.leading_silence;
    d->latency_ms.insert(d->latency_ms.end(), a.latency_ms.begin(), a.latency_ms.end());
    for (const std::string &f : a.faults) {
        if (d->faults.size() < 10) d->faults.push_back(f);
    }
    // Runs of silence between data frames: underruns, fills, OTA, pauses.
    bool seen_data = false, in_silence = false;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const bool zero = bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 0;
        if (zero) {
            in_silence = seen_data;
            continue;
        }
        if (in_silence) d->fills++;
        in_silence = false;
        seen_data = true;
    }
}

void finish_latency(DirectionReport *d) {
    if (d->latency_ms.empty()) return;
    std::vector<double> v = d->latency_ms;
    std::sort(v.begin(), v.end());
    d->latency_min = v.front();
    d->latency_max = v.back();
    d->latency_median = v[v.size() / 2];
    d->latency_p90 = v[v.size() * 9 / 10];
}

bool direct_speaker(const SimOptions &o) { return o.scenario == "direct-speaker"; }
bool direct_mic(const SimOptions &o) { return o.scenario == "direct-mic"; }

// What the speaker played (tracks, or the codec), what the PC recorded.
void analyse_outputs(Run &run) {
    Report &r = run.report();
    const SimOptions &o = run.opts();
    const std::string root = r.root;
    const std::vector<playmeasure::PcSegment> pc_plays = read_capture_timing(root + "/sim/snd/pcmC1D0c.timing");
    DirectionReport &p = r.playback;
    if (direct_speaker(o)) {
        p.title = "playback (PC -> speaker, codec direct)";
        Wav wav;
        const std::string file = root + "/sim/snd/pcmC0D0p.wav";
        if (read_wav(file, &wav)) {
            p.files.push_back(file);
            analyse_into(&p, wav.data, read_playback_timing(file + ".timing"), pc_plays);
        }
    } else {
        p.title = "playback (PC -> speaker, AudioTrack)";
        for (int id : track_ids(root)) {
            const std::string base = root + "/sim/audio/track_" + std::to_string(id);
            Wav wav;
            Sidecar side;
            if (!read_wav(base + ".wav", &wav) || !read_track_sidecar(base + ".txt", &side)) continue;
            p.files.push_back(base + ".wav");
            analyse_into(&p, wav.data, side.segments, pc_plays);
        }
    }
    DirectionReport &c = r.capture;
    std::vector<playmeasure::PcSegment> source;
    if (direct_mic(o)) {
        c.title = "capture (microphones direct -> PC)";
        source = read_capture_timing(root + "/sim/snd/pcmC0D0c.timing");
    } else {
        c.title = "capture (microphones, AudioRecord -> PC)";
        // The counting source's frame n was captured at origin + n / rate; with
        // more than one AudioRecord the origins differ and latency is left out.
        const std::vector<int> ids = record_ids(root);
        if (ids.size() == 1) {
            auto keys = read_keys(root + "/sim/audio/record_" + std::to_string(ids[0]) + ".txt");
            const long long origin = atoll(keys["origin_ns"].c_str());
            const double rate = keys.count("rate") ? atof(keys["rate"].c_str()) : 48000.0;
            if (origin > 0) source.push_back({0, origin, rate});
        }
    }
    Wav wav;
    const std::string file = root + "/sim/snd/pcmC1D0p.wav";
    if (read_wav(file, &wav)) {
        c.files.push_back(file);
        analyse_into(&c, wav.data, read_playback_timing(file + ".timing"), source);
    }
    for (const std::string &rec : r.records) {
        p.starts += rec == "uac_pstart";
        p.stops += rec == "uac_pstop";
        c.starts += rec == "uac_cstart";
        c.stops += rec == "uac_cstop";
    }
    finish_latency(&p);
    finish_latency(&c);
}

// The gadget's ring on the PC's side (4 periods of 480 frames) and the
// capture source's blocks.
constexpr uint64_t kGadgetRingFrames = 1920;
constexpr uint64_t kBlockFrames = 480;

// Bounds every scenario that streams a direction normally must meet.
void check_direction(Run &run, const DirectionReport &d, double stream_s, double max_median_ms) {
    if (!d.used) return;
    const double want = stream_s * 48000.0 * 0.6;
    run.check(d.title + ": data moved", d.moved >= want,
              std::to_string(d.moved) + " frames, want >= " + fmt("%.0f", want));
    // Every frame once and in order, whatever the clocks do. A stall the
    // scenario injects, or one the host made, may make the PC hear up to
    // one ring again.
    const unsigned host = run.host_stalls();
    const uint64_t excused = static_cast<uint64_t>(d.stalls + host) * kGadgetRingFrames;
    run.check(d.title + ": no frame heard twice or out of order", d.repeated_frames <= excused && (excused > 0 || d.repeats == 0),
              std::to_string(d.repeats) + " steps back over " + std::to_string(d.repeated_frames) + " frames, " +
                      std::to_string(d.stalls) + " stalls injected, " + std::to_string(host) +
                      " host stalls seen");
    if (max_median_ms > 0) {
        run.check(d.title + ": median latency", !d.latency_ms.empty() && d.latency_median <= max_median_ms,
                  d.latency_ms.empty() ? "none measured" : fmt("%.1f ms", d.latency_median) + fmt(" <= %.0f", max_median_ms));
    }
}

// Playback loses frames only where the overload rule dropped blocks (each
// logged) or the gadget's ring overran while the host stalled the daemon;
// capture's queue control drops whole blocks silently: at most `per_start`
// times 1024 frames per stream start while the clocks agree.
void check_gaps(Run &run, const DirectionReport &d, unsigned per_start) {
    if (!d.used) return;
    if (&d == &run.report().playback) {
        const uint64_t explained = dropped_blocks(run.log()) * 192 +
                                   read_counters(run.report().root + "/sim/snd/pcmC1D0c.counters")["frames_lost"];
        run.check(d.title + ": every gap explained", d.dropped_frames <= explained,
                  std::to_string(d.dropped_frames) + " frames missing, " + std::to_string(explained) +
                          " dropped by the overload rule or lost at the gadget");
    } else {
        // A host stall starves the writer: the PC hears silence (underrun
        // frames) and the queue control drops what piled up meanwhile; a
        // starved source loses frames at the microphones (overruns).
        const std::string &root = run.report().root;
        uint64_t stalls = read_counters(root + "/sim/snd/pcmC1D0p.counters")["underrun_frames"] +
                          read_counters(root + "/sim/snd/pcmC0D0c.counters")["frames_lost"];
        for (int id : record_ids(root)) {
            stalls += strtoull(read_keys(root + "/sim/audio/record_" + std::to_string(id) + ".txt")["overrun_frames"].c_str(),
                               nullptr, 10);
        }
        // The silence the PC heard inside the stream is such a stall too. A
        // PC slower than the device takes less than it is given: the clock
        // difference goes, in whole blocks.
        const Report &r = run.report();
        const uint64_t drift = static_cast<uint64_t>(std::ceil(48000.0 * std::fabs(r.ppm) / 1e6 * r.seconds / kBlockFrames)) *
                               kBlockFrames;
        const uint64_t bound = 1024ull * per_start * std::max(1u, d.starts) + 2 * (stalls + d.fill_frames) + drift;
        run.check(d.title + ": frames dropped by the queue control", d.dropped_frames <= bound,
                  std::to_string(d.dropped_frames) + " frames, want <= " + std::to_string(bound) + " (" +
                          std::to_string(stalls) + " frames of host stalls, " + std::to_string(drift) +
                          " of clock difference)");
    }
}

void check_records_balanced(Run &run) {
    const Report &r = run.report();
    run.check("every started direction stopped",
              r.playback.starts == r.playback.stops && r.capture.starts >= r.capture.stops &&
                      ((r.capture.stops > 0) == (r.capture.starts > 0)),
              "pstart " + std::to_string(r.playback.starts) + ", pstop " + std::to_string(r.playback.stops) +
                      ", cstart " + std::to_string(r.capture.starts) + ", cstop " + std::to_string(r.capture.stops));
}

void no_error_exit_lines(Run &run) {
    const std::string text = run.log();
    run.check("no fatal error in the log", count_lines(text, "welba_log :USB audio error") == 0);
    // A sanitized daemon reports to its stderr, which is this log.
    const size_t findings = count_lines(text, "WARNING: ThreadSanitizer") + count_lines(text, "ERROR: AddressSanitizer") +
                            count_lines(text, "ERROR: LeakSanitizer") + count_lines(text, "runtime error:");
    run.check("no sanitizer finding in the daemon", findings == 0, std::to_string(findings));
}

// Both directions from idle: 1 starts playback, 3 then capture.
void start_both(Run &run) {
    run.state(1);
    run.expect_record("uac_pstart");
    run.state(3);
    run.expect_record("uac_cstart");
    run.report().playback.used = run.report().capture.used = true;
}
void stop_both(Run &run) {
    run.state(2);
    run.expect_record("uac_pstop");
    run.state(0);
    run.expect_record("uac_cstop");
}

// Latency bounds: the track's 20 ms plus the gadget's periods and the two
// the bridge may add; the PC's recording queue plus the AudioRecord's.
constexpr double kPlayMedianMs = 45;
constexpr double kRecordMedianMs = 80;
// The codec's own ring on the direct speaker path.
constexpr double kDirectSpeakerMedianMs = 90;

// One direction on its own: the state that starts it from idle, its
// records, and what the bridge's path for it may add.
struct OneWay {
    int state;
    const char *start_record, *stop_record;
    DirectionReport Report::*direction;
    double median_ms;
    unsigned per_start;  // see check_gaps
};
const OneWay kPlayback = {1, "uac_pstart", "uac_pstop", &Report::playback, kPlayMedianMs, 0};
const OneWay kCapture = {2, "uac_cstart", "uac_cstop", &Report::capture, kRecordMedianMs, 1};

void start_one(Run &run, const OneWay &w) {
    run.state(w.state);
    run.expect_record(w.start_record);
    (run.report().*w.direction).used = true;
}

// Both directions' outputs against the usual bounds.
void analyse_both(Run &run, double s) {
    analyse_outputs(run);
    check_direction(run, run.report().playback, s, kPlayMedianMs);
    check_direction(run, run.report().capture, s, kRecordMedianMs);
}

// Both directions (or one) for the scenario's length, stopped by events.
void stream_both(Run &run, unsigned capture_per_start) {
    const double s = run.opts().seconds;
    start_both(run);
    run.sleep_s(s);
    stop_both(run);
    run.end_dormant();
    analyse_both(run, s);
    check_gaps(run, run.report().playback, 0);
    check_gaps(run, run.report().capture, capture_per_start);
}

void stream_one(Run &run, const OneWay &w) {
    const double s = run.opts().seconds;
    start_one(run, w);
    run.sleep_s(s);
    run.state(0);
    run.expect_record(w.stop_record);
    run.end_dormant();
    analyse_outputs(run);
    const DirectionReport &d = run.report().*w.direction;
    check_direction(run, d, s, w.median_ms);
    check_gaps(run, d, w.per_start);
}

void scenario_both(Run &run) { stream_both(run, kCapture.per_start); }
void scenario_play(Run &run) { stream_one(run, kPlayback); }
void scenario_record(Run &run) { stream_one(run, kCapture); }

// Waits for the counts to come back down to the baseline (threads end a
// little after their stop is recorded).
void settle_counts(Run &run, size_t threads, size_t fds) {
    Report &r = run.report();
    const auto end = Clock::now() + 5s;
    do {
        r.threads_after = run.sim().thread_count();
        r.fds_after = run.sim().fd_count();
        if (r.threads_after <= threads && r.fds_after <= fds) return;
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < end);
}

void scenario_storm(Run &run) {
    Report &r = run.report();
    // One cycle first: the sinks, sources and timers the daemon keeps exist.
    start_both(run);
    run.sleep_s(0.3);
    stop_both(run);
    run.settle_records(300ms);
    run.sleep_s(0.3);
    r.threads_before = run.sim().thread_count();
    r.fds_before = run.sim().fd_count();
    // The storm: every state in a varied order, mostly too fast for the
    // streams to settle; every 16th step long enough for the PCMs to open.
    uint32_t seed = 0x5eed;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    const int steps = run.opts().storm_cycles * 4;
    static const int kCycle[] = {1, 3, 2, 0};
    for (int i = 0; i < steps; ++i) {
        const int s = (next() % 4 == 0) ? static_cast<int>(next() % 4) : kCycle[i % 4];
        run.state(s);
        if (i % 16 == 15) {
            run.sleep_s(0.03 + (next() % 40) / 1000.0);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(next() % 3000));
        }
        if (i % 64 == 0) run.pull_records(0ms, 0);
    }
    // Two events to stop both (one action each), then the release's grace.
    run.state(0);
    run.state(0);
    run.settle_records(500ms);
    settle_counts(run, r.threads_before, r.fds_before);
    run.check("no thread left behind", r.threads_after <= r.threads_before,
              std::to_string(r.threads_before) + " -> " + std::to_string(r.threads_after));
    run.check("no descriptor left behind", r.fds_after <= r.fds_before,
              std::to_string(r.fds_before) + " -> " + std::to_string(r.fds_after));
    // The records so far end with a stop of each direction.
    std::string last_p, last_c;
    for (const std::string &rec : r.records) {
        if (rec == "uac_pstart" || rec == "uac_pstop") last_p = rec;
        if (rec == "uac_cstart" || rec == "uac_cstop") last_c = rec;
    }
    run.check("the storm ends with both directions stopped", last_p == "uac_pstop" && last_c == "uac_cstop",
              "last " + last_p + ", " + last_c);
    // And the daemon still streams afterwards.
    start_both(run);
    run.sleep_s(std::max(0.5, run.opts().seconds / 3));
    stop_both(run);
    run.end_dormant();
    analyse_outputs(run);
    check_records_balanced(run);
    run.check("playback data after the storm", r.playback.moved > 0);
    run.check("capture data after the storm", r.capture.moved > 0);
}

void scenario_ota(Run &run) {
    const double s = run.opts().seconds;
    Report &r = run.report();
    start_both(run);
    run.sleep_s(s / 3);
    run.command("ota_start");
    run.check("OTA start logged", run.wait_log("OTA START, UAC STOP", 1, 3s));
    const size_t before = r.records.size();
    // Events change nothing during the update; the reader zero-fills.
    run.state(0);
    run.state(0);
    run.state(3);
    run.sleep_s(s / 3);
    run.pull_records(100ms, 0);
    run.check("no records during the update", r.records.size() == before,
              std::to_string(r.records.size() - before) + " seen");
    run.command("ota_abort");
    run.check("OTA abort logged", run.wait_log("OTA ABORT, UAC RESUME", 1, 3s));
    run.sleep_s(s / 3);
    // The latest state (both running) stands: these stop the streams.
    stop_both(run);
    run.end_dormant();
    analyse_outputs(run);
    check_direction(run, r.playback, s * 2 / 3, 0);
    check_direction(run, r.capture, s, kRecordMedianMs);
    const double want = s / 3 * 48000 * 0.5;
    run.check("playback silent during the update", r.playback.fill_frames >= want,
              std::to_string(r.playback.fill_frames) + " frames of silence inside, want >= " + fmt("%.0f", want));
    run.check("capture silent during the update", r.capture.fill_frames >= want,
              std::to_string(r.capture.fill_frames) + " frames of silence inside, want >= " + fmt("%.0f", want));
}

void scenario_dormant(Run &run) {
    const double s = run.opts().seconds;
    start_both(run);
    run.sleep_s(s);
    run.end_dormant();
    analyse_both(run, s);
    const std::string text = run.log();
    run.check("both direction threads ended", count_lines(text, "pc_glass_1: exit!") >= 1 &&
                                                     count_lines(text, "glass_pc_1: normal exit!") >= 1);
}

void scenario_drift(Run &run) {
    stream_both(run, 2);
    const Report &r = run.report();
    // The queues stay bounded whichever clock is faster.
    run.check("playback latency bounded", r.playback.latency_p90 <= 60, fmt("90th percentile %.1f ms", r.playback.latency_p90));
    run.check("capture latency bounded", r.capture.latency_p90 <= 100, fmt("90th percentile %.1f ms", r.capture.latency_p90));
}

// A host that stops the daemon for a while: the PC's side runs on, so the
// gadget's rings run dry or over. After each stall the audio goes on in order;
// the PC may hear at most one ring of old audio again per stall.
void scenario_stall(Run &run) {
    const double s = run.opts().seconds;
    Report &r = run.report();
    start_both(run);
    for (int i = 0; i < 2; ++i) {
        run.sleep_s(s / 3);
        kill(run.sim().pid(), SIGSTOP);
        std::this_thread::sleep_for(100ms);
        kill(run.sim().pid(), SIGCONT);
        r.playback.stalls++;
        r.capture.stalls++;
    }
    run.sleep_s(s / 3);
    stop_both(run);
    run.end_dormant();
    analyse_both(run, s);
    check_gaps(run, r.playback, 0);
    check_gaps(run, r.capture, kCapture.per_start);
}

// Every sink or source thread of a direct path that started also ended (one
// may start and end at once when its direction thread starts before a stream).
void check_workers_ended(Run &run, const std::string &name) {
    const std::string text = run.log();
    const size_t started = count_lines(text, name + ": start, tid");
    const size_t ended = count_lines(text, name + ": normal exit");
    run.check(name + " ended as often as it started", started >= 1 && started == ended,
              std::to_string(started) + " started, " + std::to_string(ended) + " ended");
}

// The direct paths end with "SYSTEM_DORMANT" in the middle of the stream:
// their sinks and sources must leave as the AudioTrack's do.
void stream_direct(Run &run, const OneWay &w, const std::string &worker, double median_ms) {
    const double s = run.opts().seconds;
    start_one(run, w);
    run.sleep_s(s);
    run.end_dormant();
    check_workers_ended(run, worker);
    analyse_outputs(run);
    check_direction(run, run.report().*w.direction, s, median_ms);
}

void scenario_direct_speaker(Run &run) {
    run.check("speaker route set through tinymix",
              read_text(run.path("/sim/tinymix.log")).find("QUAT_MI2S_RX Audio Mixer MultiMedia1") != std::string::npos);
    stream_direct(run, kPlayback, "speaker_data_thread", kDirectSpeakerMedianMs);
    run.check("no AudioTrack on the direct path", track_ids(run.report().root).empty());
    check_gaps(run, run.report().playback, kPlayback.per_start);
}

void scenario_direct_mic(Run &run) {
    stream_direct(run, kCapture, "mic_data_thread", kCapture.median_ms);
    run.check("microphone route set through tinymix",
              read_text(run.path("/sim/tinymix.log")).find("MultiMedia1 Mixer SLIM_0_TX") != std::string::npos);
    run.check("no AudioRecord on the direct path", record_ids(run.report().root).empty());
    check_gaps(run, run.report().capture, kCapture.per_start);
}

void scenario_pcm_fail(Run &run) {
    const double s = run.opts().seconds;
    run.state(1);
    run.expect_record("uac_pstart");
    run.check("the reader gives up on the failing PCM",
              run.wait_log("pc_glass_1: PCM open failed, exit thread", 1, 5s));
    run.state(3);
    run.expect_record("uac_cstart");
    run.check("the writer gives up on the failing PCM", run.wait_log("glass_pc_1: PCM open failed, exit!", 1, 5s));
    stop_both(run);
    // The PCMs are back: the next starts make new direction threads.
    start_both(run);
    run.check("a new reader", run.wait_log("cap_device exited, create!", 1, 3s));
    run.check("a new writer", run.wait_log("play_device exited, create!", 1, 3s));
    run.sleep_s(s);
    stop_both(run);
    run.end_dormant();
    analyse_both(run, s);
}

// Three playback streams into an output with a long period. At each start
// the overload rule may drop all but the newest block, and each stop drains
// what is queued; nothing else the reader took from the gadget may go
// missing, and the reader must not sleep through its 1 s wait for a free
// block meanwhile: the stream would be lost for that second (data moved).
void scenario_long_period(Run &run) {
    const double s = run.opts().seconds;
    const double each = std::max(0.6, s / 3);
    constexpr int kStreams = 3;
    for (int i = 0; i < kStreams; ++i) {
        start_one(run, kPlayback);
        run.sleep_s(each);
        run.state(0);
        run.expect_record("uac_pstop");
        run.sleep_s(0.3);  // the PC's pause: the track plays out what it holds
    }
    run.end_dormant();
    analyse_outputs(run);
    Report &r = run.report();
    check_direction(run, r.playback, kStreams * each, 0);
    // The sink's resume flushes what the track still held (silence, here).
    uint64_t flushed = 0;
    for (int id : track_ids(r.root)) {
        flushed += strtoull(read_keys(r.root + "/sim/audio/track_" + std::to_string(id) + ".txt")["flushed_frames"].c_str(),
                            nullptr, 10);
    }
    std::map<std::string, uint64_t> gadget = read_counters(r.root + "/sim/snd/pcmC1D0c.counters");
    const uint64_t drops = dropped_blocks(run.log());
    const uint64_t read = gadget["frames_transferred"];
    const uint64_t explained = drops * 192 + kStreams * 8 * 192 + flushed;
    run.check("no gap beyond the logged drop", r.playback.moved + explained >= read,
              std::to_string(read) + " frames read from the gadget, " + std::to_string(r.playback.moved) +
                      " played, " + std::to_string(drops) + " blocks dropped by the overload rule (logged), " +
                      std::to_string(kStreams * 8) + " at most drained at the stops, " + std::to_string(flushed) +
                      " flushed from the track at the resumes");
}

const std::map<std::string, std::function<void(Run &)>> &bodies() {
    static const std::map<std::string, std::function<void(Run &)>> m = {
            {"both", scenario_both},
            {"play", scenario_play},
            {"record", scenario_record},
            {"storm", scenario_storm},
            {"ota", scenario_ota},
            {"dormant", scenario_dormant},
            {"drift", scenario_drift},
            {"stall", scenario_stall},
            {"direct-speaker", scenario_direct_speaker},
            {"direct-mic", scenario_direct_mic},
            {"pcm-fail", scenario_pcm_fail},
            {"long-period", scenario_long_period},
    };
    return m;
}

// The daemon's stream counters against the content of each direction's
// output, with the losses and silence made outside the daemon.
void audit_counters(Run &run) {
    Report &r = run.report();
    const std::string log = run.log();
    for (DirectionReport *d : {&r.playback, &r.capture}) {
        if (!d->used || !d->analysed) continue;
        d->audit = audit_run(r.root, log, d == &r.playback ? "playback" : "capture", d->files, d->starts <= 1,
                             direct_speaker(run.opts()));
        std::string why;
        for (const std::string &f : d->audit.failures) why += (why.empty() ? "" : "; ") + f;
        run.check(d->title + ": the daemon's counters agree with the audio", d->audit.failures.empty(), why);
    }
}

void keep_outputs(Run &run) {
    Report &r = run.report();
    const std::string &dir = run.opts().out_dir;
    if (dir.empty()) return;
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0) return;
    for (size_t i = 0; i < r.playback.files.size(); ++i) {
        copy_file(r.playback.files[i], dir + (i == 0 ? "/speaker.wav" : "/speaker_" + std::to_string(i + 1) + ".wav"));
    }
    if (!r.capture.files.empty()) copy_file(r.capture.files[0], dir + "/pc_recorded.wav");
    copy_file(r.log_path, dir + "/uacbridge.log");
    r.log_path = dir + "/uacbridge.log";
}

}  // namespace

const std::vector<ScenarioInfo> &scenario_list() { return kScenarios; }

SimOptions default_options() {
    SimOptions o;
#ifdef UACSIM_UACBRIDGE_BIN
    o.binary = UACSIM_UACBRIDGE_BIN;
#endif
#ifdef UACSIM_TINYMIX_DIR
    o.tinymix_dir = UACSIM_TINYMIX_DIR;
#endif
    return o;
}

bool Report::passed() const {
    if (!error.empty() || checks.empty()) return false;
    for (const Check &c : checks) {
        if (!c.ok) return false;
    }
    return true;
}

const Check *Report::check(const std::string &what) const {
    for (const Check &c : checks) {
        if (c.what == what) return &c;
    }
    return nullptr;
}

Report run_scenario(const SimOptions &opts_in) {
    Report r;
    SimOptions o = opts_in;
    r.scenario = o.scenario;
    auto body = bodies().find(o.scenario);
    if (body == bodies().end()) {
        r.error = "unknown scenario \"" + o.scenario + "\"";
        return r;
    }
    for (const ScenarioInfo &s : kScenarios) {
        if (o.scenario == s.name) r.description = s.summary;
    }
    if (o.scenario == "drift" && !o.ppm_given) o.ppm = 200;
    r.seconds = o.seconds;
    r.ppm = o.ppm;
    {
        Run run(o, &r);
        // The PC plays a counting pattern and records; both at its clock.
        const std::string ppm = "ppm " + fmt("%.3f", o.ppm) + "\n";
        const std::string fail = o.scenario == "pcm-fail" ? "fail_open 3\n" : "";
        run.write_file("/sim/snd/pcmC1D0c.conf", "source count lo hi\n" + ppm + fail);
        // The gadget driver's shortfall count, which the daemon samples for its silence fill.
        run.write_file("/sim/snd/pcmC1D0p.conf", ppm + fail + "shortfall " + kGlitchFile + "\n");
        run.write_file(kGlitchFile, "0\n");
        // The codec's microphones: channel 0 and 1 carry the counter, the
        // others are silent, so the fold to stereo keeps it.
        run.write_file("/sim/snd/pcmC0D0c.conf", "source count lo hi 0 0 0 0\n");
        if (direct_speaker(o)) run.set_property("persist.uac.directly_speaker", "1");
        if (direct_mic(o)) run.set_property("persist.uac.directly_mic", "1");
        if (o.scenario == "long-period") run.write_file("/sim/audio/audio.conf", kLongPeriodAudio);
        if (run.start()) {
            body->second(run);
            if (r.exit_status != 0 || !r.uacexit) {
                // A body that stopped early still ends the daemon.
                if (run.sim().running()) run.end_dormant();
            }
            no_error_exit_lines(run);
            audit_counters(run);
        }
        keep_outputs(run);
        if (!o.keep_root) r.root += " (removed)";
    }
    if (!o.out_dir.empty()) {
        if (FILE *f = fopen((o.out_dir + "/report.txt").c_str(), "w")) {
            fputs(format_report(r).c_str(), f);
            fclose(f);
        }
    }
    return r;
}

namespace {

void format_direction(std::string *s, const DirectionReport &d) {
    char buf[512];
    *s += d.title + (d.used ? "" : " (not streamed)") + "\n";
    if (!d.analysed) {
        *s += "  no output found\n";
    } else {
        snprintf(buf, sizeof(buf),
                 "  frames moved %llu of %llu played; gaps %llu (%llu frames dropped), repeats %llu (%llu frames), "
                 "silence fills %llu (%llu frames), leading silence %llu\n",
                 (unsigned long long)d.moved, (unsigned long long)d.frames, (unsigned long long)d.gaps,
                 (unsigned long long)d.dropped_frames, (unsigned long long)d.repeats,
                 (unsigned long long)d.repeated_frames, (unsigned long long)d.fills,
                 (unsigned long long)d.fill_frames, (unsigned long long)d.leading_silence);
        *s += buf;
        if (d.latency_ms.empty()) {
            *s += "  latency: not measured\n";
        } else {
            snprintf(buf, sizeof(buf), "  latency min %.1f ms, median %.1f ms, max %.1f ms (%zu samples)\n",
                     d.latency_min, d.latency_median, d.latency_max, d.latency_ms.size());
            *s += buf;
        }
        for (size_t i = 0; i < d.faults.size() && i < 3; ++i) *s += "  discontinuity at " + d.faults[i] + "\n";
        for (const std::string &f : d.files) *s += "  output " + f + "\n";
        if (d.audit.done) *s += format_audit(d.audit);
    }
    snprintf(buf, sizeof(buf), "  stream-state records: %u start, %u stop\n", d.starts, d.stops);
    *s += buf;
}

}  // namespace

std::string format_report(const Report &r) {
    std::string s;
    char buf[512];
    snprintf(buf, sizeof(buf), "scenario %s: %s\n  %.1f s, PC clock %+.0f ppm\n", r.scenario.c_str(),
             r.description.c_str(), r.seconds, r.ppm);
    s += buf;
    if (!r.error.empty()) return s + "error: " + r.error + "\nRESULT: FAIL\n";
    format_direction(&s, r.playback);
    format_direction(&s, r.capture);
    std::string recs;
    for (const std::string &rec : r.records) recs += (recs.empty() ? "" : " ") + rec;
    if (recs.size() > 200) recs = recs.substr(0, 200) + " ...";
    snprintf(buf, sizeof(buf), "records (%zu): ", r.records.size());
    s += buf + recs + "\n";
    snprintf(buf, sizeof(buf), "daemon: uacstart %s, uacexit %s, exit status %d after %.0f ms\n",
             r.uacstart ? "yes" : "no", r.uacexit ? "yes" : "no", r.exit_status, r.exit_ms);
    s += buf;
    if (r.threads_before != 0) {
        snprintf(buf, sizeof(buf), "storm: %u events; threads %zu -> %zu, descriptors %zu -> %zu\n",
                 r.events_sent, r.threads_before, r.threads_after, r.fds_before, r.fds_after);
        s += buf;
    }
    s += "log: " + r.log_path + "\nchecks:\n";
    for (const Check &c : r.checks) {
        s += std::string(c.ok ? "  ok    " : "  FAIL  ") + c.what + (c.detail.empty() ? "" : ": " + c.detail) + "\n";
    }
    s += r.passed() ? "RESULT: PASS\n" : "RESULT: FAIL\n";
    return s;
}

}  // namespace uacsim
