// The DSP driver channel's state and the exports that set, read and hook its
// controls. Logs carry no tag, as the driver channel always has.
#include "dsp_netlink.h"

#include <log/log.h>
#include <string.h>
#include <sys/socket.h>

// The descriptor means nothing until kLinkUp is set in dsp_link_flags.
std::atomic<int> dsp_netlink_fd{0};
std::atomic<int> dsp_link_flags{0};
std::atomic<int> dsp_last_control{0};
// Reports go to the default callback until dsp_register_netlinkCallback replaces it.
std::atomic<dsp_control_callback_fn> dsp_control_callback{example_notification_callback};

namespace {

// Host sets also write these values, but dsp_get_control returns them only after the matching
// received bit is set.
std::atomic<int> dsp_mic_mute_value{0};
std::atomic<int> dsp_mic_volume_value{0};
std::atomic<int> dsp_spk_mute_value{0};
std::atomic<int> dsp_spk_volume_value{0};

// 1..18 is the accepted range. The reserved types 3..16 inside it are not in kControls, so they
// are sent as a zeroed payload.
constexpr int kFirstType = 1;
constexpr int kLastType = 18;

struct Control {
    dsp_control_type type;
    const char *device;
    uint8_t msg_type;
    int received_bit;
    std::atomic<int> *value;
};

// The four controls, each with its device text, wire type (1 mute, 2 volume), received bit and
// stored value.
const Control kControls[] = {
        {DSP_MIC_MUTE, "MIC", 1, kReceivedMicMute, &dsp_mic_mute_value},
        {DSP_MIC_VOLUME, "MIC", 2, kReceivedMicVolume, &dsp_mic_volume_value},
        {DSP_SPK_MUTE, "SPEAKER", 1, kReceivedSpkMute, &dsp_spk_mute_value},
        {DSP_SPK_VOLUME, "SPEAKER", 2, kReceivedSpkVolume, &dsp_spk_volume_value},
};

// Null for the reserved types and anything out of range.
const Control *find_control(int type) {
    for (const Control &c : kControls) {
        if (c.type == type) return &c;
    }
    return nullptr;
}

bool in_range(int type) { return type >= kFirstType && type <= kLastType; }

bool link_up() { return (dsp_link_flags.load(std::memory_order_acquire) & kLinkUp) != 0; }

void log_message(const dsp_netlink_payload &p) {
    char device[17];
    dsp_device_text(p, device);
    ALOGE("%s:welba_dsp:dsp_netlink_send_msg=%s,type:%d,value:%d,size:%d", "dsp_netlink_send_msg",
          device, p.type, p.value, p.size);
}

// One system call per message, so concurrent senders never interleave.
int send_to_kernel(const dsp_netlink_msg &msg) {
    // The kernel is unicast port 0 with no multicast groups.
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    kernel.nl_pid = kKernelPortId;
    kernel.nl_groups = 0;
    // The full 40-byte struct is always sent, whatever nlmsg_len says. A relaxed load is enough
    // after link_up's acquire.
    return static_cast<int>(sendto(dsp_netlink_fd.load(std::memory_order_relaxed), &msg,
                                   sizeof(msg), 0, reinterpret_cast<const sockaddr *>(&kernel),
                                   sizeof(kernel)));
}

dsp_netlink_msg make_header(uint32_t length) {
    dsp_netlink_msg msg;
    // Zeroing the whole message is what leaves a reserved type's payload all zero, and a short
    // device name padded with NULs.
    memset(&msg, 0, sizeof(msg));
    msg.header.nlmsg_len = length;
    msg.header.nlmsg_type = 0;
    msg.header.nlmsg_flags = 0;
    msg.header.nlmsg_seq = 0;
    msg.header.nlmsg_pid = kDspPortId;
    return msg;
}

}  // namespace

void dsp_device_text(const dsp_netlink_payload &payload, char (&out)[17]) {
    // The driver need not terminate it; we never read past the field.
    memcpy(out, payload.device, sizeof(payload.device));
    // The device field is 16 bytes and out has room for 17, so the terminator always fits after
    // the copied bytes.
    out[sizeof(payload.device)] = '\0';
}

void dsp_netlink_record(dsp_control_type type, int value) {
    const Control *c = find_control(type);
    if (c == nullptr) return;
    // The value is stored before the bit is raised with release. A reader that sees the bit with
    // acquire, as dsp_get_control does, sees this value.
    c->value->store(value, std::memory_order_relaxed);
    dsp_last_control.store(type, std::memory_order_relaxed);
    dsp_link_flags.fetch_or(c->received_bit, std::memory_order_release);
}

int dsp_set_control(dsp_control_type type, int value) {
    // The link check comes first, so while the link is down even an out-of-range type returns 0.
    if (!link_up()) return 0;
    if (!in_range(type)) return 0;

    dsp_netlink_msg msg = make_header(kDspPayloadSize);
    if (const Control *c = find_control(type)) {
        // The received bit stays as it is: only the driver's report sets it.
        c->value->store(value, std::memory_order_relaxed);
        // This copies at most 15 bytes, so the last byte keeps the zero from make_header.
        strncpy(msg.payload.device, c->device, sizeof(msg.payload.device) - 1);
        msg.payload.type = c->msg_type;
        // Only the low 16 bits are kept: 70000 goes out as 4464.
        msg.payload.value = static_cast<int16_t>(value);
        msg.payload.size = kDspPayloadSize;
    }
    log_message(msg.payload);
    // The link is checked again just before sending, so if it has gone down since the first check,
    // the call returns 0 instead of sending on the descriptor.
    if (!link_up()) return 0;
    return send_to_kernel(msg);
}

int dsp_welba_control(dsp_control_type type, int value) { return dsp_set_control(type, value); }

int dsp_get_control(dsp_control_type type, int *value) {
    const Control *c = find_control(type);
    if (c == nullptr || value == nullptr) return 0;
    // The acquire load pairs with the release in dsp_netlink_record.
    if ((dsp_link_flags.load(std::memory_order_acquire) & c->received_bit) == 0) return 0;
    *value = c->value->load(std::memory_order_relaxed);
    return 1;
}

int dsp_register_netlinkCallback(int (*callback)(dsp_control_type, int)) {
    if (callback == nullptr) return 0;
    dsp_control_callback.store(callback, std::memory_order_release);
    return 1;
}

// length only becomes nlmsg_len. The payload is always read as 24 bytes, so the caller must supply
// at least that many. The third argument is ignored.
int dsp_netlink_send_msg(unsigned char *payload, int length, int) {
    if (payload == nullptr) return 0;
    dsp_netlink_msg msg = make_header(static_cast<uint32_t>(length));
    memcpy(&msg.payload, payload, sizeof(msg.payload));
    log_message(msg.payload);
    if (!link_up()) return 0;
    return send_to_kernel(msg);
}
