// Thread counting for tests that check no thread is left behind.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// A joined thread may still be listed for a while: the join returns when
// the thread clears its id, before the kernel has reaped it, and under user
// emulation well before. Waits (bounded) until task `tid` is gone.
inline bool task_gone(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(tid));
    const auto end = std::chrono::steady_clock::now() + limit;
    while (access(path, F_OK) == 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Names of this process's threads now, one per thread. A thread that ends
// while it is looked at is left out.
inline std::vector<std::string> thread_name_list() {
    std::vector<std::string> names;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char path[300];
            snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
            if (FILE *f = fopen(path, "re")) {
                char comm[32] = {};
                if (fgets(comm, sizeof comm, f) != nullptr) {
                    comm[strcspn(comm, "\n")] = '\0';
                    names.emplace_back(comm);
                }
                fclose(f);
            }
        }
        closedir(d);
    }
    return names;
}

// Threads of this process now. The first call starts and joins one thread,
// so helper threads a sanitizer spawns at the first thread creation exist
// before anything is counted, and waits until that thread is gone.
inline size_t thread_count() {
    static const bool settled = [] {
        pid_t tid = 0;
        std::thread([&tid] { tid = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
        return task_gone(tid);
    }();
    (void)settled;
    return thread_name_list().size();
}

// Threads of this process named `name` now. A thread that logged its last
// line may still be running for a while; its name says when it is gone.
inline size_t thread_count(const char *name) {
    const std::vector<std::string> names = thread_name_list();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// The names, for messages.
inline std::string thread_names() {
    std::string out;
    for (const std::string &n : thread_name_list()) out += (out.empty() ? "" : " ") + n;
    return out;
}
