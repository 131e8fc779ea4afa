// Any datagram the DSP control driver can deliver, as the receiver hands it
// on: at most 40 bytes, exactly those, so a read past them shows. The link is
// up on a real channel endpoint and a played driver holds the kernel's port:
// a report of a known control must come back as exactly one echo of the same
// control and value, anything else as none.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <memory>

#include "monitor/dsp_netlink.h"
#include "orvhost/hostroot.h"
#include "orvhost/netlink.h"
#include "orvhost/qelvo.h"
#include "orvhost/vorthclient.h"

namespace {

int g_driver = -1;

// What the receiver does once its socket is bound.
bool bring_link_up() {
    orvhost::prepare_device_tree();
    g_driver = orvhost::netlink::open_endpoint(kDspNetlinkProtocol, kKernelPortId);
    int fd = socket(AF_NETLINK, SOCK_RAW, kDspNetlinkProtocol);
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_pid = kDspPortId;
    if (g_driver < 0 || fd < 0 ||
        bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) != 0) {
        __builtin_trap();
    }
    dsp_netlink_fd.store(fd);
    dsp_link_flags.fetch_or(kLinkUp);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = bring_link_up();
    (void)ready;
    const size_t n = size < kDspMsgSize ? size : kDspMsgSize;
    std::unique_ptr<uint8_t[]> msg(new uint8_t[n]);
    if (n > 0) memcpy(msg.get(), data, n);

    dsp_netlink_handle_message(msg.get(), n);

    dsp_netlink_msg sent;
    memset(&sent, 0, sizeof(sent));
    memcpy(&sent, data, n);
    const dsp_netlink_payload &p = sent.payload;
    const bool known = (memcmp(p.device, "MIC", 4) == 0 || memcmp(p.device, "SPEAKER", 8) == 0) &&
                       (p.type == 1 || p.type == 2);
    dsp_netlink_msg echo;
    ssize_t got = orvhost::netlink::recv_from(g_driver, &echo, sizeof(echo), nullptr, 0);
    if (known) {
        if (got != static_cast<ssize_t>(kDspMsgSize)) __builtin_trap();
        char device[16] = {};
        memcpy(device, memcmp(p.device, "MIC", 4) == 0 ? "MIC" : "SPEAKER",
               memcmp(p.device, "MIC", 4) == 0 ? 4 : 8);
        if (memcmp(echo.payload.device, device, sizeof(device)) != 0) __builtin_trap();
        if (echo.payload.type != p.type || echo.payload.value != p.value ||
            echo.payload.size != kDspPayloadSize || echo.header.nlmsg_len != kDspPayloadSize) {
            __builtin_trap();
        }
        if (orvhost::netlink::recv_from(g_driver, &echo, sizeof(echo), nullptr, 0) >= 0) {
            __builtin_trap();
        }
    } else if (got >= 0) {
        __builtin_trap();
    }
    // The stand-ins keep every call; forget them so long runs stay small.
    orvhost::qelvo::reset();
    orvhost::vorthclient::reset();
    return 0;
}
