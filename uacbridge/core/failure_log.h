// Rate limit for a failure that can repeat every period (a dead audio
// service, a codec that went away): the first one is logged, then at most
// one line a second, telling how many went unlogged in between.
#pragma once

#include <stdint.h>

#include <chrono>

class FailureLog {
public:
    // True when this failure gets a line; *suppressed is then how many
    // failures since the last line did not get one.
    bool due(uint32_t *suppressed) {
        const auto now = std::chrono::steady_clock::now();
        if (logged_ && now - last_ < std::chrono::seconds(1)) {
            if (suppressed_ < UINT32_MAX) ++suppressed_;
            return false;
        }
        logged_ = true;
        last_ = now;
        *suppressed = suppressed_;
        suppressed_ = 0;
        return true;
    }

private:
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_{};
    uint32_t suppressed_ = 0;
};
