/*
 * Parses the text of a virtual PCM's settings file and of a card file, one line at a time.
 * for_each_line cuts the text at newlines and turns each line into words with split_words. It
 * hands any line that has words to a callback, and a non-empty string returned by that callback is
 * added to the error text as "line N: why". For PCM files, parse_pcm_line switches on the first
 * word and writes either lasting settings or one-shot actions into ParsedPcmConf; a refused line
 * leaves that struct as it was. The number parsers reject trailing text and out-of-range values,
 * and parse_errno and parse_param_name look names up in the two tables.
 */
#include "conf.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace vcard_internal {
namespace {

using orvhost::vcard::CountChannel;
using orvhost::vcard::Source;

// Pairs a symbolic errno name with its value, so config lines can say "EBUSY" instead of a number.
struct ErrnoName {
    const char *name;
    int value;
};
// Only these names are known by name; parse_errno accepts any other errno only as a number.
constexpr ErrnoName kErrnos[] = {
        {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},         {"EIO", EIO},
        {"ENXIO", ENXIO},   {"EBADF", EBADF},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},
        {"EACCES", EACCES}, {"EBUSY", EBUSY},   {"ENODEV", ENODEV},       {"EINVAL", EINVAL},
        {"EPIPE", EPIPE},   {"ENOSPC", ENOSPC}, {"ESTRPIPE", ESTRPIPE},   {"EPROTO", EPROTO},
        {"ETIMEDOUT", ETIMEDOUT},
};

// The order must follow the pcm_param enum, because the index parse_param_name finds is used
// directly as an index into PcmSettings::ranges.
constexpr const char *kParamNames[kParamCount] = {
        "access",      "format",      "subformat",   "sample_bits", "frame_bits",
        "channels",    "rate",        "period_time", "period_size", "period_bytes",
        "periods",     "buffer_time", "buffer_size", "buffer_bytes", "tick_time",
};

// Words end at space, tab, CR or '#', so "rate#x" yields "rate" and drops the rest of the line.
// For example, "range rate 1 2 # note" gives four words.
std::vector<std::string> split_words(const char *begin, const char *end) {
    std::vector<std::string> words;
    const char *p = begin;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
        // A '#' at the start of a word ends the line, so a comment line yields no words and is
        // skipped by the caller.
        if (p >= end || *p == '#') break;
        const char *w = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '#') ++p;
        words.emplace_back(w, p);
    }
    return words;
}

// strtoull would accept "-1" and negate it into a huge value, so signs are refused first. Base 0
// lets "0x10" read as 16 and "010" as 8.
bool parse_unsigned(const std::string &word, unsigned long long limit, unsigned long long *out) {
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    char *end = nullptr;
    // errno is cleared so that an ERANGE seen afterwards comes from this strtoull call alone.
    errno = 0;
    unsigned long long v = strtoull(word.c_str(), &end, 0);
    // *end must be the terminator, so "12abc" is refused instead of read as 12.
    if (errno != 0 || *end != '\0' || v > limit) return false;
    *out = v;
    return true;
}

bool parse_double(const std::string &word, double *out) {
    if (word.empty()) return false;
    char *end = nullptr;
    double v = strtod(word.c_str(), &end);
    // Infinities and NaN are refused, so "inf" or "nan" cannot reach the ppm or sine fields.
    if (*end != '\0' || !isfinite(v)) return false;
    *out = v;
    return true;
}

