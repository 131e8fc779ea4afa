#include "orvhost/hostclock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace orvhost::hostclock {
namespace {

enum Mode : int { kReal, kJumping, kStepped };

std::atomic<int> g_mode{kReal};
std::atomic<int64_t> g_now{0};

// Stepped sleepers: a fixed table, so a sleep never allocates (the PCM
// calls are checked for that). More sleepers than slots still wait; they
// only do not show in next_deadline_ns().
constexpr int kSlots = 64;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
int64_t g_deadline[kSlots];  // 0 = free; under g_mutex
pid_t g_sleeper_tid[kSlots];  // under g_mutex
size_t g_sleepers = 0;       // under g_mutex

int64_t read_clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void real_sleep_until(int64_t deadline_ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void stepped_sleep_until(int64_t deadline_ns) {
    pthread_mutex_lock(&g_mutex);
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i) {
        if (g_deadline[i] == 0) slot = i;
    }
    if (slot >= 0) {
        g_deadline[slot] = deadline_ns > 0 ? deadline_ns : 1;
        g_sleeper_tid[slot] = static_cast<pid_t>(syscall(SYS_gettid));
    }
    ++g_sleepers;
    // A switch away from stepped time ends the wait too: nobody would move it.
    while (g_mode.load(std::memory_order_acquire) == kStepped &&
           g_now.load(std::memory_order_acquire) < deadline_ns) {
        pthread_cond_wait(&g_cond, &g_mutex);
    }
    --g_sleepers;
    if (slot >= 0) {
        g_deadline[slot] = 0;
        g_sleeper_tid[slot] = 0;
    }
    pthread_mutex_unlock(&g_mutex);
}

void set_mode(int mode, int64_t start_ns) {
    pthread_mutex_lock(&g_mutex);
    if (mode != kReal) g_now.store(start_ns, std::memory_order_release);
    g_mode.store(mode, std::memory_order_release);
    pthread_cond_broadcast(&g_cond);
    pthread_mutex_unlock(&g_mutex);
}

// The threads asleep on the clock before their deadline, and whether one
// is due (its deadline has come, so it is about to run).
struct ClockSleepers {
    pid_t tid[kSlots];
    int count = 0;
    bool one_due = false;
};

ClockSleepers clock_sleepers() {
    ClockSleepers out;
    pthread_mutex_lock(&g_mutex);
    const int64_t now = g_now.load(std::memory_order_acquire);
    for (int i = 0; i < kSlots; ++i) {
        if (g_deadline[i] == 0) continue;
        if (now >= g_deadline[i]) {
            out.one_due = true;
        } else {
            out.tid[out.count++] = g_sleeper_tid[i];
        }
    }
    pthread_mutex_unlock(&g_mutex);
    return out;
}

// The task state letter from /proc/self/task/<tid>/stat: the field after the
// name, which is in parentheses and may hold anything but ends at the last
// ')'. 'X' when the thread has gone.
char task_state(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 'X';
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 'X';
    buf[n] = '\0';
    const char *paren = strrchr(buf, ')');
    return paren != nullptr && paren[1] == ' ' ? paren[2] : '?';
}

// One look at every other thread: asleep on the clock before its deadline,
// or blocked in the kernel ("S"); exited ones count as at rest.
bool others_waiting_once() {
    const ClockSleepers sleepers = clock_sleepers();
    if (sleepers.one_due) return false;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return false;
    bool rest = true;
    while (rest) {
        const struct dirent *e = readdir(dir);
        if (e == nullptr) break;
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const pid_t tid = static_cast<pid_t>(atoi(e->d_name));
        if (tid == self) continue;
        const pid_t *end = sleepers.tid + sleepers.count;
        if (std::find(sleepers.tid, end, tid) != end) continue;
        const char st = task_state(tid);
        rest = st == 'S' || st == 'X' || st == 'Z';
    }
    closedir(dir);
    return rest;
}

int64_t real_now() { return read_clock(CLOCK_MONOTONIC); }

}  // namespace

int64_t now_ns() {
    return g_mode.load(std::memory_order_acquire) != kReal ? g_now.load(std::memory_order_acquire)
                                                            : read_clock(CLOCK_MONOTONIC);
}

void sleep_until(int64_t deadline_ns) {
    switch (g_mode.load(std::memory_order_acquire)) {
    case kJumping: {
        // Time passes only while someone waits: jump to the deadline.
        int64_t cur = g_now.load(std::memory_order_acquire);
        while (cur < deadline_ns &&
               !g_now.compare_exchange_weak(cur, deadline_ns, std::memory_order_acq_rel)) {
        }
        return;
    }
    case kStepped:
        stepped_sleep_until(deadline_ns);
        return;
    default:
        real_sleep_until(deadline_ns);
        return;
    }
}

int64_t realtime_offset_ns() { return read_clock(CLOCK_REALTIME) - now_ns(); }

void use_real() { set_mode(kReal, 0); }
void use_jumping(int64_t start_ns) { set_mode(kJumping, start_ns); }
void use_stepped(int64_t start_ns) { set_mode(kStepped, start_ns); }
bool is_virtual() { return g_mode.load(std::memory_order_acquire) != kReal; }

void advance(int64_t ns) {
    if (ns <= 0) return;
    pthread_mutex_lock(&g_mutex);
    g_now.fetch_add(ns, std::memory_order_acq_rel);
    pthread_cond_broadcast(&g_cond);
    pthread_mutex_unlock(&g_mutex);
}

void advance_to(int64_t t_ns) {
    pthread_mutex_lock(&g_mutex);
    int64_t cur = g_now.load(std::memory_order_acquire);
    while (cur < t_ns && !g_now.compare_exchange_weak(cur, t_ns, std::memory_order_acq_rel)) {
    }
    pthread_cond_broadcast(&g_cond);
    pthread_mutex_unlock(&g_mutex);
}

int64_t next_deadline_ns() {
    pthread_mutex_lock(&g_mutex);
    int64_t next = INT64_MAX;
    for (int64_t d : g_deadline) {
        if (d != 0 && d < next) next = d;
    }
    pthread_mutex_unlock(&g_mutex);
    return next;
}

size_t sleepers() {
    pthread_mutex_lock(&g_mutex);
    const size_t n = g_sleepers;
    pthread_mutex_unlock(&g_mutex);
    return n;
}

}  // namespace orvhost::hostclock

namespace orvhost::hostclock {

bool others_waiting() {
    // Twice: a thread just woken may still read "S" until its CPU takes it.
    return others_waiting_once() && others_waiting_once();
}

bool step(int64_t max_step_ns, int timeout_ms) {
    const int64_t give_up = real_now() + static_cast<int64_t>(timeout_ms) * 1000000;
    while (!others_waiting()) {
        if (real_now() > give_up) return false;
        sched_yield();  // the CPU to the threads still at work
    }
    const int64_t now = g_now.load(std::memory_order_acquire);
    const int64_t next = next_deadline_ns();
    advance_to(next - now < max_step_ns ? next : now + max_step_ns);
    return true;
}

}  // namespace orvhost::hostclock
