// HDMI hot-plug listener: the HDMI bridge driver says "on" or "off" on netlink
// protocol 25 (our port id 150); hdmi_jack follows, and after every message
// the HDMI status given to the DSP is derived again.
#pragma once

#include <linux/netlink.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "../core/orvdsp_export.h"

// Socket of protocol 25 bound to `addr`. -1 (logged) when it cannot be
// created or bound; a socket that cannot be bound is closed again.
ORV_EXPORT int open_netlink_socket_hdmi(struct sockaddr_nl addr);

// Internal to the library.

inline constexpr int kHdmiNetlinkProtocol = 25;
inline constexpr int kHdmiPortId = 150;
// Largest datagram we take; a longer one is cut, as netlink does.
inline constexpr size_t kHdmiMsgSize = 144;
inline constexpr size_t kHdmiPayloadOffset = NLMSG_HDRLEN;

// One datagram as received: `size` bytes, the netlink header (not looked at)
// and then the payload. Moves hdmi_jack on "on"/"off", then re-derives the
// HDMI status. Reads nothing past `size`.
void hdmi_handle_message(const char *msg, size_t size);
