// The picture of a run: lanes on one time axis (streams, both queues,
// latency, drops/gaps/fills, LED), the scenario's steps as numbered lines.
#include <stdarg.h>
#include <stdio.h>

#include <stdlib.h>

#include <algorithm>

#include "devicesim.h"

namespace devicesim {

namespace {

// The printf format attribute lets the compiler check each call's arguments against its format
// string.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Sized to what it formats: a long series must never be cut mid-element.
std::string fmt(const char *f, ...) {
    // The first vsnprintf consumes ap, so the second pass needs its own copy of the argument list.
    va_list ap, again;
    va_start(ap, f);
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    // A negative n (a formatting error) yields an empty string. size()+1 leaves room for the
    // terminating null that vsnprintf writes at s[n].
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(&s[0], s.size() + 1, f, again);
    va_end(again);
    return s;
}

// A series as one polyline; the class names it for a reader of the file.
std::string polyline(const std::string &pts, const char *series, const char *colour, double width) {
    return fmt("<polyline class='%s' points='", series) + pts +
           fmt("' fill='none' stroke='%s' stroke-width='%.1f'/>\n", colour, width);
}

// Escapes the characters that would break SVG text content or double-quoted attributes.
std::string esc(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '&') o += "&amp;";
        else if (c == '"') o += "&quot;";
        else o += c;
    }
    return o;
}

// kLeft is the column kept for lane titles, kWidth is the plot width and kRight is the right
// margin, all in pixels.
constexpr double kLeft = 190, kWidth = 900, kRight = 30;

struct Axis {
    int64_t t0, t1;
    // Maps a time to a pixel column, clamping times outside [t0, t1] to the plot edges. For
    // example, with t0 = 0 and t1 = 10 s, t = 2.5 s gives 190 + 0.25 × 900 = 415.
    double x(int64_t t) const {
        double f = static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
        return kLeft + std::clamp(f, 0.0, 1.0) * kWidth;
    }
};

// y is the lane's top edge and h its height, in pixels.
struct Lane {
    double y, h;
    const char *title;
};

// The title sits 16 px below the lane top and the optional subtitle 31 px below it, inside the
// left column.
std::string lane_frame(const Lane &l, const std::string &sub) {
    std::string o = fmt("<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='#fafafa' stroke='#ccc'/>\n", kLeft,
                        l.y, kWidth, l.h);
    o += fmt("<text x='10' y='%.1f' font-size='13' font-weight='bold'>%s</text>\n", l.y + 16, l.title);
    if (!sub.empty()) o += fmt("<text x='10' y='%.1f' font-size='11' fill='#555'>%s</text>\n", l.y + 31, esc(sub).c_str());
    return o;
}

// A step line of queue levels; -1 samples break it.
std::string levels(const Axis &ax, const Lane &l, const std::vector<LevelSample> &v, bool playback,
                   const char *series, const char *colour) {
    // The scale is the largest level seen but never less than 8. The lambda maps 0 to 4 px above
    // the lane bottom and top to 4 px below its top; for the lane at y 120, height 90, that is 206
    // and 124.
    int top = 8;
    for (const LevelSample &s : v) top = std::max(top, playback ? s.playback_avail : s.capture_avail);
    std::string o, pts;
    auto y = [&](int n) { return l.y + l.h - 4 - (l.h - 8) * n / top; };
    for (const LevelSample &s : v) {
        int n = playback ? s.playback_avail : s.capture_avail;
        // Samples below zero add no point to the series.
        if (n < 0) continue;
        pts += fmt("%.1f,%.1f ", ax.x(s.t_ns), y(n));
    }
    if (!pts.empty()) o += polyline(pts, series, colour, 1.5);
    // The scale's top and 0 are labelled just right of the plot.
    o += fmt("<text x='%.1f' y='%.1f' font-size='10' fill='#777'>%d</text>\n", kLeft + kWidth + 4, y(top) + 4, top);
    o += fmt("<text x='%.1f' y='%.1f' font-size='10' fill='#777'>0</text>\n", kLeft + kWidth + 4, y(0) + 4);
    return o;
}

}  // namespace

