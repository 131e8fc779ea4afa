// One run of a scenario: the processes, the surroundings, the read-back and
// the checks.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <orv_stream_fifo.h>
#include <orvhost/hostroot.h>
#include <orvhost/netlink.h>
#include <orvhost/scoped_root.h>

#include "devicesim.h"
#include "harness.h"
#include "scenarios.h"

// Passed to posix_spawn, so the host process inherits this environment, including ORV_LOG_LEVEL
// set in run().
extern char **environ;

namespace devicesim {

namespace {

using namespace std::chrono_literals;

// Short idle waits so the daemon stops soon after "SYSTEM_DORMANT"; the
// streaming paths keep the product's timing.
const char kDelays[] = "UACBRIDGE_DELAYS=idle_wait=200,buffer_wait=100,release_idle=200,pcm_open_retry=100";
// The sampler asks for a dump every 100 ms, on top of up to 200 ms for each command.
constexpr int kLevelPeriodMs = 100;
// Netlink ports for the HDMI bridge messages and the DSP control messages.
constexpr uint32_t kHdmiPort = 150, kDspPort = 200;

// Paired with mono_ns() in run() to map wall-clock log times onto CLOCK_MONOTONIC.
int64_t real_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Progress goes to stderr, and only when verbose.
void say(const Options &o, const std::string &text) {
    if (o.verbose) fprintf(stderr, "devicesim: %s\n", text.c_str());
}

// True only when mkdir -p exits with 0.
bool mkdirs(const std::string &dir) {
    std::string cmd = "mkdir -p '" + dir + "'";
    return ::system(cmd.c_str()) == 0;
}

// True only when every byte was written and fclose succeeded.
bool write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

// A missing or empty source counts as a failure and writes nothing.
bool copy_file(const std::string &from, const std::string &to) {
    std::string data = read_text(from);
    return !data.empty() && write_file(to, data);
}

// The host-process stand-in, fed commands on its standard input.
struct HostProc {
    // -1 when not running or already waited for.
    pid_t pid = -1;
    // Write end of the child's standard-input pipe; -1 once closed.
    int in_fd = -1;
    // Exit status, 128 + signal number, or -1 after a kill at the time limit.
    int status = -1;

