#define LOG_TAG "UAC_DEVICE"

#include "streaming_state.h"

#include <android/log.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr char kStatePrefix[] = "STREAM_STATE=";    // at offset 0
constexpr char kConfigPrefix[] = "STREAM_CONFIG=";  // at offset 15
constexpr size_t kStateLen = sizeof(kStatePrefix) - 1;    // 13
constexpr size_t kConfigLen = sizeof(kConfigPrefix) - 1;  // 14
constexpr size_t kConfigOffset = kStateLen + 2;           // digit, separator

// Decimal number as atoi reads it, without atoi's overflow: out-of-range
// values saturate, so they can never equal a configuration number.
long read_number(const char *text) { return strtol(text, nullptr, 10); }

}  // namespace

int Streaming_State::get_action() const {
    const bool cap_state = (recv_state_ & 1) != 0;
    const bool play_state = (recv_state_ & 2) != 0;
    if (cap_streaming && !cap_state) return kStopPlayback;
    if (cap_state && !cap_streaming) return kStartPlayback;
    if (play_streaming && !play_state) return kStopCapture;
    if (play_state && !play_streaming) return kStartCapture;
    return kNothing;
}

void parse_data(const char *text, Streaming_State *state) {
    if (strncmp(text, kStatePrefix, kStateLen) != 0) return;
    // The state is one decimal digit followed by exactly one separator; the
    // text must reach the configuration prefix before it is compared there.
    if (!isdigit(static_cast<unsigned char>(text[kStateLen])) || text[kStateLen + 1] == '\0') {
        return;
    }
    const int value = text[kStateLen] - '0';
    if (strncmp(text + kConfigOffset, kConfigPrefix, kConfigLen) != 0) return;
    const long cfg = read_number(text + kConfigOffset + kConfigLen);
    if (cfg == state->get_cfg_num()) {
        state->set_recv_state(value);
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "config_%d: cap_state = %d, play_state = %d",
                            static_cast<int>(cfg), value & 1, (value >> 1) & 1);
        state->set_msg_recvd(true);
    } else {
        state->set_msg_recvd(false);
    }
}
