// Layouts that cross a process or library boundary: the netlink messages of
// the gadget and DSP drivers, the stream-state record, the host-link record,
// the records handed to the DSP library and the exported globals. The other
// side of each was built by someone else, for the device's CPU; every build of
// ours (host and arm64) must lay them out the same way.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <orv_stream_fifo.h>

#include "core/dsp_core.h"
#include "core/qelvo.h"
#include "hostlink/status.h"
#include "hostlink/vorthclient.h"
#include "monitor/dsp_netlink.h"
#include "monitor/dspfifo.h"

namespace {

// Netlink: both private channels (gadget, DSP driver) build their header
// through these structs and put the payload right behind it.
static_assert(sizeof(nlmsghdr) == 16 && NLMSG_HDRLEN == 16, "netlink header");
static_assert(offsetof(nlmsghdr, nlmsg_len) == 0 && offsetof(nlmsghdr, nlmsg_type) == 4 &&
                      offsetof(nlmsghdr, nlmsg_flags) == 6 && offsetof(nlmsghdr, nlmsg_seq) == 8 &&
                      offsetof(nlmsghdr, nlmsg_pid) == 12,
              "netlink header fields");
static_assert(sizeof(sockaddr_nl) == 12 && offsetof(sockaddr_nl, nl_pid) == 4 &&
                      offsetof(sockaddr_nl, nl_groups) == 8,
              "netlink address");

// Gadget driver message: 144 bytes, 128 of payload behind the header.
constexpr size_t kGadgetMsgSize = 144;
static_assert(kGadgetMsgSize - NLMSG_HDRLEN == 128, "gadget payload");

// DSP driver message: 40 bytes, the 24-byte payload right behind the header.
static_assert(sizeof(dsp_netlink_msg) == 40 && offsetof(dsp_netlink_msg, payload) == NLMSG_HDRLEN,
              "DSP driver message");
static_assert(sizeof(dsp_netlink_payload) == 24 && offsetof(dsp_netlink_payload, type) == 16 &&
                      offsetof(dsp_netlink_payload, value) == 18 &&
                      offsetof(dsp_netlink_payload, size) == 20,
              "DSP driver payload");

// Stream-state record: 20 bytes, text of at most 18 characters and its NUL.
static_assert(ORV_STREAM_RECORD_SIZE == 20, "stream record");
static_assert(sizeof(ORV_RECORD_PLAYBACK_START) - 1 <= ORV_STREAM_RECORD_MAX_TEXT &&
                      sizeof(ORV_RECORD_PLAYBACK_STOP) - 1 <= ORV_STREAM_RECORD_MAX_TEXT &&
                      sizeof(ORV_RECORD_CAPTURE_START) - 1 <= ORV_STREAM_RECORD_MAX_TEXT &&
                      sizeof(ORV_RECORD_CAPTURE_STOP) - 1 <= ORV_STREAM_RECORD_MAX_TEXT,
              "stream record texts");

// Host-link record: packed, so it can sit at any address in the library's
// buffers; the compiler must then use unaligned accesses for its fields.
static_assert(sizeof(Notification) == 29 && alignof(Notification) == 1, "Notification");
static_assert(offsetof(Notification, type) == 0 && offsetof(Notification, source) == 4 &&
                      offsetof(Notification, event) == 8 && offsetof(Notification, direction) == 12 &&
                      offsetof(Notification, reserved) == 13 && offsetof(Notification, length) == 16 &&
                      offsetof(Notification, data) == 20 && offsetof(Notification, tag) == 28,
              "Notification fields");

// Records handed to the DSP library.
static_assert(sizeof(qelvo_framepos) == 24, "frame position");
static_assert(sizeof(qelvo_headpos_entry) == 28 && offsetof(qelvo_headpos_entry, g1) == 20 &&
                      offsetof(qelvo_headpos_entry, g2) == 24,
              "head-position entry");
static_assert(sizeof(qelvo_headpos_table) == 1804 && offsetof(qelvo_headpos_table, count) == 4 &&
                      offsetof(qelvo_headpos_table, entries) == 8 &&
                      offsetof(qelvo_headpos_table, tail) == 1800,
              "head-position table");
static_assert(sizeof(qelvo_audiopos) == 20 && offsetof(qelvo_audiopos, r3) == 8 &&
                      offsetof(qelvo_audiopos, r4) == 12 && offsetof(qelvo_audiopos, r5) == 16,
              "audio position");

// Exported globals: the host process reads them by name with its own idea of
// their width; 32-bit ints and floats, one-byte bools, 64-bit doubles and
// counters, naturally aligned.
#define ORV_PIN_GLOBAL(name, size)                                                   \
    static_assert(sizeof(name) == (size) && alignof(decltype(name)) == (size), #name)
#define ORV_PIN_ARRAY(name, count, element)                                          \
    static_assert(sizeof(name) == (count) * (element) &&                             \
                          alignof(decltype(name)) == (element),                      \
                  #name)
ORV_PIN_GLOBAL(device_type, 4);
ORV_PIN_GLOBAL(mic_eq, 4);
ORV_PIN_GLOBAL(miceq_enb, 4);
ORV_PIN_GLOBAL(spk_eq, 4);
ORV_PIN_GLOBAL(spkeq_enb, 4);
ORV_PIN_GLOBAL(mic_sndcap, 4);
ORV_PIN_GLOBAL(mic_ns, 4);
ORV_PIN_GLOBAL(spk_ns, 4);
ORV_PIN_GLOBAL(spk_auv, 4);
ORV_PIN_GLOBAL(cam_frm, 4);
ORV_PIN_GLOBAL(cam_dep, 4);
ORV_PIN_GLOBAL(cam_ang, 4);
ORV_PIN_GLOBAL(uac_enb, 4);
ORV_PIN_GLOBAL(analog_mod, 4);
ORV_PIN_GLOBAL(analog_enb, 4);
ORV_PIN_GLOBAL(aec_mode, 4);
ORV_PIN_GLOBAL(uac_status, 4);
ORV_PIN_GLOBAL(actualuac_status, 4);
ORV_PIN_GLOBAL(uac_recording, 1);
ORV_PIN_GLOBAL(bt_status, 4);
ORV_PIN_GLOBAL(bt_incoming_call, 1);
ORV_PIN_GLOBAL(hfp_spkvolume, 4);
ORV_PIN_GLOBAL(btspk_mute, 4);
ORV_PIN_GLOBAL(mic_mute, 4);
ORV_PIN_GLOBAL(led_status, 4);
ORV_PIN_GLOBAL(hp_jack, 4);
ORV_PIN_GLOBAL(hdmi_jack, 4);
ORV_PIN_GLOBAL(analogstatus, 4);
ORV_PIN_GLOBAL(hdmistatus, 4);
ORV_PIN_GLOBAL(uac_playback_state, 4);
ORV_PIN_GLOBAL(uac_capture_state, 4);
ORV_PIN_GLOBAL(a2dp_playback_state, 4);
ORV_PIN_GLOBAL(uac_playback_freeze, 4);
ORV_PIN_GLOBAL(uac_capture_freeze, 4);
ORV_PIN_ARRAY(uacp_sliding_window, 10, 4);
ORV_PIN_ARRAY(uacc_sliding_window, 10, 4);
ORV_PIN_ARRAY(a2dp_sliding_window, 10, 4);
ORV_PIN_GLOBAL(uacp_window_sum, 8);
ORV_PIN_GLOBAL(uacc_window_sum, 8);
ORV_PIN_GLOBAL(a2dp_window_sum, 8);
ORV_PIN_GLOBAL(uacp_sample_num, 4);
ORV_PIN_GLOBAL(uacc_sample_num, 4);
ORV_PIN_GLOBAL(a2dp_sample_num, 4);
ORV_PIN_GLOBAL(uacp_timing, 8);
ORV_PIN_GLOBAL(uacc_timing, 8);
ORV_PIN_GLOBAL(a2dp_timing, 8);
#undef ORV_PIN_ARRAY
#undef ORV_PIN_GLOBAL

template <typename T>
std::vector<uint8_t> bytes_of(const T &v) {
    std::vector<uint8_t> out(sizeof(T));
    memcpy(out.data(), &v, sizeof(T));
    return out;
}

std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> le_float(float f) {
    uint32_t v;
    memcpy(&v, &f, sizeof(v));
    return le32(v);
}

std::vector<uint8_t> slice(const std::vector<uint8_t> &b, size_t off, size_t len) {
    return {b.begin() + off, b.begin() + off + len};
}

// Byte order is what static_asserts cannot see: every field is little-endian
// at its offset, and a four-character code spells its name backwards.
TEST(WireLayout, NotificationBytes) {
    Notification n;
    memset(&n, 0xee, sizeof(n));
    n.type = UVCD;
    n.source = UACD;
    n.event = 0x01020304;
    n.direction = 4;
    n.reserved[0] = n.reserved[1] = n.reserved[2] = 0;
    n.length = 29;
    n.data_slot = 0x1122334455667788ull;
    n.tag = 0x5a;
    const auto b = bytes_of(n);

    EXPECT_EQ(slice(b, 0, 4), (std::vector<uint8_t>{'D', 'C', 'V', 'U'}));
    EXPECT_EQ(slice(b, 4, 4), (std::vector<uint8_t>{'D', 'C', 'A', 'U'}));
    EXPECT_EQ(slice(b, 8, 4), le32(0x01020304));
    EXPECT_EQ(b[12], 4);
    EXPECT_EQ(slice(b, 13, 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(slice(b, 16, 4), le32(29));
    EXPECT_EQ(slice(b, 20, 8), (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(b[28], 0x5a);

    // The payload pointer shares its slot with the 8-byte view: what the
    // library stores as a pointer is read back whole.
    int payload = 0;
    n.data_slot = 0;
    n.data = &payload;
    uint64_t slot;
    memcpy(&slot, bytes_of(n).data() + 20, sizeof(slot));
    EXPECT_EQ(slot, reinterpret_cast<uintptr_t>(&payload));
}

TEST(WireLayout, FourCharacterCodesSpellTheirNames) {
    struct Case {
        uint32_t code;
        const char *name;
    };
    for (const Case &c : {Case{UACD, "UACD"}, Case{UVCD, "UVCD"}, Case{FRWK, "FRWK"},
                          Case{SYSC, "SYSC"}}) {
        const auto b = bytes_of(c.code);
        const std::string backwards(b.rbegin(), b.rend());
        EXPECT_EQ(backwards, c.name);
    }
}

TEST(WireLayout, HeadPositionTableBytes) {
    qelvo_headpos_table t;
    memset(&t, 0, sizeof(t));
    t.h0 = -2;
    t.count = 64;
    t.tail = 1.5f;
    for (int k : {0, 1, 63}) {
        qelvo_headpos_entry &e = t.entries[k];
        for (int i = 0; i < 5; ++i) e.e[i] = 1000 * k + i;
        e.g1 = 0.25f * static_cast<float>(k);
        e.g2 = -0.5f;
    }
    const auto b = bytes_of(t);
    EXPECT_EQ(slice(b, 0, 4), le32(static_cast<uint32_t>(-2)));
    EXPECT_EQ(slice(b, 4, 4), le32(64));
    EXPECT_EQ(slice(b, 1800, 4), le_float(1.5f));
    for (int k : {0, 1, 63}) {
        SCOPED_TRACE(k);
        const size_t at = 8 + 28 * static_cast<size_t>(k);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(slice(b, at + 4 * i, 4), le32(1000 * k + i));
        EXPECT_EQ(slice(b, at + 20, 4), le_float(0.25f * static_cast<float>(k)));
        EXPECT_EQ(slice(b, at + 24, 4), le_float(-0.5f));
    }
}

TEST(WireLayout, AudioPositionResultBytes) {
    const qelvo_audiopos r{7, -8, 9, 2.0f, -3.0f};
    const auto b = bytes_of(r);
    EXPECT_EQ(slice(b, 0, 4), le32(7));
    EXPECT_EQ(slice(b, 4, 4), le32(static_cast<uint32_t>(-8)));
    EXPECT_EQ(slice(b, 8, 4), le32(9));
    EXPECT_EQ(slice(b, 12, 4), le_float(2.0f));
    EXPECT_EQ(slice(b, 16, 4), le_float(-3.0f));
}

// The gadget message header as the driver reads it: length 144, sender's port
// id at 12, the rest zero.
TEST(WireLayout, NetlinkHeaderBytes) {
    uint8_t msg[kGadgetMsgSize] = {};
    auto *hdr = reinterpret_cast<nlmsghdr *>(msg);
    hdr->nlmsg_len = kGadgetMsgSize;
    hdr->nlmsg_pid = 101;
    const std::vector<uint8_t> head(msg, msg + NLMSG_HDRLEN);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 101, 0, 0, 0}));
}

// The DSP driver reads the payload at fixed offsets: device text at 16,
// type at 32, the signed 16-bit value at 34, the payload size at 36.
TEST(WireLayout, DspDriverMessageBytes) {
    dsp_netlink_msg m;
    memset(&m, 0, sizeof(m));
    m.header.nlmsg_len = 24;
    m.header.nlmsg_pid = 200;
    memcpy(m.payload.device, "SPEAKER", 8);
    m.payload.type = 2;
    m.payload.value = -50 * 256;
    m.payload.size = 24;
    const auto b = bytes_of(m);
    EXPECT_EQ(slice(b, 0, 4), le32(24));
    EXPECT_EQ(slice(b, 12, 4), le32(200));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data()) + 16), "SPEAKER");
    EXPECT_EQ(b[32], 2);
    EXPECT_EQ(b[33], 0);
    EXPECT_EQ(slice(b, 34, 2), (std::vector<uint8_t>{0x00, 0xce}));  // -12800
    EXPECT_EQ(slice(b, 36, 4), le32(24));
}

}  // namespace
