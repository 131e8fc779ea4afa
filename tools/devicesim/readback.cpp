// Reading back what the stand-ins left under the root: the counting pattern
// of a recording and the processes' logs. Files and segment timing come from
// the simulator's readers; the walk here also keeps when each jump and each
// latency point reached the far end, for the picture.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <sstream>

#include "devicesim.h"

namespace devicesim {

int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void analyse_counting(const std::vector<uint8_t> &bytes, const std::vector<playmeasure::OutSegment> &out,
                      const std::vector<playmeasure::PcSegment> &in, DirectionStats *st) {
    constexpr uint64_t kSampleEvery = 480;  // one latency point per 10 ms of audio
    // Losses as the simulator counts them: values never heard, so a block
    // that was moved (heard late) is not lost; counter value 0 is audio.
    const playmeasure::Analysis a = playmeasure::analyse(bytes);
    st->lost += a.never_heard;
    int64_t last = -1;
    uint64_t pending_silence = 0, since_sample = kSampleEvery;
    for (size_t i = 0, f = 0; i + 4 <= bytes.size(); i += 4, ++f) {
        uint16_t lo, hi;
        memcpy(&lo, &bytes[i], 2);
        memcpy(&hi, &bytes[i + 2], 2);
        const uint32_t n = static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16;
        st->frames++;
        if (n == 0) {
            uint16_t nlo = 0, nhi = 0;
            if (i + 8 <= bytes.size()) {
                memcpy(&nlo, &bytes[i + 4], 2);
                memcpy(&nhi, &bytes[i + 6], 2);
            }
            if (!(nlo == 1 && nhi == 0)) {  // else counter value 0, the frame before 1
                if (last < 0) {
                    st->lead_frames++;
                } else {
                    pending_silence++;
                }
                continue;
            }
        }
        if (last >= 0) {
            st->fill_frames += pending_silence;
            const int64_t step = static_cast<int64_t>(n) - last;
            if (step <= 0) {
                st->repeats++;
            } else if (step > 1) {
                st->gaps++;
                const int64_t t = playmeasure::out_time_ns(out, f);
                if (t >= 0) st->gap_times.push_back(t);
            }
        }
        pending_silence = 0;
        last = n;
        st->data++;
        if (++since_sample >= kSampleEvery) {
            since_sample = 0;
            const int64_t t_in = playmeasure::pc_time_ns(in, n), t_out = playmeasure::out_time_ns(out, f);
            if (t_in >= 0 && t_out >= 0) {
                st->latency.emplace_back(t_out, static_cast<double>(t_out - t_in) / 1e6);
            }
        }
    }
}

void finish_latency(DirectionStats *st) {
    std::sort(st->latency.begin(), st->latency.end());
    if (st->latency.empty()) return;
    std::vector<double> v;
    for (const auto &p : st->latency) v.push_back(p.second);
    std::sort(v.begin(), v.end());
    st->lat_min = v.front();
    st->lat_max = v.back();
    st->lat_median = v[v.size() / 2];
}

std::vector<LogLine> read_log(const std::string &path, int64_t mono_minus_real_ns) {
    std::vector<LogLine> out;
    std::istringstream in(read_text(path));
    std::string line;
    time_t now = time(nullptr);
    tm today;
    localtime_r(&now, &today);
    while (std::getline(in, line)) {
        int mon, day, hh, mm, ss, ms;
        if (sscanf(line.c_str(), "%d-%d %d:%d:%d.%d", &mon, &day, &hh, &mm, &ss, &ms) != 6) continue;
        // "MM-DD HH:MM:SS.mmm  PID  TID P TAG     : message"; ids may be wider than 5
        int pid, tid, used = 0;
        char prio;
        if (line.size() < 19 || sscanf(line.c_str() + 18, "%d %d %c %n", &pid, &tid, &prio, &used) != 3) continue;
        const size_t tag_at = 18 + static_cast<size_t>(used);
        const size_t colon = line.find(": ", tag_at);
        if (colon == std::string::npos) continue;
        tm t{};
        t.tm_year = today.tm_year;
        t.tm_mon = mon - 1;
        t.tm_mday = day;
        t.tm_hour = hh;
        t.tm_min = mm;
        t.tm_sec = ss;
        t.tm_isdst = -1;
        const int64_t real_ns = static_cast<int64_t>(mktime(&t)) * 1000000000LL + ms * 1000000LL;
        LogLine l;
        l.t_ns = real_ns + mono_minus_real_ns;
        l.tag = line.substr(tag_at, colon - tag_at);
        while (!l.tag.empty() && l.tag.back() == ' ') l.tag.pop_back();
        l.msg = line.substr(colon + 2);
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace devicesim