bool parse_int32(const std::string &word, int32_t *out) {
    if (word.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(word.c_str(), &end, 0);
    // The accepted range is INT32_MIN to UINT32_MAX, so a bit pattern can be written in hex:
    // 0xFFFFFFFF wraps to -1 through the uint32_t cast.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) {
        return false;
    }
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// One "source ..." line; empty result when accepted.
std::string parse_source(const std::vector<std::string> &w, Source *out) {
    // The source is built in a local and copied to *out only after every check passes, so a bad
    // line keeps the previous source.
    Source s;
    if (w.size() < 2) return "source needs a kind";
    const std::string &kind = w[1];
    if (kind == "silence" && w.size() == 2) {
        s.kind = Source::Kind::kSilence;
    } else if (kind == "sine" && (w.size() == 3 || w.size() == 4)) {
        s.kind = Source::Kind::kSine;
        if (!parse_double(w[2], &s.sine_hz)) return "bad sine frequency";
        if (w.size() == 4 && !parse_double(w[3], &s.sine_amplitude)) return "bad sine amplitude";
    } else if (kind == "count" && w.size() <= 2 + 8) {
        s.kind = Source::Kind::kCount;
        for (size_t i = 2; i < w.size(); ++i) {
            CountChannel ch;
            if (w[i] == "lo") {
                ch.kind = CountChannel::kLow;
            } else if (w[i] == "hi") {
                ch.kind = CountChannel::kHigh;
            } else if (parse_int32(w[i], &ch.value)) {
                ch.kind = CountChannel::kConstant;
            } else {
                return "bad count channel '" + w[i] + "'";
            }
            s.count_channels.push_back(ch);
        }
    } else if (kind == "wav" && (w.size() == 3 || w.size() == 4)) {
        s.kind = Source::Kind::kWav;
        s.wav_path = w[2];
        if (w.size() == 4) {
            if (w[3] == "loop") {
                s.wav_loop = true;
            } else if (w[3] == "once") {
                s.wav_loop = false;
            } else {
                return "wav takes loop or once";
            }
        }
    } else {
        return "bad source line";
    }
    std::string why;
    // This checks ranges the word parsing does not, such as a sine frequency of 0.
    if (!valid_source(s, &why)) return why;
    *out = std::move(s);
    return "";
}

// One line of a PCM file; empty result when accepted.
std::string parse_pcm_line(const std::vector<std::string> &w, ParsedPcmConf *out) {
    // for_each_line calls this only with at least one word, so w[0] always exists.
    const std::string &key = w[0];
    PcmSettings &s = out->settings;
    OneShots &o = out->shots;
    unsigned long long a = 0, b = 0;
    if (key == "source") return parse_source(w, &s.source);
    if (key == "ppm") {
        double ppm = 0;
        // The ppm value must lie within ±100000, so "ppm 1e9" is refused.
        if (w.size() != 2 || !parse_double(w[1], &ppm) || fabs(ppm) > 100000) return "bad ppm";
        s.ppm = ppm;
        return "";
    }
    if (key == "range") {
        // Exactly four words are needed. A wrong count becomes -1, the same as an unknown name,
        // and gets that error message.
        int param = w.size() == 4 ? parse_param_name(w[1]) : -1;
        if (param < 0) return "range takes a parameter name, min and max";
        // min equal to max is accepted and pins the parameter; min above max is refused.
        if (!parse_unsigned(w[2], UINT32_MAX, &a) || !parse_unsigned(w[3], UINT32_MAX, &b) || a > b) {
            return "bad range values";
        }
        s.ranges[param] = Range{true, static_cast<unsigned>(a), static_cast<unsigned>(b)};
        return "";
    }
    if (key == "record") {
        if (w.size() != 2) return "record takes a path or off";
        s.record_default = false;
        // Any record line turns off the default path; "off" leaves an empty path, which means no
        // file.
        s.record_path = w[1] == "off" ? "" : w[1];
        return "";
    }
    if (key == "shortfall") {
        // Only an absolute path or "off" is accepted. w[1] has at least one character because
        // split_words never yields empty words.
        if (w.size() != 2 || (w[1] != "off" && w[1][0] != '/')) return "shortfall takes a device path or off";
        s.shortfall_path = w[1] == "off" ? "" : w[1];
        return "";
    }
    if (key == "record_memory") {
        // The limit is 2^31 bytes.
        if (w.size() != 2 || !parse_unsigned(w[1], 1ull << 31, &a)) return "bad record_memory";
        s.record_memory = static_cast<size_t>(a);
        return "";
    }
    if (key == "fail_open" || key == "fail_transfer") {
        if (w.size() < 2 || w.size() > 3 || !parse_unsigned(w[1], 1000000, &a)) {
            return key + " takes a count and an optional errno";
        }
        // The default errno is EBUSY for fail_open and EIO for fail_transfer. An optional third
        // word replaces it.
        int err = key == "fail_open" ? EBUSY : EIO;
        // err is assigned inside the condition; parse_errno returns 0 for an unknown name, and
        // that refuses the line.
        if (w.size() == 3 && (err = parse_errno(w[2])) == 0) return "unknown errno '" + w[2] + "'";
        if (key == "fail_open") {
            o.fail_open = static_cast<unsigned>(a);
            o.fail_open_err = err;
        } else {
            o.fail_transfer = static_cast<unsigned>(a);
            o.fail_transfer_err = err;
        }
        return "";
    }
    if (key == "fail_params") {
        if (w.size() != 2 || !parse_unsigned(w[1], 1000000, &a)) return "fail_params takes a count";
        o.fail_params = static_cast<unsigned>(a);
        return "";
    }
    // xrun and suspend take no arguments. "xrun now" falls through to the unknown-key message at
    // the end.
    if (key == "xrun" && w.size() == 1) {
        o.xrun = true;
        return "";
    }
    if (key == "suspend" && w.size() == 1) {
        o.suspend = true;
        return "";
    }
    return "unknown key '" + key + "'";
}

template <typename LineFn>
void for_each_line(const char *text, size_t len, std::string *errors, LineFn fn) {
    const char *p = text;
    const char *end = text + len;
    // Lines are counted from 1, and empty lines are counted too, so reported numbers match the
    // file.
    for (int line = 1; p < end; ++line) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        // A last line without a newline runs to the end of the text.
        if (eol == nullptr) eol = end;
        std::vector<std::string> words = split_words(p, eol);
        if (!words.empty()) {
            std::string why = fn(words);
            if (!why.empty()) {
                // Separate reasons are joined by "; ".
                if (!errors->empty()) *errors += "; ";
                *errors += "line " + std::to_string(line) + ": " + why;
            }
        }
        // After the last line p moves one past end, and that ends the loop.
        p = eol + 1;
    }
}

}  // namespace

