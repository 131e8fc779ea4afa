// Thread counting for tests that check no thread is left behind.
#pragma once

#include <dirent.h>
#include <stddef.h>

#include <thread>

// Threads of this process now. The first call starts and joins one thread,
// so helper threads a sanitizer spawns at the first thread creation exist
// before anything is counted.
inline size_t thread_count() {
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}
