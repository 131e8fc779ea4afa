// Thread counting for tests that check no thread is left behind.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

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

// Threads of this process named `name` now. A thread that logged its last
// line may still be running for a while; its name says when it is gone.
inline size_t thread_count(const char *name) {
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char path[300];
            snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
            if (FILE *f = fopen(path, "re")) {
                char comm[32] = {};
                if (fgets(comm, sizeof comm, f) != nullptr) {
                    comm[strcspn(comm, "\n")] = '\0';
                    n += strcmp(comm, name) == 0;
                }
                fclose(f);
            }
        }
        closedir(d);
    }
    return n;
}
