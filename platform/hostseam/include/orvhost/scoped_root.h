// A fresh host root for one test or tool run: made under $TMPDIR, exported
// in ORV_HOST_ROOT, given the device's folders, and removed afterwards.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "orvhost/hostroot.h"

namespace orvhost {

class ScopedHostRoot {
public:
    explicit ScopedHostRoot(bool keep = false) : keep_(keep) {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                            "/orvroot.XXXXXX";
        char *made = mkdtemp(&templ[0]);
        path_ = made != nullptr ? made : "";
        const char *prev = getenv(kHostRootEnv);
        had_prev_ = prev != nullptr;
        if (had_prev_) prev_ = prev;
        setenv(kHostRootEnv, path_.c_str(), 1);
        prepare_device_tree();
    }
    ~ScopedHostRoot() {
        if (had_prev_) {
            setenv(kHostRootEnv, prev_.c_str(), 1);
        } else {
            unsetenv(kHostRootEnv);
        }
        if (!keep_ && !path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            int rc = ::system(cmd.c_str());  // a plain path: the seam leaves it alone
            (void)rc;
        }
    }
    ScopedHostRoot(const ScopedHostRoot &) = delete;
    ScopedHostRoot &operator=(const ScopedHostRoot &) = delete;

    const std::string &path() const { return path_; }
    // Host location of a device path under this root.
    std::string operator()(const std::string &device_path) const { return path_ + device_path; }

private:
    std::string path_;
    std::string prev_;
    bool had_prev_ = false;
    bool keep_;
};

}  // namespace orvhost
