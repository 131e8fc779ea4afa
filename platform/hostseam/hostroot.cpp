/*
 * Decides which fixed device paths move under one host directory, finds that directory, and
 * creates folders and files there for tests and tools. host_root reads the environment on every
 * call, so host_path, is_device_path and the fs seam follow a root change at once.
 * write_device_file opens through __real_open, so the already rooted path is not mapped a second
 * time.
 */
#include "orvhost/hostroot.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

extern "C" int __real_open(const char *path, int flags, ...);
extern "C" int __real_close(int fd);

namespace orvhost {
namespace {

constexpr const char *kMappedPrefixes[] = {"/dev/orv_audio", "/dev/snd", "/dev/vndbinder",
                                           "/mnt", "/sys", "/data"};

// The prefix must end at a component boundary: "/mnt" matches "/mnt" and "/mnt/x" but not "/mntx".
bool has_prefix(const char *path, const char *prefix) {
    size_t n = strlen(prefix);
    return strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// Creates each ancestor and then dir; an existing folder is fine, and any other failure stops it
// with -errno.
int mkdirs(const std::string &dir) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        cur = dir.substr(0, pos);
        if (cur.empty()) continue;
        if (mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return -errno;
    }
    return 0;
}

}  // namespace

std::string host_root() {
    const char *env = getenv(kHostRootEnv);
    if (env != nullptr && env[0] != '\0') return env;
    const char *tmp = getenv("TMPDIR");
    // An empty ORV_HOST_ROOT counts as unset; TMPDIR=/var/tmp gives /var/tmp/orv-host-root.
    return std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/orv-host-root";
}

bool is_device_path(const char *path) {
    if (path == nullptr || path[0] != '/') return false;
    for (const char *prefix : kMappedPrefixes) {
        if (has_prefix(path, prefix)) return true;
    }
    return false;
}

std::string host_path(const std::string &device_path) {
    if (!is_device_path(device_path.c_str())) return device_path;
    return host_root() + device_path;
}

int prepare_device_tree() {
    for (const char *dir :
         {"/dev/orv_audio", "/mnt/uac_tmp", "/data", "/data/property",
          "/sys/devices/platform/soc/7000000.ssusb/7000000.dwc3/gadget/sound/card1",
          "/sys/devices/platform/soc/c051000.sound-9335",
          "/sys/devices/platform/soc/78b6000.i2c/i2c-2/2-003b"}) {
        int rc = mkdirs(host_path(dir));
        if (rc != 0) return rc;
    }
    return 0;
}

int write_device_file(const std::string &device_path, const std::string &text) {
    std::string path = host_path(device_path);
    size_t slash = path.rfind('/');
    // slash > 0 skips a file directly under '/', whose parent would be the empty string.
    if (slash != std::string::npos && slash > 0) {
        int rc = mkdirs(path.substr(0, slash));
        if (rc != 0) return rc;
    }
    int fd = __real_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -errno;
    const char *p = text.data();
    size_t left = text.size();
    // Loops over short writes and retries on EINTR; an empty text leaves an empty, truncated file.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            __real_close(fd);
            return -err;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    __real_close(fd);
    return 0;
}

}  // namespace orvhost
