// HDMI hot-plug listener thread: one blocking receive after another, for the
// life of the host process.
#define LOG_TAG "orv_dsp"

#include "hdmi_in.h"

#include <log/log.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../core/dsp_core.h"
#include "../hostlink/status.h"
#include "monitor.h"
#include "netlink_sender.h"

int open_netlink_socket_hdmi(struct sockaddr_nl addr) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, kHdmiNetlinkProtocol);
    if (fd < 0) {
        ALOGE("create socket failed");
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
        ALOGE("bind socket failed");
        close(fd);
        return -1;
    }
    return fd;
}

void hdmi_handle_message(const char *msg, size_t size) {
    // "on" is two bytes and "off" three: "onwards" is on, "ofX" is nothing.
    const char *payload = msg + kHdmiPayloadOffset;
    if (size >= kHdmiPayloadOffset + 2 && memcmp(payload, "on", 2) == 0) {
        orv_store(hdmi_jack, 1);
    } else if (size >= kHdmiPayloadOffset + 3 && memcmp(payload, "off", 3) == 0) {
        orv_store(hdmi_jack, 0);
    }
    // Every message, so that a headphone change made elsewhere is seen too.
    update_hdmistatus();
}

void *hdmi_in(void *arg) {
    ALOGI("Entry hdmi netlink thread ret %d", dsp_status_from_arg(arg));

    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_pid = kHdmiPortId;
    local.nl_groups = 0;
    int fd = open_netlink_socket_hdmi(local);
    if (fd < 0) {
        ALOGE("control hdmi: open_netlink_socket failed netlink_socket_hdmi = %d", fd);
        ALOGE("control: exit!");
        pthread_exit(nullptr);
    }

    // One spare byte past the largest datagram keeps the payload a C string
    // whatever the driver sends.
    char msg[kHdmiMsgSize + 1] = {};
    KernelSenderCheck senders(LOG_TAG, "hdmi_in");
    for (;;) {
        ALOGI("%s receiving messages from lt9611....%s", "hdmi_in", msg + kHdmiPayloadOffset);
        memset(msg, 0, sizeof(msg));
        sockaddr_nl from = {};
        socklen_t from_len = sizeof(from);
        ssize_t n = recvfrom(fd, msg, kHdmiMsgSize, 0, reinterpret_cast<sockaddr *>(&from),
                             &from_len);
        if (n <= 0) {
            ALOGE("%s: revice failed", "hdmi_in");
            continue;
        }
        if (!senders.accept(from, from_len)) {
            memset(msg, 0, sizeof(msg));  // its text is not the bridge's: kept out of the waiting line
            continue;
        }
        hdmi_handle_message(msg, static_cast<size_t>(n));
    }
}
