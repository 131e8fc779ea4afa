// Start-up: the host process's one call into the library.
#define LOG_TAG "orv_dsp"

#include <errno.h>
#include <log/log.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "../hostlink/status.h"
#include "../monitor/monitor.h"
#include "dsp_core.h"

namespace {

constexpr int kDspMainPriority = 50;  // SCHED_FIFO

// dsp_main runs real-time with its own policy, not the creator's.
int start_dsp_main(pthread_t *thread, int status) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    sched_param param = {};
    param.sched_priority = kDspMainPriority;
    pthread_attr_setschedparam(&attr, &param);
    int ret = pthread_create(thread, &attr, dsp_main, dsp_status_arg(status));
    pthread_attr_destroy(&attr);
#ifdef ORV_HOST_BUILD
    // A host without the privilege gets a normal thread; the device must not.
    if (ret == EPERM) {
        ALOGW("%s: SCHED_FIFO %d refused (%s), dsp_main runs without real-time policy",
              "dspstub_init", kDspMainPriority, strerror(ret));
        ret = pthread_create(thread, nullptr, dsp_main, dsp_status_arg(status));
    }
#endif
    return ret;
}

}  // namespace

extern "C" void dspstub_init(void) {
    pthread_t binder_thread, fifo_thread, hdmi_thread, dsp_thread, reboot_thread;
    int ret = 0;

    ALOGI("the child's getpriority is:%d\n", getpriority(PRIO_PROCESS, getpid()));
    errno = 0;
    int niced = nice(-20);
#ifdef ORV_HOST_BUILD
    if (niced == -1 && errno != 0) {
        ALOGW("%s: nice(-20) refused (%s), going on at the normal priority", "dspstub_init",
              strerror(errno));
    }
#else
    (void)niced;
#endif
    ALOGI("after nice(%d), the child's getpriority is:%d\n", -20,
          getpriority(PRIO_PROCESS, getpid()));

    ret = pthread_create(&binder_thread, nullptr, android::createAudio, dsp_status_arg(ret));
    if (ret != 0) {
        ALOGE("vndbinder_thread creat ---------- failed\n");
        exit(1);
    }
    ALOGI("vndbinder_thread creat su\n");

    ret = pthread_create(&fifo_thread, nullptr, dspfifo_init, dsp_status_arg(ret));
    ret = pthread_create(&hdmi_thread, nullptr, hdmi_in, dsp_status_arg(ret));

    ret = start_dsp_main(&dsp_thread, ret);
    if (ret != 0) {
        ALOGE("Dsp thread creat ---------- failed\n");
        exit(1);
    }
    ALOGI("thread creat su\n");

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_create(&reboot_thread, &attr, query_reboot_status, nullptr);
    pthread_attr_destroy(&attr);

    // Goes out before dsp_main has the DSP running: the camera side only needs
    // to know the library is loaded.
    static char ready[] = "dsp_ready";
    uac_send_to_uvc_event(140, ready, sizeof(ready));
}
