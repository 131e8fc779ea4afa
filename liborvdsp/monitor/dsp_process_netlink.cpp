// DSP driver receiver thread: opens the channel (again and again until the
// driver is there), then applies and echoes every control the driver reports.
// Logs carry no tag, as the driver channel always has.
#include <errno.h>
#include <log/log.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../core/timing.h"
#include "dsp_netlink.h"
#include "monitor.h"
#include "netlink_sender.h"

namespace {

// Returns a bound socket; retries without limit.
int open_channel() {
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_pid = kDspPortId;
    local.nl_groups = 0;
    for (;;) {
        int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, kDspNetlinkProtocol);
        if (fd < 0) {
            ALOGE("welba_dsp:create socket failed %d:%d", fd, errno);
        } else {
            ALOGI("welba_dsp:socket = %d", fd);
            int rc = bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local));
            if (rc == 0) return fd;
            ALOGE("welba_dsp:bind socket failed%d", rc);
            close(fd);
        }
        dsp_netlink_fd.store(-1, std::memory_order_relaxed);
        ALOGE("%s: welba_dsp:open_netlink_socket failed:%d,netlink_socket = %d", "dsp_process_netlink",
              kDspPortId, -1);
        orvdsp::sleep_ms(orvdsp::timing().netlink_retry_ms);
    }
}

// Known device, type byte 1 or 2: record, apply through the callback, echo
// what the callback made of it.
void apply(bool mic, const dsp_netlink_payload &p) {
    dsp_control_type control;
    if (p.type == 1) {
        control = mic ? DSP_MIC_MUTE : DSP_SPK_MUTE;
    } else if (p.type == 2) {
        control = mic ? DSP_MIC_VOLUME : DSP_SPK_VOLUME;
    } else {
        // Nothing to apply: no bit, no value, no echo.
        if (mic) {
            ALOGI("%s: welba_dsp:dsp_recv MIC Invalid string:type=%d\n", "parse_data", p.type);
        } else {
            ALOGI("%s: welba_dsp:dsp_recv SPEAKER Invalid string:type=%d\n", "parse_data", p.type);
        }
        return;
    }
    const int value = p.value;  // sign-extended
    dsp_netlink_record(control, value);
    const int applied = dsp_control_callback.load(std::memory_order_acquire)(control, value);
    dsp_set_control(control, applied);
    if (mic) {
        ALOGI("%s: welba_dsp:dsp_recv:MIC type=%d,set value=%d\n", "parse_data", p.type, applied);
    } else {
        ALOGI("%s: welba_dsp:dsp_recv:SPEAKER type=%d,set value=%d\n", "parse_data", p.type,
              applied);
    }
}

void parse_data(const dsp_netlink_payload &p) {
    if (p.size != kDspPayloadSize) {
        // Still parsed: the fields are where they always are.
        ALOGI("%s: welba_dsp:dsp_recv Invalid string:size=%d\n", "parse_data", p.size);
    }
    const bool mic = memcmp(p.device, "MIC", 4) == 0;
    const bool speaker = !mic && memcmp(p.device, "SPEAKER", 8) == 0;
    if (!mic && !speaker) {
        char device[17];
        dsp_device_text(p, device);
        ALOGI("%s: welba_dsp:dsp_recv:device:%s\n", "parse_data", device);
        return;
    }
    apply(mic, p);
}

}  // namespace

void dsp_netlink_handle_message(const uint8_t *data, size_t size) {
    // As the receive buffer: cleared, then what arrived, cut to 40 bytes.
    dsp_netlink_msg msg;
    memset(&msg, 0, sizeof(msg));
    memcpy(&msg, data, size < sizeof(msg) ? size : sizeof(msg));

    char device[17];
    dsp_device_text(msg.payload, device);
    ALOGE("%s:welba_dsp:revice data:%s,%d,%d,%d", "dsp_process_netlink", device, msg.payload.type,
          msg.payload.value, msg.payload.size);
    ALOGE("welba_dsp:enter parse_data!");
    parse_data(msg.payload);
}

void *dsp_process_netlink(void *arg) {
    ALOGE("%s:welba_dsp:pthread:%d ", "dsp_process_netlink", kDspPortId);

    const int fd = open_channel();
    dsp_netlink_fd.store(fd, std::memory_order_relaxed);
    dsp_link_flags.fetch_or(kLinkUp, std::memory_order_release);
    ALOGE("%s:welba_dsp:open_netlink_socket successful:%d,netlink_socket = %d", "dsp_process_netlink",
          kDspPortId, fd);

    KernelSenderCheck senders(nullptr, "dsp_process_netlink");
    while ((dsp_link_flags.load(std::memory_order_acquire) & kLinkUp) != 0) {
        ALOGI("%s:welba_dsp:net id:%d,waitting recv...", "dsp_process_netlink", kDspPortId);
        uint8_t buffer[kDspMsgSize] = {};
        sockaddr_nl from = {};
        socklen_t from_len = sizeof(from);
        ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from),
                             &from_len);
        if (n < 1) {
            ALOGE("%s:welba_dsp:revice failed", "dsp_process_netlink");
            continue;
        }
        if (!senders.accept(from, from_len)) continue;
        dsp_netlink_handle_message(buffer, static_cast<size_t>(n));
    }
    ALOGE("%s:welba_dsp:netlink break link ", "dsp_process_netlink");
    return arg;
}
