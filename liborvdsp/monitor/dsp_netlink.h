// Channel to the DSP control driver: microphone and speaker mute and volume,
// exchanged as 40-byte messages on netlink protocol 31 (our port id 200, the
// kernel's 0). The driver reports a control, we apply it through the callback
// and echo it back; the host process sets, reads and hooks controls through
// the exports below, which keep C++ linkage (the host resolves their mangled
// names).
#pragma once

#include <linux/netlink.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <atomic>

#include "../core/orvdsp_export.h"

// Passed as int: the reserved values 3..16 are in range but name no control.
enum dsp_control_type : int {
    DSP_MIC_MUTE = 1,
    DSP_MIC_VOLUME = 2,
    DSP_SPK_MUTE = 17,
    DSP_SPK_VOLUME = 18,
};

// Behind the netlink header, both directions. A mute value is 0 or 1; a volume
// is in 1/256 dB, of which only the low 16 bits travel.
struct dsp_netlink_payload {
    char device[16];  // "MIC" or "SPEAKER", NUL-terminated on our side
    uint8_t type;     // 1 mute, 2 volume
    uint8_t reserved;
    int16_t value;
    int32_t size;  // 24, the payload size
};

struct dsp_netlink_msg {
    nlmsghdr header;  // nlmsg_len carries the payload size, not 40
    dsp_netlink_payload payload;
};

static_assert(sizeof(dsp_netlink_payload) == 24 && offsetof(dsp_netlink_payload, type) == 16 &&
                      offsetof(dsp_netlink_payload, value) == 18 &&
                      offsetof(dsp_netlink_payload, size) == 20,
              "DSP driver payload");
static_assert(sizeof(dsp_netlink_msg) == 40 && offsetof(dsp_netlink_msg, payload) == 16,
              "DSP driver message");

typedef int (*dsp_control_callback_fn)(dsp_control_type type, int value);

// Sets a control in the driver: stores it and sends it. 0 while the link is
// down or for a type outside 1..18; else the send result (40, or -1). A
// reserved type sends an all-zero payload.
ORV_EXPORT int dsp_set_control(dsp_control_type type, int value);
ORV_EXPORT int dsp_welba_control(dsp_control_type type, int value);

// The last value of a control the driver has reported at least once: 1 and
// *value set; otherwise 0 and *value untouched.
ORV_EXPORT int dsp_get_control(dsp_control_type type, int *value);

// Replaces the callback that applies reported values. Null is refused (0).
ORV_EXPORT int dsp_register_netlinkCallback(int (*callback)(dsp_control_type, int));

// Sends a prepared 24-byte payload behind a header whose nlmsg_len is
// `length`. 0 while the link is down; else the send result.
ORV_EXPORT int dsp_netlink_send_msg(unsigned char *payload, int length, int unused);

// The default callback: the value to the DSP library as a text command, mute
// and volume mirrored to the framework and the properties. Returns `value`.
ORV_EXPORT int example_notification_callback(dsp_control_type type, int value);

// Internal to the library.

inline constexpr int kDspNetlinkProtocol = 31;
inline constexpr int kDspPortId = 200;
inline constexpr int kKernelPortId = 0;
inline constexpr size_t kDspMsgSize = sizeof(dsp_netlink_msg);
inline constexpr int32_t kDspPayloadSize = sizeof(dsp_netlink_payload);

// dsp_link_flags: which controls the driver has reported, and the link.
inline constexpr int kReceivedMicMute = 1 << 0;
inline constexpr int kReceivedMicVolume = 1 << 1;
inline constexpr int kReceivedSpkMute = 1 << 2;
inline constexpr int kReceivedSpkVolume = 1 << 3;
inline constexpr int kLinkUp = 1 << 7;

// Channel state. No lock: each is one word, written whole. The receiver
// stores the descriptor before it raises kLinkUp (release), so a sender that
// sees the link up (acquire) sees the descriptor.
extern std::atomic<int> dsp_netlink_fd;
extern std::atomic<int> dsp_link_flags;
extern std::atomic<int> dsp_last_control;
extern std::atomic<dsp_control_callback_fn> dsp_control_callback;
// The speaker volume in dB last given to the DSP library by the default
// callback; it starts below every real volume.
extern std::atomic<float> last_spkvoldb;
inline constexpr float kInitialSpkVolDb = -255.0f;

// Reported control: its received bit, stored value and dsp_last_control.
void dsp_netlink_record(dsp_control_type type, int value);

// Whole dB from 1/256 dB: the quotient truncated toward zero, less one when
// positive (256 gives 0, 768 gives 2, -768 gives -3).
int dsp_volume_db(int value);

// One datagram from the driver, `size` bytes as received (any size; at most
// 40 are looked at, missing bytes read as zero).
void dsp_netlink_handle_message(const uint8_t *data, size_t size);

// The device field as text: at most 16 characters, always terminated.
void dsp_device_text(const dsp_netlink_payload &payload, char (&out)[17]);