    // Standard input comes from a pipe, and stdout and stderr go to truncated files.
    bool start(const std::string &bin, const std::string &root, const std::string &out,
               const std::string &log) {
        int fds[2];
        // Both ends are close-on-exec. The copy dup2'd onto standard input does not carry the
        // flag, so the child keeps only that.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {bin, "--fast", "--root", root};
        std::vector<char *> argv;
        // posix_spawn needs char pointers; they point into args, which outlives the call.
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops the read end so that closing in_fd gives the child end of input.
        close(fds[0]);
        if (rc != 0) {
            close(fds[1]);
            pid = -1;
            return false;
        }
        in_fd = fds[1];
        return true;
    }
    // One line per write. Returns false once the input is closed or a write comes up short; with
    // SIGPIPE ignored, a dead child gives an error here instead of ending devicesim.
    bool command(const std::string &line) {
        std::string text = line + "\n";
        return in_fd >= 0 && write(in_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Ends its input (it quits at the end of it) and waits.
    int finish(std::chrono::milliseconds limit) {
        if (in_fd >= 0) close(in_fd);
        in_fd = -1;
        const auto end = std::chrono::steady_clock::now() + limit;
        // Polls every 10 ms. Past the limit it sends SIGKILL, reaps the child and leaves status at
        // -1.
        while (pid > 0) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                // Exit 3 gives 3; death by signal 9 gives 137.
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                pid = -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                status = -1;
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return status;
    }
    // A second finish() only returns the stored status, because pid and in_fd are already -1.
    ~HostProc() { finish(2s); }
};

// The search resumes one character past each match, so overlapping matches count: "aa" in "aaa"
// gives 2.
size_t count_in(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// Tests done() before any sleep, then every 20 ms; returns false once the limit has passed.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A non-blocking write-only open of a FIFO fails while no reader has it open, which lets the
// start-up probe tell when the library's reader is there.
int open_fifo_writer() {
    return open(orvhost::host_path(ORV_STREAM_FIFO_PATH).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// Another process of the device: one whole record per write, as the reader needs.
bool write_record(const std::string &text) {
    // Opens a fresh descriptor per record; the text is cut or zero-padded to
    // ORV_STREAM_RECORD_SIZE.
    int fd = open_fifo_writer();
    if (fd < 0) return false;
    char rec[ORV_STREAM_RECORD_SIZE] = {};
    memcpy(rec, text.data(), std::min(text.size(), sizeof(rec)));
    bool ok = write(fd, rec, sizeof(rec)) == static_cast<ssize_t>(sizeof(rec));
    close(fd);
    return ok;
}

// Sends the netlink header followed by the text and a terminating zero, with the text cut to 15
// characters. nlmsg_len counts header + text + 1, so "abc" gives NLMSG_HDRLEN + 4.
bool send_hdmi(int fd, const std::string &text) {
    uint8_t msg[NLMSG_HDRLEN + 16] = {};
    auto *hdr = reinterpret_cast<nlmsghdr *>(msg);
    size_t n = std::min(text.size(), sizeof(msg) - NLMSG_HDRLEN - 1);
    hdr->nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + n + 1);
    memcpy(msg + NLMSG_HDRLEN, text.data(), n);
    return orvhost::netlink::send_to(fd, orvhost::netlink::kProtoHdmiBridge, kHdmiPort, msg,
                                     NLMSG_HDRLEN + n + 1) > 0;
}

// The DSP control driver's 40-byte message: header, device, type, value, size.
std::string dsp_driver_exchange(int fd, const std::string &device, int type, int value) {
    uint8_t msg[40] = {};
    auto *hdr = reinterpret_cast<nlmsghdr *>(msg);
    hdr->nlmsg_len = 24;
    // The device name takes at most 15 of bytes 16..31, so byte 31 stays zero. The type goes at
    // 32, the value as int16 at 34 and the size at 36.
    memcpy(msg + 16, device.data(), std::min<size_t>(device.size(), 15));
    msg[32] = static_cast<uint8_t>(type);
    int16_t v = static_cast<int16_t>(value);
    memcpy(msg + 34, &v, 2);
    uint32_t size = 24;
    memcpy(msg + 36, &size, 4);
    if (orvhost::netlink::send_to(fd, orvhost::netlink::kProtoDspControl, kDspPort, msg, sizeof(msg)) <= 0) {
        return "";
    }
    uint8_t echo[64] = {};
    ssize_t n = orvhost::netlink::recv_from(fd, echo, sizeof(echo), nullptr, 5000);
    // A reply shorter than 40 bytes, or none, returns "".
    if (n < 40) return "";
    int16_t ev;
    memcpy(&ev, echo + 34, 2);
    char text[96];
    // The echo is decoded at the same offsets as the message sent; the caller compares the result
    // with "DEVICE type 1 value V".
    snprintf(text, sizeof(text), "%.15s type %d value %d", reinterpret_cast<const char *>(echo + 16), echo[32],
             ev);
    return text;
}

// Returns the text after the first `a` up to the next `b`, or "" if either is missing:
// between("x(\"ab\")", "(\"", "\")") gives "ab".
std::string between(const std::string &s, const std::string &a, const std::string &b) {
    size_t p = s.find(a);
    if (p == std::string::npos) return "";
    p += a.size();
    size_t q = s.find(b, p);
    return q == std::string::npos ? "" : s.substr(p, q - p);
}

struct LibraryLogs {
    std::vector<Event> records, commands, framework, led;
};

// Sorts library log lines into DSP commands (qelvo_in_biz_command arguments), framework records
// (from "T:FRWK" on), LED announcements (framework records with "E:128 ", the part between [" and
// "]) and stream-state records (the message after the 18-character "orvfifo recv mesg " prefix).
void read_library_log(const std::string &path, int64_t offset, LibraryLogs *out) {
    for (const LogLine &l : read_log(path, offset)) {
        if (l.tag == "qelvo") {
            std::string c = between(l.msg, "qelvo_in_biz_command(\"", "\")");
            if (!c.empty()) out->commands.push_back({l.t_ns, c});
        } else if (l.tag == "vorthclient" && l.msg.find("T:FRWK") != std::string::npos) {
            std::string body = l.msg.substr(l.msg.find("T:FRWK"));
            out->framework.push_back({l.t_ns, body});
            if (body.find("E:128 ") != std::string::npos) out->led.push_back({l.t_ns, between(body, "[\"", "\"]")});
        } else if (l.msg.rfind("orvfifo recv mesg ", 0) == 0) {
            out->records.push_back({l.t_ns, l.msg.substr(18)});
        }
    }
}

// Walks the daemon's dumps: a DUMP header starts a sample, the PLAYBACK or CAPTURE header picks
// the field that the next "Buffer List" line sets, and END OF DUMP stores it.
void read_daemon_log(const std::string &path, int64_t offset, Run *run) {
    LevelSample cur;
    int section = 0;  // 1 playback, 2 capture
    for (const LogLine &l : read_log(path, offset)) {
        const std::string &m = l.msg;
        if (m.find("-----UAC DEVICE PARAMS DUMP-----") != std::string::npos) {
            cur = LevelSample{};
            cur.t_ns = l.t_ns;
            section = 0;
        } else if (m.find("----------UAC PLAYBACK") != std::string::npos) {
            section = 1;
        } else if (m.find("----------UAC CAPTURE") != std::string::npos) {
            section = 2;
        } else if (m.rfind("Buffer List: avail ", 0) == 0) {
            int avail = atoi(m.c_str() + 19);
            (section == 1 ? cur.playback_avail : cur.capture_avail) = avail;
        } else if (m.find("----------END OF DUMP") != std::string::npos) {
            // t_ns is nonzero only when a dump header came since the last END.
            if (cur.t_ns != 0) run->levels.push_back(cur);
            cur = LevelSample{};
        } else if (m.find("there are too many data ") != std::string::npos) {
            // 14 is the length of "too many data ". The number after it, minus one, is taken as
            // dropped, so 5 gives 4 and 0 or 1 gives 0.
            unsigned long queued = strtoul(m.c_str() + m.find("too many data ") + 14, nullptr, 10);
            run->drops.push_back({l.t_ns, "dropped " + std::to_string(queued > 1 ? queued - 1 : 0) + " block(s)"});
            run->playback.logged_drops += queued > 1 ? queued - 1 : 0;
        } else if (m.find("Buffer insufficient, fill up") != std::string::npos) {
            run->fills.push_back({l.t_ns, m.substr(m.find("fill up"))});
            run->capture.logged_fills++;
        }
    }
}

// PC -> device: what the device's AudioTrack(s) played, against when the PC
// produced each counter value.
void read_playback(const std::string &root, const std::string &out_dir, DirectionStats *st) {
    // Every 16-bit stereo track WAV adds to the same stats; other formats are skipped. source
    // lists the copied names.
    const std::vector<playmeasure::PcSegment> pc = uacsim::read_capture_timing(root + "/sim/snd/pcmC1D0c.timing");
    for (int id : uacsim::track_ids(root)) {
        const std::string base = root + "/sim/audio/track_" + std::to_string(id);
        Wav16 wav;
        if (!read_wav(base + ".wav", &wav) || wav.bits != 16 || wav.channels != 2) continue;
        uacsim::Sidecar sidecar;
        uacsim::read_track_sidecar(base + ".txt", &sidecar);
        // What was played runs at the WAV's rate, whatever the sidecar says.
        for (playmeasure::OutSegment &s : sidecar.segments) s.rate_hz = wav.rate;
        analyse_counting(wav.data, sidecar.segments, pc, st);
        st->recorded = true;
        const std::string name = "playback_track_" + std::to_string(id) + ".wav";
        copy_file(base + ".wav", out_dir + "/" + name);
        st->source += (st->source.empty() ? "" : ", ") + name;
    }
    finish_latency(st);
}

// Device -> PC: what the PC recorded from the gadget, against when the
// microphones captured each counter value.
void read_capture(const std::string &root, const std::string &out_dir, DirectionStats *st) {
    // Microphone timing comes from the first record_N.txt with a positive origin and rate.
    std::vector<playmeasure::PcSegment> mic;
    for (int id : uacsim::record_ids(root)) {
        auto kv = uacsim::read_keys(root + "/sim/audio/record_" + std::to_string(id) + ".txt");
        long long origin = atoll(kv["origin_ns"].c_str());
        double rate = atof(kv["rate"].c_str());
        if (origin > 0 && rate > 0) {
            mic.push_back({0, origin, rate});
            break;  // one input clock: the first start's
        }
    }
    const std::string wav_path = root + "/sim/snd/pcmC1D0p.wav";
    Wav16 wav;
    if (read_wav(wav_path, &wav) && wav.bits == 16 && wav.channels == 2) {
        analyse_counting(wav.data, uacsim::read_playback_timing(wav_path + ".timing"), mic, st);
        st->recorded = true;
        st->source = "capture_pc_recording.wav";
        copy_file(wav_path, out_dir + "/" + st->source);
    }
    finish_latency(st);
}

// Reads files whose names start with the 21-character "persist.vendor.audio." prefix; each value
// is the file's text as read. A missing directory gives an empty map.
std::map<std::string, std::string> stored_properties(const std::string &root) {
    std::map<std::string, std::string> out;
    const std::string dir = root + "/data/property/persistent";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (strncmp(e->d_name, "persist.vendor.audio.", 21) == 0) out[e->d_name] = read_text(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return out;
}

void add(Run *run, const std::string &what, bool ok, const std::string &detail = "") {
    run->checks.push_back({what, ok, detail});
}

// "(none)" for an empty list, so check details never show a blank.
std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v) s += (s.empty() ? "" : ", ") + x;
    return s.empty() ? "(none)" : s;
}

std::vector<std::string> texts(const std::vector<Event> &v) {
    std::vector<std::string> out;
    for (const Event &e : v) out.push_back(e.text);
    return out;
}

// An unused direction gets one check: no data frames at all. A used one gets five.
void check_direction(Run *run, const char *name, const DirectionStats &st, bool used, double stream_s,
                     double max_lost_percent) {
    const std::string n = name;
    if (!used) {
        add(run, n + ": no audio moved while the PC did not stream it", st.data == 0,
            std::to_string(st.data) + " data frames");
        return;
    }
    add(run, n + ": recording found and read", st.recorded, st.source);
    // 10 s of streaming expects 480000 frames, so at least 240000 must carry data.
    const double expect = stream_s * 48000.0;
    add(run, n + ": audio moved for at least half the stream's time", static_cast<double>(st.data) >= expect / 2,
        std::to_string(st.data) + " of about " + std::to_string(static_cast<uint64_t>(expect)) + " frames");
    add(run, n + ": no repeated or reordered frames", st.repeats == 0, std::to_string(st.repeats) + " repeats");
    char lost[64];
    snprintf(lost, sizeof(lost), ": frames lost at most %g%%", max_lost_percent);
    // Checks lost / (data + lost) against the percentage without dividing, so 0 of 0 passes. With
    // 5 %, 1000 data and 50 lost: 5000 <= 5250 passes.
    add(run, n + lost,
        static_cast<double>(st.lost) * 100.0 <= max_lost_percent * static_cast<double>(st.data + st.lost),
        std::to_string(st.lost) + " lost in " + std::to_string(st.gaps) + " gap(s)");
    char lat[96];
    snprintf(lat, sizeof(lat), "median %.1f ms over %zu points", st.lat_median, st.latency.size());
    add(run, n + ": latency measured, median between 0 and 500 ms",
        !st.latency.empty() && st.lat_median > 0 && st.lat_median < 500, lat);
}

// The daemon's own stream counters against what the recordings show, each
// direction; what the stand-ins lost or filled outside the daemon apart.
void audit_counters(Run *r, const std::string &log) {
    struct Side {
        DirectionStats *st;
        const char *direction, *check, *start;
        std::vector<std::string> wavs;
    } sides[] = {
            {&r->playback, "playback", "PC -> device (playback)", "uac_pstart", {}},
            {&r->capture, "capture", "device -> PC (capture)", "uac_cstart", {r->root + "/sim/snd/pcmC1D0p.wav"}},
    };
    for (int id : uacsim::track_ids(r->root)) {
        sides[0].wavs.push_back(r->root + "/sim/audio/track_" + std::to_string(id) + ".wav");
    }
    for (Side &s : sides) {
        if (!s.st->used || !s.st->recorded) continue;
        size_t starts = 0;
        for (const Event &e : r->records) starts += e.text == s.start;
        s.st->audit = uacsim::audit_run(r->root, log, s.direction, s.wavs, starts <= 1, false);
        std::string why;
        for (const std::string &f : s.st->audit.failures) why += (why.empty() ? "" : "; ") + f;
        add(r, std::string(s.check) + ": the daemon's counters agree with the recording", s.st->audit.failures.empty(),
            why);
    }
}

}  // namespace

// With no checks the run does not pass.
bool Run::ok() const {
    if (checks.empty()) return false;
    for (const Check &c : checks) {
        if (!c.ok) return false;
    }
    return true;
}

bool run(const Options &opts, Run *out, std::string *error) {
    const Scenario *sc = find_scenario_def(opts.scenario);
    if (sc == nullptr) {
        *error = "no scenario named \"" + opts.scenario + "\"";
        return false;
    }
    // Writes to a dead child's pipe or a FIFO without a reader then fail with an error instead of
    // ending devicesim.
    signal(SIGPIPE, SIG_IGN);
    Run &r = *out;
    r = Run{};
    r.scenario = sc->info.name;
    r.seconds = opts.seconds > 0 ? opts.seconds : sc->info.default_seconds;

    orvhost::ScopedHostRoot root(opts.keep_root);
    r.root = root.path();
    // With no out_dir, the output goes inside the host root.
    r.out_dir = opts.out_dir.empty() ? r.root + "/out" : opts.out_dir;
    if (r.root.empty() || !mkdirs(r.out_dir) || !mkdirs(r.root + "/sim/snd")) {
        *error = "cannot make the host root or " + r.out_dir;
        return false;
    }
    // CLOCK_MONOTONIC minus CLOCK_REALTIME, taken once and used by every read_log call.
    const int64_t offset = mono_ns() - real_ns();
    // The PC plays the counting pattern; the microphones' stand-in counts by default.
    write_file(r.root + "/sim/snd/pcmC1D0c.conf", "source count\n");
    // The gadget driver's shortfall count, which the daemon samples for its silence fill.
    const std::string glitch = "/sys/devices/platform/soc/7000000.ssusb/7000000.dwc3/gadget/sound/card1/data_insufficient";
    write_file(r.root + "/sim/snd/pcmC1D0p.conf", "shortfall " + glitch + "\n");
    // Makes the parent directories of the shortfall file under the root before writing its initial
    // 0.
    mkdirs(r.root + glitch.substr(0, glitch.rfind('/')));
    write_file(r.root + glitch, "0\n");
    // The host process gets this through environ; uacbridge gets it through dopts.env.
    setenv("ORV_LOG_LEVEL", "I", 1);

    const std::string lib_log = r.root + "/hostproc.log", lib_out = r.root + "/hostproc.out";
    const std::string daemon_log = r.root + "/uacbridge.log";
    HostProc lib;
    say(opts, "host root " + r.root + "; starting the library in the host process");
    if (!lib.start(opts.hostproc, r.root, lib_out, lib_log)) {
        *error = "cannot start " + opts.hostproc;
        return false;
    }
    // The library's reader makes the FIFO; uacbridge only writes to it.
    int probe = -1;
    // The lambda keeps the descriptor in probe, which stays open until uacbridge has greeted the
    // driver or failed to start.
    wait_until(30s, [&] { return (probe = open_fifo_writer()) >= 0; });
    if (probe < 0) {
        *error = "the library never opened the stream-state FIFO (see " + lib_log + ")";
        return false;
    }
    uacsim::Harness sim;
    uacsim::DaemonOptions dopts;
    dopts.binary = opts.uacbridge;
    dopts.env = {kDelays, "ORV_LOG_LEVEL=I"};
    dopts.log_path = daemon_log;
    // The library's reader already made the FIFO.
    dopts.create_stream_fifo = false;
    say(opts, "starting uacbridge");
    if (!sim.start(dopts)) {
        close(probe);
        *error = "cannot start " + opts.uacbridge;
        return false;
    }
    // Holds only when the first driver message within 10 s is "uacstart".
    const bool started = sim.wait_driver_message(10s) == "uacstart";
    close(probe);
    add(&r, "uacbridge started and greeted the gadget driver (uacstart)", started);

    // If an endpoint fails to open (< 0), HDMI steps show as failed to deliver and DSP driver
    // steps record an empty echo.
    const int hdmi_fd = orvhost::netlink::open_endpoint(orvhost::netlink::kProtoHdmiBridge, 0);
    const int dsp_fd = orvhost::netlink::open_endpoint(orvhost::netlink::kProtoDspControl, 0);

    // The queue levels: the daemon's own dump, asked for on its command FIFO.
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling.load()) {
            sim.send_command("debug_show", 200ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(kLevelPeriodMs));
        }
    });

