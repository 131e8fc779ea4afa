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

}  // namespace

int update_analogstatus() {
    pthread_mutex_lock(&g_jack_lock);
    int value = 0;
    if (orv_load(hp_jack) == 1 && orv_load(analog_enb) == 1) value = orv_plus_one(orv_load(analog_mod));
    const bool changed = value != orv_load(analogstatus);
    if (changed) {
        orv_store(analogstatus, value);
        dsp_send_command(kCommandLimit, "analogstatus %d", value);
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
    }
    pthread_mutex_unlock(&g_jack_lock);
}
