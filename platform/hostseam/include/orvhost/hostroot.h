// Host root: every fixed device path of the system lives under one directory
// on the host. On the device the mapping is the identity.
#pragma once

#include <string>

namespace orvhost {

// Environment variable that names the root; unset means ${TMPDIR:-/tmp}/orv-host-root.
inline constexpr const char *kHostRootEnv = "ORV_HOST_ROOT";

// The root in force now (re-read from the environment on every call).
std::string host_root();

// Maps a device path into the root. Paths under /dev/orv_audio, /dev/snd,
// /mnt, /sys and /data are mapped; every other path is returned unchanged.
std::string host_path(const std::string &device_path);

// True when the path is one the seam maps.
bool is_device_path(const char *path);

// Creates the directories a device provides before our processes start
// (/dev/orv_audio, /mnt/uac_tmp, /data, the sysfs attribute folders).
// Returns 0 or -errno.
int prepare_device_tree();

// Writes a text file at a device path (mapped), creating parent folders.
// For tests and tools that play sysfs attributes. Returns 0 or -errno.
int write_device_file(const std::string &device_path, const std::string &text);

// Makes chmod() of a device path fail with `err` in this process, as for a
// file of another owner (EPERM) or on a read-only mount (EROFS); 0 lifts it.
// Bound to the root in force: a new root starts without failures.
void fail_chmod(const std::string &device_path, int err);

}  // namespace orvhost
