// The terminal report: one screen, numbers first, the checks last.
#include <stdarg.h>
#include <stdio.h>

#include "devicesim.h"

namespace devicesim {

namespace {

// The format attribute lets the compiler check the arguments against the format string.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte buffer; vsnprintf truncates longer output.
std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof(buf), f, ap);
    va_end(ap);
    return buf;
}

// Seconds since the scenario start: t = t0 + 1.5e9 gives "  1.50 s".
std::string at(const Run &r, int64_t t) { return fmt("%6.2f s", static_cast<double>(t - r.t0_ns) / 1e9); }

// Without a recording, a direction gets one line saying whether it was not streamed or its
// recording was missing.
std::string direction(const char *name, const DirectionStats &s) {
    std::string o = fmt("  %s\n", name);
    if (!s.recorded) return o + (s.used ? "    no recording found\n" : "    not streamed\n");
    // Audio is counted at 48000 frames per second, so 96000 data frames read as 2.00 s.
    o += fmt("    frames moved   %llu (%.2f s of audio; %llu frames in the recording, %llu of leading silence)\n",
             static_cast<unsigned long long>(s.data), static_cast<double>(s.data) / 48000.0,
             static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.lead_frames));
    o += fmt("    gaps           %llu (%llu frames lost)\n", static_cast<unsigned long long>(s.gaps),
             static_cast<unsigned long long>(s.lost));
    o += fmt("    repeats        %llu\n", static_cast<unsigned long long>(s.repeats));
    o += fmt("    drops          %llu block(s) dropped by the daemon's queue control (logged)\n",
             static_cast<unsigned long long>(s.logged_drops));
    o += fmt("    silence fills  %llu frames of silence inside the stream; %llu fill(s) logged\n",
             static_cast<unsigned long long>(s.fill_frames), static_cast<unsigned long long>(s.logged_fills));
    if (s.latency.empty()) {
        o += "    latency        not measured\n";
    } else {
        o += fmt("    latency        min %.1f ms, median %.1f ms, max %.1f ms (%zu points)\n", s.lat_min,
                 s.lat_median, s.lat_max, s.latency.size());
    }
    o += "    from           " + s.source + "\n";
    // The audit is printed only when audit_counters ran it.
    if (s.audit.done) o += uacsim::format_audit(s.audit);
    return o;
}

}  // namespace

// Sections come in a fixed order with the checks last, followed by the verdict and the file paths.
std::string report_text(const Run &r) {
    std::string o;
    o += fmt("devicesim: scenario \"%s\", %.1f s, host root %s\n\n", r.scenario.c_str(), r.seconds, r.root.c_str());
    o += "What the scenario did\n";
    for (const Event &e : r.actions) o += "  " + at(r, e.t_ns) + "  " + e.text + "\n";
    o += "\nAudio\n";
    o += direction("PC -> device (what the PC played, as the device's speaker track got it)", r.playback);
    o += direction("device -> PC (what the microphones gave, as the PC recorded it)", r.capture);
    o += "\nStream-state records (as the library received them)\n";
    for (const Event &e : r.records) o += "  " + at(r, e.t_ns) + "  " + e.text + "\n";
    if (r.records.empty()) o += "  (none)\n";
    o += "\nDSP library commands, in order\n";
    for (const Event &e : r.dsp_commands) o += "  " + at(r, e.t_ns) + "  " + e.text + "\n";
    if (!r.restart_commands.empty()) {
        o += "  after the library's restart:";
        for (const std::string &c : r.restart_commands) o += " [" + c + "]";
        o += "\n";
    }
    o += "\nLED changes\n";
    // The text "12 1" prints as "code 12 on". The code is the part before the first space; "on"
    // needs more than 2 characters and a final '1', so "12 0" is off.
    for (const Event &e : r.led) o += "  " + at(r, e.t_ns) + "  code " + e.text.substr(0, e.text.find(' ')) +
                                      (e.text.size() > 2 && e.text.back() == '1' ? " on" : " off") + "\n";
    if (r.led.empty()) o += "  (none)\n";
    o += "\nFramework records\n";
    for (const Event &e : r.framework) o += "  " + at(r, e.t_ns) + "  " + e.text + "\n";
    if (r.framework.empty()) o += "  (none)\n";
    o += "\nCamera side (binder service \"vendor.orvdsp\")\n";
    for (const CameraCall &c : r.camera) {
        o += "  " + at(r, c.t_ns) + "  " + c.what + ": status " + std::to_string(c.status) + "\n";
        // An empty received field means camera_readback did not fill it, for example because it
        // returned early.
        o += "             DSP library: " + (c.received.empty() ? std::string("(not read back)") : c.received) + "\n";
    }
    if (r.camera.empty()) o += "  (none)\n";
    o += "\nStored properties\n";
    for (const auto &p : r.properties) o += "  " + p.first + " = " + p.second + "\n";
    if (r.properties.empty()) o += "  (none)\n";
    o += "\nChecks\n";
    int failed = 0;
    for (const Check &c : r.checks) {
        o += std::string(c.ok ? "  ok    " : "  FAIL  ") + c.what + (c.detail.empty() ? "" : " (" + c.detail + ")") +
             "\n";
        failed += c.ok ? 0 : 1;
    }
    // The verdict follows r.ok(), so a run without checks prints FAIL with 0 failed.
    o += fmt("\n%s: %zu check(s), %d failed\n", r.ok() ? "PASS" : "FAIL", r.checks.size(), failed);
    o += "report:  " + r.report_path + "\n";
    // Shows the PNG with the SVG in parentheses when a converter made one, otherwise just the SVG.
    o += "picture: " + (r.png_path.empty() ? r.svg_path : r.png_path + " (and " + r.svg_path + ")") + "\n";
    return o;
}

}  // namespace devicesim
