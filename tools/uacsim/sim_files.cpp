/*
 * Reads back what a simulated run leaves under the host root. read_text underlies every parser
 * here, and the parsers cover WAV chunks, "key value" sidecars, timing lines turned into segments
 * at their effective rate, and PCM counter pairs. Sidecar ids are found by scanning sim/audio. A
 * missing file reads as empty text, so most readers return empty results; read_wav and
 * read_track_sidecar return false instead. No state is kept between calls.
 */
#include "sim_files.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>

namespace uacsim {

namespace {

// Little-endian reads. p[3] is widened before its shift by 24 so the top bit cannot overflow a
// signed int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

template <typename F>
void timing_lines(const std::string &path, F fn) {
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        unsigned long long first = 0;
        long long start = 0;
        double rate = 0, ppm = 0;
        // Lines that do not yield all four numbers are skipped. The rate handed on folds in the
        // clock offset: 48000 Hz at +200 ppm gives 48000 × 1.0002 = 48009.6 Hz.
        if (w >> first >> start >> rate >> ppm) fn(first, start, rate * (1.0 + ppm / 1e6));
    }
}

std::vector<int> sidecar_ids(const std::string &root, const char *pattern) {
    std::vector<int> ids;
    if (DIR *d = opendir((root + "/sim/audio").c_str())) {
        while (dirent *e = readdir(d)) {
            int id = 0;
            char ext[8] = {0};
            // Both the id and an extension of at most seven characters must match, and only "txt"
            // counts. So track_3.txt yields 3 while track_3.wav is ignored; the ids are then
            // sorted ascending.
            if (sscanf(e->d_name, pattern, &id, ext) == 2 && strcmp(ext, "txt") == 0) ids.push_back(id);
        }
        closedir(d);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

std::string read_text(const std::string &path) {
    std::string out;
    // Reads the whole file in 64 KiB pieces; a file that cannot be opened gives an empty string.
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

bool copy_file(const std::string &from, const std::string &to) {
    FILE *in = fopen(from.c_str(), "rb");
    if (in == nullptr) return false;
    FILE *out = fopen(to.c_str(), "wb");
    if (out == nullptr) {
        fclose(in);
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof(buf), in)) > 0) ok &= fwrite(buf, 1, n, out) == n;
    fclose(in);
    // True only if every write was complete and closing the destination succeeded; a failed copy
    // may leave a partial destination file.
    return fclose(out) == 0 && ok;
}

bool read_wav(const std::string &path, Wav *out) {
    std::string raw = read_text(path);
    const auto *b = reinterpret_cast<const uint8_t *>(raw.data());
    // Needs at least the 12-byte RIFF/WAVE header before any chunk is walked.
    if (raw.size() < 12 || memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "WAVE", 4) != 0) return false;
    size_t pos = 12;
    bool have_fmt = false;
    while (pos + 8 <= raw.size()) {
        const uint32_t len = le32(b + pos + 4);
        const uint8_t *body = b + pos + 8;
        const size_t avail = raw.size() - pos - 8;
        // The format fields sit at body offsets 2, 4 and 14, so 16 bytes must be both declared and
        // actually present.
        if (memcmp(b + pos, "fmt ", 4) == 0 && len >= 16 && avail >= 16) {
            out->channels = le16(body + 2);
            out->rate = le32(body + 4);
            out->bits = le16(body + 14);
            have_fmt = true;
        } else if (memcmp(b + pos, "data", 4) == 0) {
            // A header not yet rewritten (or a cut file): take what is there.
            const size_t n = len == 0 || len > avail ? avail : len;
            out->data.assign(body, body + n);
            // A data chunk met before any fmt chunk makes the read fail even though the bytes were
            // taken.
            return have_fmt;
        }
        // Chunks are padded to even length, so a 7-byte chunk advances 8 + 7 + 1 = 16 bytes.
        pos += 8 + len + (len & 1);
    }
    return false;
}

std::map<std::string, std::string> read_keys(const std::string &path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string key, value;
        w >> key;
        if (key.empty()) continue;
        std::getline(w, value);
        // The value is the rest of the line with leading spaces dropped; a repeated key keeps its
        // last value.
        value.erase(0, value.find_first_not_of(' '));
        keys[key] = value;
    }
    return keys;
}

bool read_track_sidecar(const std::string &path, Sidecar *out) {
    std::string text = read_text(path);
    if (text.empty()) return false;
    std::istringstream in(text);
    std::string line;
    double rate = 48000.0;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string key;
        w >> key;
        // "segment <frame> <mono_ns>" lines become output segments. Their rate is set after every
        // line is read, so a "rate" key anywhere applies to all of them, else 48000.
        if (key == "segment") {
            playmeasure::OutSegment s;
            w >> s.frame >> s.mono_ns;
            out->segments.push_back(s);
        } else if (!key.empty()) {
            std::string value;
            std::getline(w, value);
            value.erase(0, value.find_first_not_of(' '));
            out->keys[key] = value;
        }
    }
    if (out->keys.count("rate")) rate = atof(out->keys["rate"].c_str());
    for (auto &s : out->segments) s.rate_hz = rate;
    return true;
}

std::vector<playmeasure::PcSegment> read_capture_timing(const std::string &path) {
    std::vector<playmeasure::PcSegment> out;
    timing_lines(path, [&](uint64_t first, int64_t start, double hz) { out.push_back({first, start, hz}); });
    return out;
}

std::vector<playmeasure::OutSegment> read_playback_timing(const std::string &path) {
    std::vector<playmeasure::OutSegment> out;
    timing_lines(path, [&](uint64_t first, int64_t start, double hz) { out.push_back({first, start, hz}); });
    return out;
}

std::map<std::string, uint64_t> read_counters(const std::string &path) {
    std::map<std::string, uint64_t> out;
    std::istringstream in(read_text(path));
    std::string key;
    long long value = 0;
    while (in >> key >> value) out[key] = static_cast<uint64_t>(value);
    return out;
}

std::vector<int> track_ids(const std::string &root) { return sidecar_ids(root, "track_%d.%7s"); }
std::vector<int> record_ids(const std::string &root) { return sidecar_ids(root, "record_%d.%7s"); }

size_t count_lines(const std::string &text, const std::string &needle) {
    size_t n = 0;
    // Counts occurrences rather than lines; restarting at pos + 1 also counts overlapping matches.
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

uint64_t dropped_blocks(const std::string &log) {
    static const std::string kLine = "there are too many data ";
    uint64_t dropped = 0;
    for (size_t pos = log.find(kLine); pos != std::string::npos; pos = log.find(kLine, pos + 1)) {
        const unsigned long queued = strtoul(log.c_str() + pos + kLine.size(), nullptr, 10);
        // The number after the phrase is the queued block count, and all but one are counted as
        // dropped: "there are too many data 4" adds 3, while 0 or 1 adds nothing.
        if (queued > 1) dropped += queued - 1;
    }
    return dropped;
}

}  // namespace uacsim
