// Who may speak on the drivers' netlink channels: any local process can send
// to our port ids, but only the kernel's datagrams (sender port id 0) come
// from the HDMI bridge or the DSP control driver.
#pragma once

#include <android/log.h>
#include <linux/netlink.h>
#include <stdint.h>
#include <sys/socket.h>

#include <chrono>

inline constexpr uint32_t kNetlinkKernelPortId = 0;

// One per receiving thread (it takes no lock). A drop is logged (warning) at
// once, then at most once a second with the count since the last line.
class KernelSenderCheck {
public:
    KernelSenderCheck(const char *tag, const char *who) : tag_(tag), who_(who) {}

    bool accept(const sockaddr_nl &from, socklen_t from_len,
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        if (from_len >= static_cast<socklen_t>(sizeof(sockaddr_nl)) && from.nl_family == AF_NETLINK &&
            from.nl_pid == kNetlinkKernelPortId) {
            return true;
        }
        ++dropped_;
        if (!logged_ || now - last_line_ >= std::chrono::seconds(1)) {
            __android_log_print(ANDROID_LOG_WARN, tag_,
                                "%s: dropped %u netlink message(s) not from the kernel, last from port %u",
                                who_, dropped_, static_cast<unsigned>(from.nl_pid));
            logged_ = true;
            last_line_ = now;
            dropped_ = 0;
        }
        return false;
    }

private:
    const char *tag_;  // null: no tag, as the DSP driver channel logs
    const char *who_;
    unsigned dropped_ = 0;
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_line_{};
};
