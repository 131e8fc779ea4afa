// Passes only datagrams that carry a full sockaddr_nl with AF_NETLINK family and port id 0; every
// other datagram is counted and reported in rate-limited warnings.
#define LOG_TAG "UAC_DEVICE"

#include "gadget_netlink.h"

#include <android/log.h>

bool Kernel_Sender_Check::accept(const sockaddr_nl &from, socklen_t from_len,
                                 std::chrono::steady_clock::time_point now) {
    if (from_len >= static_cast<socklen_t>(sizeof(sockaddr_nl)) && from.nl_family == AF_NETLINK &&
        from.nl_pid == kKernelPortId) {
        return true;
    }
    ++dropped_;
    // The first drop logs at once, and after that a line only after a second has passed; each line
    // resets the count to cover drops since the previous line.
    if (!logged_ || now - last_line_ >= std::chrono::seconds(1)) {
        __android_log_print(ANDROID_LOG_WARN, LOG_TAG,
                            "%s: dropped %u netlink message(s) not from the kernel, last from port %u",
                            who_, dropped_, static_cast<unsigned>(from.nl_pid));
        logged_ = true;
        last_line_ = now;
        dropped_ = 0;
    }
    return false;
}
