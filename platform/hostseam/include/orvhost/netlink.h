// The device's private netlink protocols (17 USB audio gadget, 25 HDMI bridge,
// 31 DSP control) do not exist on a stock kernel, and user space cannot be
// port id 0. The host seam carries them over local datagram sockets named by
// (host root, protocol, port id): product code calls socket/bind/sendto/
// recvfrom/close on AF_NETLINK as on the device, and a test or tool plays the
// kernel driver by opening the endpoint of port id 0. Senders are reported
// as Linux does: only that endpoint has port id 0; a socket bound without a
// port id, or sending before it was bound, gets one of its own (the process
// id while free, then -4096, -4097, ...).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace orvhost::netlink {

inline constexpr int kProtoUacGadget = 17;
inline constexpr int kProtoHdmiBridge = 25;
inline constexpr int kProtoDspControl = 31;

// True for the protocols the seam carries.
bool is_carried(int protocol);

// Opens an endpoint bound to (protocol, port_id); port id 0 plays the kernel,
// any other a user-space process.
// Returns a descriptor (close it with close()) or -errno.
int open_endpoint(int protocol, uint32_t port_id);

// Sends one datagram from an endpoint to (protocol, port_id). Returns the byte
// count or -errno (-ECONNREFUSED when nobody holds that port).
ssize_t send_to(int fd, int protocol, uint32_t port_id, const void *data, size_t len);

// Receives one datagram, waiting up to timeout_ms (-1: forever). Returns the
// byte count (cut to len, as netlink does), -ETIMEDOUT or -errno. The sender's
// port id goes to *src_port when it is not null.
ssize_t recv_from(int fd, void *buf, size_t len, uint32_t *src_port, int timeout_ms);

// Makes socket() for the protocol fail with EPROTONOSUPPORT in this process,
// as when the driver is not loaded. The file <root>/sim/netlink/<protocol>.down
// does the same for every process under the root.
void set_available(int protocol, bool available);

}  // namespace orvhost::netlink
