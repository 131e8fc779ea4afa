// DSP main thread: brings the DSP up, then watches its own placement.
#define LOG_TAG "orv_dsp"

#include <cutils/properties.h>
#include <log/log.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include "../hostlink/notification.h"
#include "../hostlink/status.h"
#include "../monitor/monitor.h"
#include "dsp_core.h"
#include "qelvo.h"
#include "timing.h"

namespace {

// The one CPU dsp_main pins itself to. log_placement also stops its scan at this number, so it
// only reports CPUs 0 through 7.
constexpr int kDspCpu = 7;
constexpr size_t kCpuSetBytes = 128;  // the kernel's 1024-CPU set

// A 128-byte set on every ABI: a 32-bit C library's cpu_set_t may be
// smaller, so the set is sized here and used through the sized macros.
struct CpuSet {
    // The words are zeroed, so only bits set on purpose are set. That is 16 words where unsigned
    // long is 8 bytes and 32 where it is 4; the static_assert below holds in both cases.
    unsigned long words[kCpuSetBytes / sizeof(unsigned long)] = {};
    cpu_set_t *get() { return reinterpret_cast<cpu_set_t *>(words); }
};
static_assert(sizeof(CpuSet) == kCpuSetBytes, "cpu set size");

void log_placement(int policy) {
    CpuSet set;
    // The return value is not checked. If the call fails, the set stays all zero and no CPU line
    // is logged.
    sched_getaffinity(0, kCpuSetBytes, set.get());
    for (int cpu = 0; cpu <= kDspCpu; ++cpu) {
        if (CPU_ISSET_S(cpu, kCpuSetBytes, set.get())) ALOGI("send_poll thread is running processor : %d\n", cpu);
    }
    // The policy was read once when dsp_main started and is passed in. Each round therefore logs
    // the policy the thread started with, not a fresh reading.
    switch (policy) {
        case SCHED_OTHER: ALOGI("SCHED_OTHER\n"); break;
        case SCHED_FIFO: ALOGI("SCHED_FIFO\n"); break;
        case SCHED_RR: ALOGI("SCHED_RR\n"); break;
        default: break;
    }
}

}  // namespace

void *dsp_main(void *arg) {
    ALOGI("system has %i processor(s)---ret=%d.\n", static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)),
          dsp_status_from_arg(arg));

    // These are defaults in case pthread_getschedparam fails, so policy is never read
    // uninitialised.
    int policy = SCHED_OTHER;
    sched_param param = {};
    pthread_getschedparam(pthread_self(), &policy, &param);

    CpuSet set;
    // Only CPU 7 is set. sched_setaffinity with pid 0 applies to the calling thread alone, and a
    // failure is ignored.
    CPU_SET_S(kDspCpu, kCpuSetBytes, set.get());
    sched_setaffinity(0, kCpuSetBytes, set.get());

    orvdsp::sleep_ms(orvdsp::timing().start_delay_ms);

    // The HDMI property picks the model: true gives model 2 and device_type 1, false gives model 1
    // and device_type 0.
    int model = 1;
    if (property_get_bool("persist.vendor.audio.hdmi", false)) {
        orv_store(device_type, 1);
        model = 2;
    } else {
        orv_store(device_type, 0);
    }
    qelvo_init_by_model(model);
    qelvo_start();
    jack_status_dsp_started();

    register_notification_callback(UACD, notification_dsp_callback, nullptr);

    pthread_t netlink_thread;
    if (pthread_create(&netlink_thread, nullptr, dsp_process_netlink, nullptr) != 0) {
        ALOGE("%s:welba_netlink_thread create failed", "dsp_main");
    } else {
        ALOGI("%s:welba_netlink_thread creat su\n", "dsp_main");
    }

    // Runs after the netlink thread has been started and after qelvo_start.
    qelvo_load_parameters();

    // Never returns. Each round logs placement and then sleeps monitor_period_ms, which is 20000
    // on the device.
    for (;;) {
        log_placement(policy);
        orvdsp::sleep_ms(orvdsp::timing().monitor_period_ms);
    }
}
