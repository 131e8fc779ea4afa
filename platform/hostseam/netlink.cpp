/*
 * Emulates netlink sockets on the host for a few protocols. Each one is backed by an AF_UNIX
 * datagram socket in the abstract namespace, named from the host root, the protocol and the port
 * id. The __wrap_ functions record the protocol of each socket they open in a per-descriptor
 * table. Later calls look that table up, so ordinary descriptors go straight to the __real_
 * functions. Netlink port ids are turned into names on send, and sender names are parsed back into
 * nl_pid on receive. Tests and tools play the kernel or another process through open_endpoint,
 * send_to and recv_from.
 */
#include "orvhost/netlink.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <linux/netlink.h>

#include <atomic>
#include <string>

#include "orvhost/hostroot.h"

extern "C" {
// The unwrapped calls, used for the seam's own AF_UNIX sockets so that its work does not loop back
// through the __wrap_ functions below.
int __real_socket(int domain, int type, int protocol);
int __real_bind(int fd, const struct sockaddr *addr, socklen_t len);
ssize_t __real_sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *addr,
                      socklen_t alen);
ssize_t __real_recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *addr,
                        socklen_t *alen);
int __real_close(int fd);
int __real_access(const char *path, int mode);
}

namespace orvhost::netlink {
namespace {

// Descriptors at or above this can't be recorded: __wrap_socket refuses them with EMFILE, and
// proto_of treats them as ordinary.
constexpr int kMaxFd = 4096;
// Protocol carried on each descriptor (0: an ordinary descriptor).
std::atomic<int> g_fd_proto[kMaxFd];
// Set by set_available and indexed by protocol & 31, so protocols that differ by a multiple of 32
// share one flag.
std::atomic<bool> g_down[32];

// 64-bit FNV-1a of the host root, which keeps names short while still telling roots apart.
uint64_t fnv1a(const std::string &s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Abstract socket name of (root, protocol, port): nothing is left on disk and
// the length stays far below sun_path whatever the root is.
socklen_t endpoint_addr(int protocol, uint32_t port, sockaddr_un *out) {
    // sun_path[0] stays 0 from the memset, which places the name in Linux's abstract namespace.
    // The returned length counts that byte and the text but no terminator. For example, protocol
    // 25 and port 150 give "orvnl-" (6) + 16 hex digits + "-25" (3) + "-150" (4) = 29 characters,
    // so the length is offsetof(sun_path) + 30.
    memset(out, 0, sizeof(*out));
    out->sun_family = AF_UNIX;
    int n = snprintf(out->sun_path + 1, sizeof(out->sun_path) - 1, "orvnl-%016llx-%d-%u",
                     static_cast<unsigned long long>(fnv1a(host_root())), protocol, port);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// The port is read from the text after the last dash. A name that is not abstract, or an address
// no longer than the family plus one byte, gives false. Port -4096 was printed by %u as
// 4294963200, and it parses back to that value.
bool port_from_addr(const sockaddr_un &addr, socklen_t len, uint32_t *port) {
    if (len <= offsetof(sockaddr_un, sun_path) + 1 || addr.sun_path[0] != '\0') return false;
    std::string name(addr.sun_path + 1, len - offsetof(sockaddr_un, sun_path) - 1);
    size_t dash = name.rfind('-');
    if (dash == std::string::npos) return false;
    *port = static_cast<uint32_t>(strtoul(name.c_str() + dash + 1, nullptr, 10));
    return true;
}

// 0 means the descriptor was not opened by __wrap_socket or lies outside the table.
int proto_of(int fd) { return (fd >= 0 && fd < kMaxFd) ? g_fd_proto[fd].load() : 0; }

// A protocol is down if set_available turned it off or the marker
// <root>/sim/netlink/<protocol>.down exists. The marker is checked at every socket call.
bool available(int protocol) {
    if (g_down[protocol & 31].load()) return false;
    std::string marker = host_root() + "/sim/netlink/" + std::to_string(protocol) + ".down";
    return __real_access(marker.c_str(), F_OK) != 0;
}

int bind_port(int fd, int protocol, uint32_t port) {
    sockaddr_un addr;
    socklen_t len = endpoint_addr(protocol, port, &addr);
    return __real_bind(fd, reinterpret_cast<sockaddr *>(&addr), len);
}

// Linux's choice of a port id for a socket that did not name one: the
// process id while it is free, then -4096, -4097, ... Never 0: that is the
// kernel's.
std::atomic<int32_t> g_rover{-4096};

// The first try is the process id. Only EADDRINUSE keeps the search going; any other bind error
// ends it with -1 and that errno.
int autobind(int fd, int protocol) {
    if (bind_port(fd, protocol, static_cast<uint32_t>(getpid())) == 0) return 0;
    for (int tries = 0; tries < 4096 && errno == EADDRINUSE; ++tries) {
        // fetch_sub hands out -4096, then -4097, and so on. If the counter wraps around above
        // -4096, it restarts at -4096.
        int32_t port = g_rover.fetch_sub(1);
        if (port > -4096) {
            g_rover.store(-4096);
            port = -4096;
        }
        if (bind_port(fd, protocol, static_cast<uint32_t>(port)) == 0) return 0;
    }
    return -1;
}

// An unbound AF_UNIX socket reports only its family, so a longer address means the socket has a
// name.
bool is_bound(int fd) {
    sockaddr_un addr;
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return false;
    return len > offsetof(sockaddr_un, sun_path);
}

// A sender the seam cannot name (a local socket from outside it) is anyone
// but the kernel.
constexpr uint32_t kUnnamedSender = 0xffffffffu;

}  // namespace

// Any other protocol goes to the real socket() untouched.
bool is_carried(int protocol) {
    return protocol == kProtoUacGadget || protocol == kProtoHdmiBridge ||
           protocol == kProtoDspControl;
}

// The flag can only turn a protocol off: true clears it, but a .down marker still blocks the
// protocol.
void set_available(int protocol, bool on) { g_down[protocol & 31].store(!on); }

// Returns the descriptor or a negative errno, and port 0 plays the kernel. The fd is not entered
// in the protocol table, so it is driven with send_to and recv_from rather than the wrapped calls.
int open_endpoint(int protocol, uint32_t port_id) {
    int fd = __real_socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (bind_port(fd, protocol, port_id) != 0) {
        int err = errno;
        __real_close(fd);
        return -err;
    }
    return fd;
}

ssize_t send_to(int fd, int protocol, uint32_t port_id, const void *data, size_t len) {
    sockaddr_un addr;
    socklen_t alen = endpoint_addr(protocol, port_id, &addr);
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE, and errors come back negated.
    ssize_t n = __real_sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr), alen);
    return n < 0 ? -errno : n;
}

ssize_t recv_from(int fd, void *buf, size_t len, uint32_t *src_port, int timeout_ms) {
    pollfd pfd{fd, POLLIN, 0};
    int rc;
    do {
        // A negative timeout waits with no limit, as poll does. After EINTR the full timeout
        // starts over.
        rc = poll(&pfd, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -errno;
    if (rc == 0) return -ETIMEDOUT;
    sockaddr_un addr;
    socklen_t alen = sizeof(addr);
    ssize_t n = __real_recvfrom(fd, buf, len, 0, reinterpret_cast<sockaddr *>(&addr), &alen);
    if (n < 0) return -errno;
    if (src_port != nullptr && !port_from_addr(addr, alen, src_port)) *src_port = kUnnamedSender;
    return n;
}

}  // namespace orvhost::netlink

using namespace orvhost::netlink;

extern "C" {

int __wrap_socket(int domain, int type, int protocol) {
    if (domain != AF_NETLINK || !is_carried(protocol)) return __real_socket(domain, type, protocol);
    if (!available(protocol)) {
        errno = EPROTONOSUPPORT;
        return -1;
    }
    // Only CLOEXEC and NONBLOCK are kept from type; whatever socket type was asked for becomes a
    // datagram socket.
    int fd = __real_socket(AF_UNIX, SOCK_DGRAM | (type & (SOCK_CLOEXEC | SOCK_NONBLOCK)), 0);
    if (fd < 0) return -1;
    if (fd >= kMaxFd) {
        __real_close(fd);
        errno = EMFILE;
        return -1;
    }
    // Recorded so that later wrapped calls on this fd take the netlink path.
    g_fd_proto[fd].store(protocol);
    return fd;
}

int __wrap_bind(int fd, const struct sockaddr *addr, socklen_t len) {
    int protocol = proto_of(fd);
    if (protocol == 0) return __real_bind(fd, addr, len);
    // Only nl_pid is used, and nl_groups is ignored. A nonzero port already held by another socket
    // fails with the real bind's error.
    if (addr == nullptr || len < sizeof(sockaddr_nl) || addr->sa_family != AF_NETLINK) {
        errno = EINVAL;
        return -1;
    }
    const auto *nl = reinterpret_cast<const sockaddr_nl *>(addr);
    // Port id 0 asks the kernel to choose one.
    if (nl->nl_pid == 0) return autobind(fd, protocol);
    return bind_port(fd, protocol, nl->nl_pid);
}

ssize_t __wrap_sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *addr,
                      socklen_t alen) {
    int protocol = proto_of(fd);
    if (protocol == 0) return __real_sendto(fd, buf, len, flags, addr, alen);
    if (addr == nullptr || alen < sizeof(sockaddr_nl) || addr->sa_family != AF_NETLINK) {
        errno = EINVAL;
        return -1;
    }
    const auto *nl = reinterpret_cast<const sockaddr_nl *>(addr);
    // As on Linux, the first send of an unbound socket binds it: its
    // datagrams carry a port id, and never the kernel's.
    if (!is_bound(fd) && autobind(fd, protocol) != 0) return -1;
    sockaddr_un dst;
    // nl_pid 0 addresses the endpoint opened by open_endpoint(protocol, 0).
    socklen_t dlen = endpoint_addr(protocol, nl->nl_pid, &dst);
    return __real_sendto(fd, buf, len, flags | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&dst),
                         dlen);
}

ssize_t __wrap_recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *addr,
                        socklen_t *alen) {
    int protocol = proto_of(fd);
    if (protocol == 0) return __real_recvfrom(fd, buf, len, flags, addr, alen);
    sockaddr_un src;
    socklen_t slen = sizeof(src);
    // The source is an AF_UNIX name, so it is read into a local buffer whatever the caller passed.
    ssize_t n = __real_recvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr *>(&src), &slen);
    if (n >= 0 && addr != nullptr && alen != nullptr) {
        sockaddr_nl nl{};
        nl.nl_family = AF_NETLINK;
        uint32_t port = kUnnamedSender;
        port_from_addr(src, slen, &port);
        nl.nl_pid = port;
        // As recvfrom does, at most *alen bytes are copied and then the full size is reported, so
        // a caller with a short buffer can tell it was cut. An unparsable sender stays
        // kUnnamedSender.
        socklen_t copy = *alen < sizeof(nl) ? *alen : static_cast<socklen_t>(sizeof(nl));
        memcpy(addr, &nl, copy);
        *alen = sizeof(nl);
    }
    return n;
}

int __wrap_close(int fd) {
    // The entry is cleared before the real close, so a reused descriptor number starts out as
    // ordinary.
    if (fd >= 0 && fd < kMaxFd) g_fd_proto[fd].store(0);
    return __real_close(fd);
}

}  // extern "C"
