#include "gadget_netlink.h"

#include <gtest/gtest.h>

#include <orvhost/logcapture.h>

namespace {

using namespace std::chrono_literals;
namespace logc = orvhost::logcapture;

sockaddr_nl from(uint32_t port, sa_family_t family = AF_NETLINK) {
    sockaddr_nl a = {};
    a.nl_family = family;
    a.nl_pid = port;
    return a;
}

// Only the kernel is heard. The first drop is logged at once, then one line a
// second at most, with the count since the line before.
TEST(KernelSender, OnlyPortZeroIsTheKernelAndDropsAreRateLimited) {
    logc::begin();
    Kernel_Sender_Check check("control");
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    EXPECT_TRUE(check.accept(from(0), sizeof(sockaddr_nl), t0));
    EXPECT_FALSE(check.accept(from(0), 0, t0));  // no address: nobody vouches for it
    EXPECT_FALSE(check.accept(from(0, AF_UNIX), sizeof(sockaddr_nl), t0));
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(check.accept(from(101), sizeof(sockaddr_nl), t0 + 900ms));
    EXPECT_FALSE(check.accept(from(4242), sizeof(sockaddr_nl), t0 + 1s));
    EXPECT_TRUE(check.accept(from(0), sizeof(sockaddr_nl), t0 + 1s));
    EXPECT_FALSE(check.accept(from(7), sizeof(sockaddr_nl), t0 + 1500ms));
    EXPECT_EQ(logc::count("UAC_DEVICE", "control: dropped "), 2u);
    EXPECT_EQ(logc::count("UAC_DEVICE",
                          "control: dropped 1 netlink message(s) not from the kernel, last from port 0"),
              1u);
    EXPECT_EQ(logc::count("UAC_DEVICE",
                          "control: dropped 12 netlink message(s) not from the kernel, last from port 4242"),
              1u);
    logc::end();
}

}  // namespace
