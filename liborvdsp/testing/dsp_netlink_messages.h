// Messages as the DSP control driver sends them, and a readable view of what
// the library sent back.
#pragma once

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "monitor/dsp_netlink.h"
#include "orvhost/logcapture.h"

namespace orvdsp_test {

// A driver message: `device` is copied raw (up to 16 bytes, so it may be left
// unterminated), the rest as given.
inline std::string dsp_message(const std::string &device, uint8_t type, int16_t value,
                               int32_t size = kDspPayloadSize) {
    dsp_netlink_msg msg;
    memset(&msg, 0, sizeof(msg));
    msg.header.nlmsg_len = kDspPayloadSize;
    memcpy(msg.payload.device, device.data(), std::min(device.size(), sizeof(msg.payload.device)));
    msg.payload.type = type;
    msg.payload.value = value;
    msg.payload.size = size;
    return std::string(reinterpret_cast<const char *>(&msg), sizeof(msg));
}

inline dsp_netlink_msg as_message(const std::string &bytes) {
    dsp_netlink_msg msg;
    memset(&msg, 0, sizeof(msg));
    memcpy(&msg, bytes.data(), std::min(bytes.size(), sizeof(msg)));
    return msg;
}

// The whole device field, zeros included.
inline std::string device_field(const dsp_netlink_msg &msg) {
    return std::string(msg.payload.device, sizeof(msg.payload.device));
}
inline std::string padded_device(const std::string &text) {
    std::string out = text;
    out.resize(16, '\0');
    return out;
}

// Lines of the driver channel (it logs without a tag) containing `needle`.
inline std::vector<orvhost::logcapture::Line> channel_lines(const std::string &needle) {
    std::vector<orvhost::logcapture::Line> out;
    for (const auto &l : orvhost::logcapture::lines()) {
        if (l.tag.empty() && l.msg.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
}

}  // namespace orvdsp_test
