// Stream-state FIFO reader. Until the reader lands it only reports and stays.
#define LOG_TAG "orv_dsp"

#include <log/log.h>
#include <unistd.h>

#include "../core/dsp_core.h"
#include "../core/timing.h"
#include "monitor.h"

void *dspfifo_init(void *arg) {
    ALOGI("dsp_fifo has %i processor(s)---ret=%d.\n", static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)),
          dsp_status_from_arg(arg));
    orvdsp::sleep_ms(orvdsp::timing().fifo_start_delay_ms);
    dsp_thread_park();
}
