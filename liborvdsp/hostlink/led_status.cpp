// LED state: derived from the call and recording state, announced to the
// framework as "code state" strings.
#define LOG_TAG "orv_dsp"

#include <log/log.h>
#include <pthread.h>
#include <stdio.h>

#include "status.h"

namespace {

constexpr int kLedIdle = 1;
constexpr int kLedRinging = 5;
constexpr int kLedBusy = 12;  // Bluetooth call or the PC records
constexpr int kBtInCall = 3;
constexpr size_t kLedTextLimit = 9;

// Two callers (a host thread and the stream FIFO reader) must not interleave
// their off/on pairs, and led_status must name the last code switched on.
pthread_mutex_t g_led_lock = PTHREAD_MUTEX_INITIALIZER;

// One announcement; code < 0 sends the empty string.
void announce_l(int code, int on) {
    char text[kLedTextLimit] = {};
    // Codes and states are short; a longer text would be cut like any other.
    if (code >= 0 && snprintf(text, sizeof(text), "%d %d", code, on) >= static_cast<int>(sizeof(text))) {
        text[sizeof(text) - 1] = '\0';
    }
    char *strings[1] = {text};
    send_msg_to_framework(kEventLed, strings, 3, 1);
}

}  // namespace

extern "C" void update_led_status(void) {
    pthread_mutex_lock(&g_led_lock);
    int target = kLedIdle;
    if (orv_load(bt_incoming_call)) {
        target = kLedRinging;
    } else if (orv_load(bt_status) == kBtInCall || orv_load(uac_recording)) {
        target = kLedBusy;
    }
    const int previous = orv_load(led_status);
    if (target != previous) {
        if (target == kLedBusy) {
            if (previous == kLedRinging) announce_l(kLedRinging, 0);
            announce_l(kLedBusy, 1);
        } else if (target == kLedRinging) {
            if (previous == kLedBusy) announce_l(kLedBusy, 0);
            announce_l(kLedRinging, 1);
        } else {
            bool known = previous == kLedBusy || previous == kLedRinging;
            announce_l(known ? previous : -1, 0);
        }
        orv_store(led_status, target);
        ALOGI("ORV-DSP LED status change to %d", target);
    }
    pthread_mutex_unlock(&g_led_lock);
}
