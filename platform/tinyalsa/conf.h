// Text settings of one virtual PCM (pcmC<c>D<d><p|c>.conf) and of one card
// (card<c>.conf). Format: one "key value..." per line, '#' starts a comment.
#pragma once

#include <stddef.h>

#include <string>

#include "orvhost/vcard.h"

namespace vcard_internal {

constexpr int kParamCount = PCM_PARAM_TICK_TIME + 1;
constexpr size_t kDefaultRecordMemory = 8u << 20;

struct Range {
    bool set = false;
    unsigned min = 0;
    unsigned max = 0;
};

// What stays in force until the next change.
struct PcmSettings {
    orvhost::vcard::Source source;
    double ppm = 0.0;
    Range ranges[kParamCount];
    bool record_default = true;  // record to the default path
    std::string record_path;     // when not default; "" = no file
    size_t record_memory = kDefaultRecordMemory;
    // Playback: the device path where the far side, as the gadget driver,
    // keeps its count of periods it found short ("" = nowhere).
    std::string shortfall_path;
};

// What a file arms once, each time it is written.
struct OneShots {
    unsigned fail_open = 0;
    int fail_open_err = 0;
    unsigned fail_params = 0;
    unsigned fail_transfer = 0;
    int fail_transfer_err = 0;
    bool xrun = false;
    bool suspend = false;
};

struct ParsedPcmConf {
    PcmSettings settings;
    OneShots shots;
    std::string errors;  // "line N: why" for each refused line, joined by "; "
};

// Lines that cannot be understood are skipped and reported; the rest apply.
void parse_pcm_conf(const char *text, size_t len, ParsedPcmConf *out);
// `present` keeps its value unless the file says "present 0|1".
void parse_card_conf(const char *text, size_t len, bool *present, std::string *errors);

// "EBUSY" or "16"; 0 when neither.
int parse_errno(const std::string &word);
// "rate", "period_size", ... (the pcm_param names in lower case); -1 when unknown.
int parse_param_name(const std::string &word);
bool valid_source(const orvhost::vcard::Source &source, std::string *why);

}  // namespace vcard_internal