    say(opts, "scenario " + r.scenario + " for " + std::to_string(r.seconds) + " s");
    r.t0_ns = mono_ns();
    const int64_t len_ns = static_cast<int64_t>(r.seconds * 1e9);
    // Index 0 is playback (state bit 0) and index 1 is capture (bit 1); stream_s totals the
    // seconds each was on.
    double stream_start[2] = {-1, -1}, stream_s[2] = {0, 0};
    int state = 0;
    for (const Step &s : sc->steps) {
        // s.at is a fraction of the run length: 0.25 of 20 s is due 5 s after t0. A late step runs
        // at once.
        const int64_t due = r.t0_ns + static_cast<int64_t>(s.at * static_cast<double>(len_ns));
        const int64_t wait = due - mono_ns();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        const int64_t now = mono_ns();
        std::string note = s.label;
        bool ok = true;
        switch (s.kind) {
            case StepKind::kPcState:
                for (int bit = 0; bit < 2; ++bit) {
                    // From state 1 to arg 3, capture starts now; from 3 to 0, both spans are
                    // added.
                    const bool was = state & (1 << bit), is = s.arg & (1 << bit);
                    if (!was && is) stream_start[bit] = static_cast<double>(now) / 1e9;
                    if (was && !is) stream_s[bit] += static_cast<double>(now) / 1e9 - stream_start[bit];
                }
                state = s.arg;
                ok = sim.send_state(s.arg);
                break;
            case StepKind::kFifoRecord:
                ok = write_record(s.text);
                break;
            case StepKind::kHdmi:
                ok = hdmi_fd >= 0 && send_hdmi(hdmi_fd, s.text);
                break;
            case StepKind::kDspDriver: {
                // The echo becomes its own check; the step stays delivered whatever comes back.
                std::string echo = dsp_fd >= 0 ? dsp_driver_exchange(dsp_fd, s.text, 1, s.arg) : "";
                r.driver_echoes.push_back({mono_ns(), echo});
                add(&r, std::string("DSP driver got its control echoed (") + s.text + " mute " +
                                std::to_string(s.arg) + ")",
                    echo == std::string(s.text) + " type 1 value " + std::to_string(s.arg),
                    echo.empty() ? "no echo" : echo);
                break;
            }
            case StepKind::kHostParam:
                ok = lib.command("deliver UACD SYSC " + std::to_string(s.arg) + " 1 5 " + s.text);
                break;
        }
        // A failed delivery is noted only in the action text, not as a check.
        if (!ok) note += " (FAILED to deliver)";
        r.actions.push_back({now, note});
        say(opts, note);
    }
    // Streams still on after the last step count up to now.
    for (int bit = 0; bit < 2; ++bit) {
        if (state & (1 << bit)) stream_s[bit] += static_cast<double>(mono_ns()) / 1e9 - stream_start[bit];
    }
    say(opts, "camera side: head and frame positions through binder");
    camera_send(&r);
    // Asks the host process to print what it received; camera_readback parses that from lib_out
    // once the process has ended.
    lib.command("positions");
    const int64_t end_due = r.t0_ns + len_ns;
    // If the steps and camera calls ended early, sleeps until the scenario's full length.
    if (end_due > mono_ns()) std::this_thread::sleep_for(std::chrono::nanoseconds(end_due - mono_ns()));
    r.t_end_ns = mono_ns();

