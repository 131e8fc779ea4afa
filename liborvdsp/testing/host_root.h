// A fresh host root for one test: device files and properties of earlier
// tests never leak in. Removed again when the object goes.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "orvhost/hostroot.h"

namespace orvdsp_test {

class HostRoot {
public:
    HostRoot() {
        char tmpl[] = "/tmp/orvdsp-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        path_ = tmpl;
        setenv(orvhost::kHostRootEnv, path_.c_str(), 1);
        orvhost::prepare_device_tree();
    }
    ~HostRoot() {
        nftw(path_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return ::remove(p); },
             16, FTW_DEPTH | FTW_PHYS);
    }
    HostRoot(const HostRoot &) = delete;
    HostRoot &operator=(const HostRoot &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace orvdsp_test
