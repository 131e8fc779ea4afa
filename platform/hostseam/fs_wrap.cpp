// Link-time seam for file system calls: product code keeps the device's fixed
// paths, the host build roots them under the host root (see hostroot.h).
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "orvhost/hostroot.h"

extern "C" {
// Under the linker's --wrap convention, product calls to open, access and the rest land in the
// __wrap_ functions below, and these __real_ names reach the C library's own functions.
int __real_open(const char *path, int flags, ...);
int __real_access(const char *path, int mode);
int __real_mkfifo(const char *path, mode_t mode);
int __real_stat(const char *path, struct stat *st);
int __real_remove(const char *path);
int __real_unlink(const char *path);
int __real_chmod(const char *path, mode_t mode);
FILE *__real_fopen(const char *path, const char *mode);
int __real_system(const char *command);
}

namespace {

// Mapped path, or the original pointer when the path is not a device path.
struct Mapped {
    // Only device paths are copied and rooted; any other pointer, null included, is passed on as
    // given. c_str() points into this object, so a temporary Mapped stays valid through the call
    // it is built in.
    explicit Mapped(const char *path) : original(path) {
        if (orvhost::is_device_path(path)) mapped = orvhost::host_path(path);
    }
    const char *c_str() const { return mapped.empty() ? original : mapped.c_str(); }
    const char *original;
    std::string mapped;
};

// A '/' begins a word when it starts the command or follows a blank, a quote, '=' or a redirection
// sign.
bool is_token_start(const std::string &s, size_t i) {
    if (i == 0) return true;
    char c = s[i - 1];
    return c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '=' || c == '>' || c == '<';
}

// Roots every device path that stands as a word of a shell command.
std::string map_command(const char *command) {
    std::string in(command);
    std::string out;
    out.reserve(in.size() + 64);
    const std::string root = orvhost::host_root();
    // Only the root is inserted before a device path, and every original character is kept: with
    // root /r, "echo 1 >/sys/x" becomes "echo 1 >/r/sys/x", while "a/sys/x" stays as it is.
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '/' && is_token_start(in, i) && orvhost::is_device_path(in.c_str() + i)) {
            out += root;
        }
        out += in[i];
    }
    return out;
}

// Host paths whose chmod fails, with the errno.
std::mutex g_chmod_mutex;
// Keyed by host path, so an entry set under one root does not match the same device path under
// another.
std::map<std::string, int> g_chmod_fail;

int chmod_failure(const char *host_path) {
    std::lock_guard<std::mutex> lock(g_chmod_mutex);
    auto it = g_chmod_fail.find(host_path);
    return it != g_chmod_fail.end() ? it->second : 0;
}

}  // namespace

namespace orvhost {

void fail_chmod(const std::string &device_path, int err) {
    std::lock_guard<std::mutex> lock(g_chmod_mutex);
    if (err == 0) {
        g_chmod_fail.erase(host_path(device_path));
    } else {
        g_chmod_fail[host_path(device_path)] = err;
    }
}

}  // namespace orvhost

extern "C" {

int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    // The mode argument is passed only with O_CREAT or O_TMPFILE; O_TMPFILE's bits include
    // O_DIRECTORY, hence the full-mask test. Otherwise mode stays 0 and nothing is read from the
    // argument list.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return __real_open(Mapped(path).c_str(), flags, mode);
}

int __wrap_access(const char *path, int mode) { return __real_access(Mapped(path).c_str(), mode); }

int __wrap_mkfifo(const char *path, mode_t mode) {
    return __real_mkfifo(Mapped(path).c_str(), mode);
}

int __wrap_stat(const char *path, struct stat *st) { return __real_stat(Mapped(path).c_str(), st); }

int __wrap_remove(const char *path) { return __real_remove(Mapped(path).c_str()); }

int __wrap_unlink(const char *path) { return __real_unlink(Mapped(path).c_str()); }

int __wrap_chmod(const char *path, mode_t mode) {
    Mapped mapped(path);
    // An injected errno is returned before any real chmod, so the file's mode stays unchanged.
    if (int err = chmod_failure(mapped.c_str())) {
        errno = err;
        return -1;
    }
    return __real_chmod(mapped.c_str(), mode);
}

FILE *__wrap_fopen(const char *path, const char *mode) {
    return __real_fopen(Mapped(path).c_str(), mode);
}

int __wrap_system(const char *command) {
    // A null command only asks whether a shell exists, so it goes through unmapped.
    if (command == nullptr) return __real_system(nullptr);
    return __real_system(map_command(command).c_str());
}

}  // extern "C"