    // Let the last records and LED changes arrive (a capture stop comes after the release grace).
    wait_until(10s, [&] {
        const std::string log = read_text(lib_log);
        return count_in(log, "orvfifo recv mesg uac_") >= sc->records.size() &&
               count_in(log, "E:128 ") >= sc->led.size();
    });
    sampling = false;
    sampler.join();

    say(opts, "uacbridge: SYSTEM_DORMANT");
    sim.send_command("SYSTEM_DORMANT", 3s);
    // The next driver message must be "uacexit".
    const bool exited = sim.wait_driver_message(15s) == "uacexit";
    r.uacbridge_status = sim.wait_exit(15s);
    add(&r, "uacbridge ended in order on SYSTEM_DORMANT (uacexit, status 0)", exited && r.uacbridge_status == 0,
        "status " + std::to_string(r.uacbridge_status));

    // Closing its input makes it quit, so hostproc.out is complete before camera_readback reads
    // it.
    int lib_status = lib.finish(10s);
    add(&r, "host process ended cleanly", lib_status == 0, "status " + std::to_string(lib_status));
    camera_readback(lib_out, &r);

    // A second host process with its own log and output: it waits for the parameters line (up to
    // 30000), checks the global's value, then quits. The check needs exit status 0, every command
    // written, and restart_command among the commands it sent.
    if (!sc->restart_global.empty()) {
        say(opts, "restarting the library");
        HostProc again;
        const std::string log2 = r.root + "/hostproc-restart.log", out2 = r.root + "/hostproc-restart.out";
        bool ok = again.start(opts.hostproc, r.root, out2, log2);
        ok = ok && again.command("wait welbadsp parameters loaded. 30000") &&
             again.command("expect " + sc->restart_global + " " + sc->restart_value) && again.command("quit");
        // finish() comes first, so it runs even when an earlier command failed.
        ok = again.finish(40s) == 0 && ok;
        LibraryLogs l2;
        read_library_log(log2, offset, &l2);
        r.restart_commands = texts(l2.commands);
        const bool sent = std::find(r.restart_commands.begin(), r.restart_commands.end(), sc->restart_command) !=
                          r.restart_commands.end();
        add(&r, "after a restart the library still has " + sc->restart_global + " = " + sc->restart_value +
                        " and tells the DSP \"" + sc->restart_command + "\"",
            ok && sent, ok ? "" : "see " + out2);
        copy_file(log2, r.out_dir + "/hostproc-restart.log");
    }
    if (hdmi_fd >= 0) close(hdmi_fd);
    if (dsp_fd >= 0) close(dsp_fd);

