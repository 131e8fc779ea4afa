/*
 * Host liblog. Each message is written to stderr in logcat threadtime form if its priority reaches
 * a minimum, and it is kept in memory while capture is on. The print functions format into a fixed
 * buffer and hand it to __android_log_write, which does both the filtering and the capture. The
 * capture state sits behind one mutex, and its condition variable wakes wait_for on every kept
 * line. The stderr minimum is read from ORV_LOG_LEVEL on the first write, unless
 * set_stderr_priority set it before.
 */
#include <android/log.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "orvhost/logcapture.h"

namespace {

// vsnprintf cuts longer text to 1023 characters plus the NUL.
constexpr size_t kMaxMessage = 1024;  // the platform cuts messages here (NUL included)

// Never destroyed: threads of a process may still log while it exits.
struct CaptureState {
    std::mutex mutex;
    std::condition_variable cond;
    bool capturing = false;
    std::vector<orvhost::logcapture::Line> lines;
};

CaptureState &state() {
    static CaptureState *s = new CaptureState;
    return *s;
}

// Only the first letter counts: "Warn" gives WARN, and "x" falls back to DEBUG.
int priority_from_env() {
    const char *env = getenv("ORV_LOG_LEVEL");
    if (env == nullptr || env[0] == '\0') return ANDROID_LOG_DEBUG;
    switch (env[0]) {
        case 'V': return ANDROID_LOG_VERBOSE;
        case 'D': return ANDROID_LOG_DEBUG;
        case 'I': return ANDROID_LOG_INFO;
        case 'W': return ANDROID_LOG_WARN;
        case 'E': return ANDROID_LOG_ERROR;
        case 'F': return ANDROID_LOG_FATAL;
        case 'S': return ANDROID_LOG_SILENT;
        default: return ANDROID_LOG_DEBUG;
    }
}

// -1 means ORV_LOG_LEVEL has not been read yet.
std::atomic<int> g_stderr_prio{-1};

char prio_letter(int prio) {
    // Indexed by priority: 0 and 1 give '?', and 2 to 8 give V D I W E F S, so INFO (4) prints
    // 'I'.
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

// One logcat "threadtime" block: every line of the message gets the prefix.
void write_stderr(int prio, const char *tag, const char *msg) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    char prefix[128];
    snprintf(prefix, sizeof(prefix), "%02d-%02d %02d:%02d:%02d.%03ld %5d %5d %c %-8s: ",
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             ts.tv_nsec / 1000000, static_cast<int>(getpid()),
             static_cast<int>(syscall(SYS_gettid)), prio_letter(prio), tag);
    // Trailing newlines make no empty lines, as in logcat.
    std::string body(msg);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    // Worked example: "a\nb\n\n" is trimmed to "a\nb" and becomes two prefixed lines. An empty
    // message still gets one prefixed empty line, because the loop runs at least once.
    std::string out;
    size_t pos = 0;
    do {
        size_t nl = body.find('\n', pos);
        size_t n = (nl == std::string::npos ? body.size() : nl) - pos;
        out += prefix;
        out.append(body, pos, n);
        out += '\n';
        pos = nl == std::string::npos ? std::string::npos : nl + 1;
    } while (pos != std::string::npos);
    // One write per message keeps the lines of concurrent threads whole.
    ssize_t unused = write(STDERR_FILENO, out.data(), out.size());
    (void)unused;
}

}  // namespace

extern "C" int __android_log_write(int prio, const char *tag, const char *text) {
    if (tag == nullptr) tag = "";
    if (text == nullptr) text = "";
    // Two threads may both read the environment on the first call; both then store the same value.
    int min = g_stderr_prio.load(std::memory_order_relaxed);
    if (min < 0) {
        min = priority_from_env();
        g_stderr_prio.store(min, std::memory_order_relaxed);
    }
    // SILENT and above never reach stderr, but capture below still keeps them.
    if (prio >= min && prio < ANDROID_LOG_SILENT) write_stderr(prio, tag, text);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().capturing) {
            state().lines.push_back({prio, tag, text});
            state().cond.notify_all();
        }
    }
    // The result is 1 whether or not anything was written or kept.
    return 1;
}

extern "C" int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap) {
    char buf[kMaxMessage];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    return __android_log_write(prio, tag, buf);
}

extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return rc;
}

namespace orvhost::logcapture {

void begin() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().capturing = true;
    state().lines.clear();
}

// Ending capture also drops the kept lines, so read them with lines() or count() first.
void end() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().capturing = false;
    state().lines.clear();
}

std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().lines;
}

namespace {
// The caller must hold the mutex; both count and the wait_for predicate do.
size_t count_l(const std::string &tag, const std::string &needle) {
    size_t n = 0;
    for (const Line &l : state().lines) {
        if ((tag.empty() || l.tag == tag) && l.msg.find(needle) != std::string::npos) ++n;
    }
    return n;
}
}  // namespace

size_t count(const std::string &tag, const std::string &needle) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return count_l(tag, needle);
}

bool wait_for(const std::string &tag, const std::string &needle, size_t n,
              std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state().mutex);
    // The predicate is checked before any wait, so lines kept earlier count, and n == 0 returns
    // true at once.
    return state().cond.wait_for(lock, timeout, [&] { return count_l(tag, needle) >= n; });
}

void set_stderr_priority(int prio) { g_stderr_prio.store(prio, std::memory_order_relaxed); }

}  // namespace orvhost::logcapture
