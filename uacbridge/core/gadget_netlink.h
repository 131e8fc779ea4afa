// The gadget driver's netlink channel: its private protocol, our port ids and
// who may speak on it.
#pragma once

#include <linux/netlink.h>
#include <stdint.h>
#include <sys/socket.h>

#include <chrono>

inline constexpr int kNetlinkUacGadget = 17;  // private protocol of the USB audio gadget driver
inline constexpr uint32_t kGadgetPortBase = 100;  // our port id: base + configuration number
inline constexpr uint32_t kKernelPortId = 0;

// Any local process may send to our port; only the kernel's datagrams
// (sender port id 0) are events. A drop is logged (warning) at once, then at
// most once a second with the count since the last line. One per receiving
// thread: it takes no lock.
class Kernel_Sender_Check {
public:
    explicit Kernel_Sender_Check(const char *who) : who_(who) {}

    bool accept(const sockaddr_nl &from, socklen_t from_len,
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    const char *who_;
    unsigned dropped_ = 0;  // since the last line
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_line_{};
};