    // Read back.
    LibraryLogs l;
    // Logs are read only after both processes have ended.
    read_library_log(lib_log, offset, &l);
    r.records = l.records;
    r.dsp_commands = l.commands;
    r.framework = l.framework;
    r.led = l.led;
    read_daemon_log(daemon_log, offset, &r);
    r.playback.used = sc->playback;
    r.capture.used = sc->capture;
    read_playback(r.root, r.out_dir, &r.playback);
    read_capture(r.root, r.out_dir, &r.capture);
    r.properties = stored_properties(r.root);
    copy_file(daemon_log, r.out_dir + "/uacbridge.log");
    copy_file(lib_log, r.out_dir + "/hostproc.log");
    copy_file(lib_out, r.out_dir + "/hostproc.out");

    // Checks.
    std::vector<std::string> uac_records;
    for (const Event &e : r.records) {
        // Only "uac_" records are compared; records sent by scenario steps are left out.
        if (e.text.rfind("uac_", 0) == 0) uac_records.push_back(e.text);
    }
    add(&r, "stream-state records reached the library in order", uac_records == sc->records,
        "got " + join(uac_records) + "; want " + join(sc->records));
    {
        // Expected commands must appear in order, and others may come between them: want [A, C],
        // got [A, B, C] passes. The detail names the first one missing.
        size_t at = 0;
        std::vector<std::string> got = texts(r.dsp_commands);
        for (const std::string &c : got) {
            if (at < sc->commands.size() && c == sc->commands[at]) ++at;
        }
        add(&r, "the DSP library was told, in order: " + join(sc->commands), at == sc->commands.size(),
            at == sc->commands.size() ? "" : "missing from \"" + sc->commands[at] + "\" on");
    }
    add(&r, "LED announcements", texts(r.led) == sc->led,
        "got " + join(texts(r.led)) + "; want " + join(sc->led));
    for (const auto &p : sc->props) {
        auto it = r.properties.find(p.first);
        const std::string got = it == r.properties.end() ? "(unset)" : it->second;
        add(&r, "stored " + p.first + " = " + p.second, got == p.second, "is " + got);
    }
    const std::string lib_text = read_text(lib_log);
    // Any "Refuse" anywhere in the library log fails this check.
    add(&r, "the library refused no stream start or stop", lib_text.find("Refuse") == std::string::npos);
    check_direction(&r, "PC -> device (playback)", r.playback, sc->playback, stream_s[0], opts.max_lost_percent);
    check_direction(&r, "device -> PC (capture)", r.capture, sc->capture, stream_s[1], opts.max_lost_percent);
    audit_counters(&r, read_text(daemon_log));

    r.report_path = r.out_dir + "/report.txt";
    r.svg_path = r.out_dir + "/devicesim.svg";
    write_file(r.svg_path, svg_text(r));
    // PNG only where a converter is already installed.
    for (const char *conv : {"rsvg-convert", "inkscape", "convert"}) {
        std::string probe_cmd = std::string("command -v ") + conv + " >/dev/null 2>&1";
        if (::system(probe_cmd.c_str()) != 0) continue;
        const std::string png = r.out_dir + "/devicesim.png";
        std::string cmd = std::string(conv) == "rsvg-convert"
                                  ? "rsvg-convert -o '" + png + "' '" + r.svg_path + "'"
                          : std::string(conv) == "inkscape"
                                  ? "inkscape '" + r.svg_path + "' --export-filename='" + png + "' >/dev/null 2>&1"
                                  : "convert '" + r.svg_path + "' '" + png + "' >/dev/null 2>&1";
        if (::system(cmd.c_str()) == 0) r.png_path = png;
        break;
    }
    // Written last, so the report holds every check and the PNG path.
    write_file(r.report_path, report_text(r));
    return true;
}

}  // namespace devicesim
