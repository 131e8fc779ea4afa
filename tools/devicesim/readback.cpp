// Reading back what the stand-ins left under the root: WAV recordings and
// their timing, and the processes' logs. The counting-pattern analysis is
// kept to analyse_counting so that it can follow the scenario library's.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <sstream>

#include "devicesim.h"

namespace devicesim {

namespace {

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string read_text(const std::string &path) {
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

bool read_wav(const std::string &path, Wav16 *out) {
    const std::string raw = read_text(path);
    const auto *b = reinterpret_cast<const uint8_t *>(raw.data());
    if (raw.size() < 12 || memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "WAVE", 4) != 0) return false;
    size_t pos = 12;
    bool have_fmt = false;
    while (pos + 8 <= raw.size()) {
        const uint32_t len = le32(b + pos + 4);
        const uint8_t *body = b + pos + 8;
        const size_t avail = raw.size() - pos - 8;
        if (memcmp(b + pos, "fmt ", 4) == 0 && len >= 16 && avail >= 16) {
            out->channels = le16(body + 2);
            out->rate = le32(body + 4);
            out->bits = le16(body + 14);
            have_fmt = true;
        } else if (memcmp(b + pos, "data", 4) == 0) {
            // The writer rewrites the header as it goes; a cut file keeps what is there.
            const size_t n = len == 0 || len > avail ? avail : len;
            out->data.assign(body, body + n);
            return have_fmt;
        }
        pos += 8 + len + (len & 1);
    }
    return false;
}

int64_t time_of(const std::vector<Segment> &segs, uint64_t frame) {
    const Segment *s = nullptr;
    for (const Segment &c : segs) {
        if (c.first <= frame) s = &c;
    }
    if (s == nullptr) return -1;
    return s->start_ns + static_cast<int64_t>(static_cast<double>(frame - s->first) * 1e9 / s->rate_hz);
}

void analyse_counting(const std::vector<uint8_t> &bytes, const std::vector<Segment> &out,
                      const std::vector<Segment> &in, DirectionStats *st) {
    constexpr uint64_t kSampleEvery = 480;  // one latency point per 10 ms of audio
    int64_t last = -1;
    uint64_t pending_silence = 0, since_sample = kSampleEvery;
    const uint64_t base = st->frames;  // frames of earlier recordings already counted
    (void)base;
    for (size_t i = 0, f = 0; i + 4 <= bytes.size(); i += 4, ++f) {
        uint16_t lo, hi;
        memcpy(&lo, &bytes[i], 2);
        memcpy(&hi, &bytes[i + 2], 2);
        const uint32_t n = static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16;
        st->frames++;
        if (n == 0) {
            if (last < 0) {
                st->lead_frames++;
            } else {
                pending_silence++;
            }
            continue;
        }
        if (last >= 0) {
            st->fill_frames += pending_silence;
            const int64_t step = static_cast<int64_t>(n) - last;
            if (step <= 0) {
                st->repeats++;
            } else if (step > 1) {
                st->gaps++;
                st->lost += static_cast<uint64_t>(step - 1);
                const int64_t t = time_of(out, f);
                if (t >= 0) st->gap_times.push_back(t);
            }
        }
        pending_silence = 0;
        last = n;
        st->data++;
        if (++since_sample >= kSampleEvery) {
            since_sample = 0;
            const int64_t t_in = time_of(in, n), t_out = time_of(out, f);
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
