// Analog and HDMI output state derived from the jacks, as the DSP knows it.
#define LOG_TAG "orv_dsp"

#include <pthread.h>

#include "../core/dsp_core.h"
#include "status.h"

namespace {

// Start-up, the stream FIFO reader, the HDMI listener and the host-link
// handler all re-derive these; the store and its command go together so the
// DSP's last word always matches the global.
pthread_mutex_t g_jack_lock = PTHREAD_MUTEX_INITIALIZER;

// The HDMI listener runs from the library's load, seconds before the DSP
// library starts, and the start-up load tells only what changed: a state
// told early would never reach the running DSP. Under the jack lock.
bool g_dsp_started = false;
bool g_analog_told_early = false;
bool g_hdmi_told_early = false;

}  // namespace

int update_analogstatus() {
    pthread_mutex_lock(&g_jack_lock);
    int value = 0;
    if (orv_load(hp_jack) == 1 && orv_load(analog_enb) == 1) value = orv_plus_one(orv_load(analog_mod));
    const bool changed = value != orv_load(analogstatus);
    if (changed) {
        orv_store(analogstatus, value);
        dsp_send_command(kCommandLimit, "analogstatus %d", value);
        if (!g_dsp_started) g_analog_told_early = true;
    }
    pthread_mutex_unlock(&g_jack_lock);
    return changed ? 1 : 0;
}

void update_hdmistatus() {
    pthread_mutex_lock(&g_jack_lock);
    const int value = (orv_load(hp_jack) == 0 && orv_load(hdmi_jack) == 1) ? 1 : 0;
    if (value != orv_load(hdmistatus)) {
        orv_store(hdmistatus, value);
        dsp_send_command(kCommandLimit, "hdmistatus %d", value);
        if (!g_dsp_started) g_hdmi_told_early = true;
    }
    pthread_mutex_unlock(&g_jack_lock);
}

void jack_status_dsp_started() {
    pthread_mutex_lock(&g_jack_lock);
    g_dsp_started = true;
    if (g_analog_told_early) dsp_send_command(kCommandLimit, "analogstatus %d", orv_load(analogstatus));
    if (g_hdmi_told_early) dsp_send_command(kCommandLimit, "hdmistatus %d", orv_load(hdmistatus));
    pthread_mutex_unlock(&g_jack_lock);
}