// Names are tried before numbers. A number must be 1 to 4095, so "0" returns 0, meaning not
// understood.
int parse_errno(const std::string &word) {
    for (const ErrnoName &e : kErrnos) {
        if (word == e.name) return e.value;
    }
    unsigned long long v = 0;
    if (parse_unsigned(word, 4095, &v) && v > 0) return static_cast<int>(v);
    return 0;
}

int parse_param_name(const std::string &word) {
    for (int i = 0; i < kParamCount; ++i) {
        if (word == kParamNames[i]) return i;
    }
    return -1;
}

// Comparisons written as !(…) also refuse NaN, because every comparison with NaN is false.
bool valid_source(const Source &s, std::string *why) {
    switch (s.kind) {
    case Source::Kind::kSilence:
        return true;
    case Source::Kind::kSine:
        // The frequency must be above 0 and below 1e6 Hz, and the amplitude must be between 0 and
        // 1 inclusive.
        if (!(s.sine_hz > 0 && s.sine_hz < 1e6) || !(s.sine_amplitude >= 0 && s.sine_amplitude <= 1)) {
            *why = "sine needs 0 < Hz and 0 <= amplitude <= 1";
            return false;
        }
        return true;
    case Source::Kind::kCount:
        if (s.count_channels.size() > 8) {
            *why = "count takes at most 8 channels";
            return false;
        }
        return true;
    case Source::Kind::kWav:
        if (s.wav_path.empty()) {
            *why = "wav needs a path";
            return false;
        }
        return true;
    }
    *why = "unknown source kind";
    return false;
}

// out is not cleared first, so accepted lines are applied on top of what out already holds. A key
// seen twice keeps its last accepted value.
void parse_pcm_conf(const char *text, size_t len, ParsedPcmConf *out) {
    for_each_line(text, len, &out->errors,
                  [out](const std::vector<std::string> &w) { return parse_pcm_line(w, out); });
}

// Only "present 0" or "present 1" is accepted. Every other line is refused and leaves *present
// unchanged.
void parse_card_conf(const char *text, size_t len, bool *present, std::string *errors) {
    for_each_line(text, len, errors, [present](const std::vector<std::string> &w) -> std::string {
        if (w[0] == "present" && w.size() == 2 && (w[1] == "0" || w[1] == "1")) {
            *present = w[1] == "1";
            return "";
        }
        return "card files take only 'present 0|1'";
    });
}

}  // namespace vcard_internal