std::string svg_text(const Run &r) {
    // The axis starts 0.2 s before the run and ends 0.5 s after it. It is stretched to 0.2 s past
    // the last record or LED event so that late events stay visible.
    Axis ax{r.t0_ns - 200000000LL, r.t_end_ns + 500000000LL};
    for (const Event &e : r.records) ax.t1 = std::max(ax.t1, e.t_ns + int64_t{200000000});
    for (const Event &e : r.led) ax.t1 = std::max(ax.t1, e.t_ns + int64_t{200000000});

    const Lane streams{60, 50, "PC streams"};
    const Lane qp{120, 90, "PC -> device queue"};
    const Lane qc{220, 90, "device -> PC queue"};
    const Lane lat{320, 150, "Latency"};
    const Lane marks{480, 50, "Drops, gaps, fills"};
    const Lane led{540, 40, "LED"};
    const double steps_y = 600;
    // The steps list grows by 16 px per action. For example, 9 actions give 600 + 20 + 144 + 20 =
    // 784 px.
    const double height = steps_y + 20 + 16.0 * static_cast<double>(r.actions.size()) + 20;

    // Total width is 190 + 900 + 30 + 20 = 1140 px.
    std::string o = fmt("<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' font-family='sans-serif'>\n",
                        kLeft + kWidth + kRight + 20, height);
    o += "<rect width='100%' height='100%' fill='white'/>\n";
    o += fmt("<text x='10' y='24' font-size='17' font-weight='bold'>devicesim: scenario %s, %.1f s — %s</text>\n",
             esc(r.scenario).c_str(), r.seconds, r.ok() ? "all checks held" : "CHECKS FAILED");
    o += fmt("<text x='10' y='44' font-size='11' fill='#555'>%s</text>\n", esc(r.root).c_str());

    // Seconds grid.
    for (int64_t t = r.t0_ns; t <= ax.t1; t += 1000000000LL) {
        // Lines start at the run's t0, not the axis start, so the first label reads 0 s.
        double x = ax.x(t);
        o += fmt("<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#eee'/>\n", x, streams.y, x, led.y + led.h);
        o += fmt("<text x='%.1f' y='%.1f' font-size='10' text-anchor='middle' fill='#777'>%.0f s</text>\n", x,
                 led.y + led.h + 12, static_cast<double>(t - r.t0_ns) / 1e9);
    }

    // Streams, from the records the library received.
    o += lane_frame(streams, "from the stream-state records");
    // For each direction, the record that opens a bar, the one that closes it, and the bar's
    // label.
    const char *names[2][3] = {{"uac_pstart", "uac_pstop", "PC plays"}, {"uac_cstart", "uac_cstop", "PC records"}};
    for (int d = 0; d < 2; ++d) {
        // Playback draws 6 px into the lane and capture 22 px lower.
        const double y = streams.y + 6 + d * 22;
        int64_t from = -1;
        auto bar = [&](int64_t a, int64_t b) {
            o += fmt("<rect x='%.1f' y='%.1f' width='%.1f' height='16' fill='%s' opacity='0.8'/>\n", ax.x(a), y,
                     std::max(1.0, ax.x(b) - ax.x(a)), d == 0 ? "#4a7fd0" : "#3aa05a");
            o += fmt("<text x='%.1f' y='%.1f' font-size='11' fill='white'>%s</text>\n", ax.x(a) + 4, y + 12, names[d][2]);
        };
        // A repeated start moves the bar's start to the later record. A stop with no open start
        // draws nothing.
        for (const Event &e : r.records) {
            if (e.text == names[d][0]) from = e.t_ns;
            if (e.text == names[d][1] && from >= 0) {
                bar(from, e.t_ns);
                from = -1;
            }
        }
        // A stream still open when the records end is drawn to the axis end.
        if (from >= 0) bar(from, ax.t1);
    }

    o += lane_frame(qp, "blocks waiting (debug_show)");
    o += levels(ax, qp, r.levels, true, "queue-playback", "#4a7fd0");
    o += lane_frame(qc, "blocks waiting (debug_show)");
    o += levels(ax, qc, r.levels, false, "queue-capture", "#3aa05a");

    // Latency, both directions on one scale.
    double top = 10;
    // Both directions share one scale: at least 10 ms, plus 10% headroom so the highest point
    // stays inside the lane.
    for (const DirectionStats *s : {&r.playback, &r.capture}) {
        for (const auto &p : s->latency) top = std::max(top, p.second);
    }
    top *= 1.1;
    o += lane_frame(lat, fmt("ms, 0 to %.0f", top));
    for (const DirectionStats *s : {&r.playback, &r.capture}) {
        const char *colour = s == &r.playback ? "#4a7fd0" : "#3aa05a";
        const char *series = s == &r.playback ? "latency-playback" : "latency-capture";
        std::string pts;
        int64_t prev = -1;
        for (const auto &p : s->latency) {
            // A pause of the stream breaks the line.
            if (prev >= 0 && p.first - prev > 200000000LL && !pts.empty()) {
                o += polyline(pts, series, colour, 1.2);
                pts.clear();
            }
            pts += fmt("%.1f,%.1f ", ax.x(p.first), lat.y + lat.h - 4 - (lat.h - 8) * p.second / top);
            prev = p.first;
        }
        if (!pts.empty()) o += polyline(pts, series, colour, 1.2);
    }
    o += fmt("<text x='%.1f' y='%.1f' font-size='11' fill='#4a7fd0'>PC -> device: median %.1f ms</text>\n", kLeft + 8,
             lat.y + 14, r.playback.lat_median);
    o += fmt("<text x='%.1f' y='%.1f' font-size='11' fill='#3aa05a'>device -> PC: median %.1f ms</text>\n", kLeft + 240,
             lat.y + 14, r.capture.lat_median);

    // Drops (logged), gaps (in the content), fills (logged).
    o += lane_frame(marks, "red: drop, dark: gap, orange: fill");
    // Each drop is a red tick whose hover title is the logged text.
    for (const Event &e : r.drops) {
        o += fmt("<line class='drop' x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#d03030' stroke-width='2'><title>%s</title></line>\n",
                 ax.x(e.t_ns), marks.y + 4, ax.x(e.t_ns), marks.y + 18, esc(e.text).c_str());
    }
    for (const DirectionStats *s : {&r.playback, &r.capture}) {
        // Gap markers get their own row per direction, playback above capture.
        const double y = s == &r.playback ? marks.y + 22 : marks.y + 34;
        const char *series = s == &r.playback ? "gap-playback" : "gap-capture";
        for (int64_t t : s->gap_times) {
            o += fmt("<circle class='%s' cx='%.1f' cy='%.1f' r='3' fill='#701010'/>\n", series, ax.x(t), y);
        }
    }
    for (const Event &e : r.fills) {
        o += fmt("<line class='fill' x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#e08a00' stroke-width='2'><title>%s</title></line>\n",
                 ax.x(e.t_ns), marks.y + 30, ax.x(e.t_ns), marks.y + 46, esc(e.text).c_str());
    }

    // LED: the code shown over time, 1 until the first announcement.
    o += lane_frame(led, "1 idle, 5 call rings, 12 recording");
    int code = 1;
    int64_t from = ax.t0;
    auto led_bar = [&](int64_t a, int64_t b, int c) {
        const char *colour = c == 5 ? "#2f6fe0" : c == 12 ? "#e03a3a" : "#bbbbbb";
        o += fmt("<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='%s'/>\n", ax.x(a), led.y + 8,
                 std::max(0.5, ax.x(b) - ax.x(a)), led.h - 16, colour);
        // The code number is written only on bars wider than 30 px.
        if (ax.x(b) - ax.x(a) > 30)
            o += fmt("<text x='%.1f' y='%.1f' font-size='11' fill='white'>%d</text>\n", ax.x(a) + 4, led.y + 25, c);
    };
    for (const Event &e : r.led) {
        // atoi reads the leading code, so "12 1" gives 12. The entry counts as on when its last
        // character is '1'.
        int c = atoi(e.text.c_str());
        bool on = !e.text.empty() && e.text.back() == '1';
        // An on event shows its code. Turning off the shown code returns to 1, and turning off
        // another code leaves the current one. Traced on the default run: 12, 1, 5, 1, 12, 1.
        int next = on ? c : (c == code ? 1 : code);
        // Only a change of code closes a bar, so repeated events for the same code do not split
        // it.
        if (next != code) {
            led_bar(from, e.t_ns, code);
            from = e.t_ns;
            code = next;
        }
    }
    // The last code stays shown to the axis end.
    led_bar(from, ax.t1, code);

    // The scenario's steps.
    int n = 0;
    // Steps are numbered from 1. Each gets a dashed line across all lanes, its number above the
    // streams lane, and a row in the list below at steps_y + 16n.
    for (const Event &e : r.actions) {
        ++n;
        const double x = ax.x(e.t_ns);
        o += fmt("<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#888' stroke-dasharray='3,3'/>\n", x,
                 streams.y - 6, x, led.y + led.h);
        o += fmt("<text x='%.1f' y='%.1f' font-size='10' text-anchor='middle'>%d</text>\n", x, streams.y - 8, n);
        o += fmt("<text x='10' y='%.1f' font-size='11'>%d  %.2f s  %s</text>\n", steps_y + 16.0 * n,
                 n, static_cast<double>(e.t_ns - r.t0_ns) / 1e9, esc(e.text).c_str());
    }
    o += "</svg>\n";
    return o;
}

}  // namespace devicesim
