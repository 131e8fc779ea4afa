// Who a netlink datagram comes from: as on Linux, only the kernel's endpoint
// has port id 0; every user-space socket has one of its own by its first send.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "orvhost/netlink.h"
#include "orvhost/scoped_root.h"

namespace {

namespace netlink = orvhost::netlink;
constexpr int kProto = netlink::kProtoHdmiBridge;
constexpr uint32_t kOurPort = 150;

sockaddr_nl address(uint32_t port) {
    sockaddr_nl a = {};
    a.nl_family = AF_NETLINK;
    a.nl_pid = port;
    return a;
}

ssize_t send_nl(int fd, uint32_t port, const std::string &text) {
    sockaddr_nl to = address(port);
    return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
}

// The port id recvfrom reports for the next datagram at `fd`.
uint32_t sender_of_next(int fd) {
    char buf[64];
    sockaddr_nl from = {};
    from.nl_pid = 12345;
    socklen_t len = sizeof(from);
    EXPECT_GT(recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len), 0);
    EXPECT_EQ(len, sizeof(sockaddr_nl));
    EXPECT_EQ(from.nl_family, AF_NETLINK);
    return from.nl_pid;
}

TEST(NetlinkSeam, OnlyTheKernelEndpointSendsAsPortZero) {
    orvhost::ScopedHostRoot root;
    int ours = socket(AF_NETLINK, SOCK_RAW, kProto);
    ASSERT_GE(ours, 0);
    sockaddr_nl local = address(kOurPort);
    ASSERT_EQ(bind(ours, reinterpret_cast<sockaddr *>(&local), sizeof(local)), 0);

    int kernel = netlink::open_endpoint(kProto, 0);
    ASSERT_GE(kernel, 0);
    ASSERT_EQ(netlink::send_to(kernel, kProto, kOurPort, "k", 1), 1);
    EXPECT_EQ(sender_of_next(ours), 0u);

    // Unbound sockets are bound at their first send: the process id first,
    // then Linux's -4096, -4097, ...
    int first = socket(AF_NETLINK, SOCK_RAW, kProto);
    int second = socket(AF_NETLINK, SOCK_RAW, kProto);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(send_nl(first, kOurPort, "a"), 1);
    ASSERT_EQ(send_nl(second, kOurPort, "b"), 1);
    ASSERT_EQ(send_nl(first, kOurPort, "c"), 1);
    EXPECT_EQ(sender_of_next(ours), static_cast<uint32_t>(getpid()));
    const uint32_t second_port = sender_of_next(ours);
    EXPECT_NE(second_port, 0u);
    EXPECT_NE(second_port, static_cast<uint32_t>(getpid()));
    EXPECT_LE(static_cast<int32_t>(second_port), -4096);
    EXPECT_EQ(sender_of_next(ours), static_cast<uint32_t>(getpid()));  // it keeps its port

    // Binding to port id 0 asks for a chosen port, never the kernel's.
    int asked = socket(AF_NETLINK, SOCK_RAW, kProto);
    ASSERT_GE(asked, 0);
    sockaddr_nl zero = address(0);
    ASSERT_EQ(bind(asked, reinterpret_cast<sockaddr *>(&zero), sizeof(zero)), 0);
    ASSERT_EQ(send_nl(asked, kOurPort, "d"), 1);
    const uint32_t asked_port = sender_of_next(ours);
    EXPECT_NE(asked_port, 0u);
    EXPECT_NE(asked_port, second_port);

    // A test or tool playing another process gets that process's port.
    int other = netlink::open_endpoint(kProto, 4321);
    ASSERT_GE(other, 0);
    ASSERT_EQ(netlink::send_to(other, kProto, kOurPort, "e", 1), 1);
    EXPECT_EQ(sender_of_next(ours), 4321u);
    uint32_t port = 99;
    ASSERT_EQ(send_nl(ours, 4321, "f"), 1);
    char buf[8];
    ASSERT_EQ(netlink::recv_from(other, buf, sizeof(buf), &port, 1000), 1);
    EXPECT_EQ(port, kOurPort);

    for (int fd : {ours, kernel, first, second, asked, other}) close(fd);
}

}  // namespace
