// The definitions themselves: no compile-time buffer check here.
#define ORV_PROPERTIES_IMPL 1

#include <cutils/properties.h>

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <string>

#include "orvhost/hostroot.h"
#include "orvhost/properties.h"

namespace {

constexpr const char *kVolatileDir = "/dev/__properties__";
constexpr const char *kPersistDir = "/data/property/persistent";

// Keys may use only letters, digits and . _ - @ : with no leading '.' and no "..". With no '/', a
// key always names one file inside the property folder, and no key can clash with the dot-named
// temporary files that property_set writes.
bool valid_key(const char *key) {
    if (key == nullptr || key[0] == '\0' || key[0] == '.') return false;
    for (const char *p = key; *p != '\0'; ++p) {
        char c = *p;
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ||
              c == '@' || c == ':')) {
            return false;
        }
    }
    return strstr(key, "..") == nullptr;
}

// "persist.x" goes to the persistent folder; "persistent.x" does not, because its first eight
// characters differ.
std::string dir_for(const char *key) {
    return orvhost::host_root() + (strncmp(key, "persist.", 8) == 0 ? kPersistDir : kVolatileDir);
}

// Creates each ancestor and then dir itself, since the last find gives npos and its substr is the
// whole string; errors such as an existing folder are ignored.
void mkdirs(const std::string &dir) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        mkdir(dir.substr(0, pos).c_str(), 0777);
    }
}

// The value text of a set property; false when it is unset or empty.
bool read_value(const char *key, char *out /* PROPERTY_VALUE_MAX */) {
    out[0] = '\0';
    if (!valid_key(key)) return false;
    std::string path = dir_for(key) + "/" + key;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One read of at most 91 bytes: a longer file is cut, and an empty file reads as unset, like a
    // missing one.
    ssize_t n = read(fd, out, PROPERTY_VALUE_MAX - 1);
    ::close(fd);
    if (n <= 0) {
        out[0] = '\0';
        return false;
    }
    out[n] = '\0';
    return true;
}

void clear_dir(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ::unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
}

std::atomic<unsigned> g_tmp_seq{0};

}  // namespace

extern "C" int property_get(const char *key, char *value, const char *default_value) {
    // An invalid or unset key falls to the default, cut to 91 characters; with no default the
    // result is empty and 0 is returned.
    if (read_value(key, value)) return static_cast<int>(strlen(value));
    if (default_value != nullptr) {
        size_t n = strnlen(default_value, PROPERTY_VALUE_MAX - 1);
        memcpy(value, default_value, n);
        value[n] = '\0';
        return static_cast<int>(n);
    }
    value[0] = '\0';
    return 0;
}

extern "C" int8_t property_get_bool(const char *key, int8_t default_value) {
    char buf[PROPERTY_VALUE_MAX];
    if (!read_value(key, buf)) return default_value;
    // Matches are exact and case-sensitive: "TRUE" is in neither list and gives the default.
    for (const char *yes : {"1", "y", "yes", "true", "on"}) {
        if (strcmp(buf, yes) == 0) return 1;
    }
    for (const char *no : {"0", "n", "no", "false", "off"}) {
        if (strcmp(buf, no) == 0) return 0;
    }
    return default_value;
}

extern "C" int64_t property_get_int64(const char *key, int64_t default_value) {
    char buf[PROPERTY_VALUE_MAX];
    if (!read_value(key, buf)) return default_value;
    char *end = nullptr;
    errno = 0;
    // Base 0 reads "0x10" as 16 and "010" as 8; text after the digits is ignored, so "12ms" gives
    // 12.
    intmax_t v = strtoimax(buf, &end, 0);
    if (end == buf || errno == ERANGE) return default_value;
    return static_cast<int64_t>(v);
}

extern "C" int32_t property_get_int32(const char *key, int32_t default_value) {
    int64_t v = property_get_int64(key, default_value);
    // A value such as "3000000000" fits int64 but not int32, so the default comes back instead of
    // a wrapped number.
    if (v < INT32_MIN || v > INT32_MAX) return default_value;
    return static_cast<int32_t>(v);
}

extern "C" int property_set(const char *key, const char *value) {
    if (key == nullptr || !valid_key(key)) return -1;
    if (value == nullptr) value = "";
    size_t len = strlen(value);
    // 91 characters is the most read_value returns, so longer values are refused rather than
    // stored cut.
    if (len >= PROPERTY_VALUE_MAX) return -1;
    // ro. keys can be set only while they read as unset, which includes holding an empty value.
    if (strncmp(key, "ro.", 3) == 0) {
        char existing[PROPERTY_VALUE_MAX];
        if (read_value(key, existing)) return -1;
    }
    std::string dir = dir_for(key);
    mkdirs(dir);
    // Write then rename, so a reader in another process never sees half a value.
    std::string tmp = dir + "/.tmp." + std::to_string(getpid()) + "." +
                      std::to_string(g_tmp_seq.fetch_add(1));
    // The temporary name carries the process id and a counter, so concurrent setters never share a
    // file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    bool ok = write(fd, value, len) == static_cast<ssize_t>(len);
    ::close(fd);
    // On a short write or a failed rename the temporary file is removed and -1 is returned.
    if (!ok || rename(tmp.c_str(), (dir + "/" + key).c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

namespace orvhost::properties {

// Only volatile properties go; clear_dir skips dot-named entries and does not descend into
// folders.
void reboot() { clear_dir(host_root() + kVolatileDir); }

void wipe() {
    clear_dir(host_root() + kVolatileDir);
    clear_dir(host_root() + kPersistDir);
}

}  // namespace orvhost::properties
