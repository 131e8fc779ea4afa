// Host stand-in of the DSP algorithm library.
#include "qelvo.h"

#include <android/log.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <mutex>

#include "orvhost/qelvo.h"

namespace {

// This tag appears on every log line; the journal stores the same text without it.
constexpr const char *kTag = "qelvo";

// Records every call received and the answers to return. Each member is read or written only under
// g_mutex.
struct State {
    std::vector<std::string> journal;
    std::vector<std::string> commands;
    std::vector<std::string> debug_commands;
    std::vector<int> models;
    int starts = 0;
    std::vector<int> idle;
    std::vector<int> uptime;
    int reboot_checks = 0;
    std::vector<orvhost::qelvo::PositionCall> framepos, headpos, audiopos;
    int reboot_answer = 0;
    // Holds the last reboot answer written to the journal, so repeated polls with the same answer
    // add no lines.
    int reboot_answer_logged = 0;
    int idle_result = 0;
    int uptime_result = 0;
    // Returned unchanged from every qelvo_out_audiopos call until set_audiopos replaces it.
    qelvo_audiopos audiopos_answer = {};
};

// Never destroyed: the library's threads call in until the process is gone,
// also while exit() runs the static destructors.
struct Shared {
    std::mutex mutex;
    std::condition_variable cond;
    State state;
};
Shared &shared() {
    static Shared *s = new Shared;
    return *s;
}
// These references are bound during static initialization to the heap object, so they stay usable
// after other statics are destroyed.
std::mutex &g_mutex = shared().mutex;
std::condition_variable &g_cond = shared().cond;
State &g_state = shared().state;

// Escapes newlines, tabs, quotes and backslashes, so each call fits on one journal line.
std::string quoted(const char *text) {
    std::string out = "\"";
    // A null text is shown as a bare (null), with no quotes, so it can be told apart from an empty
    // string.
    if (text == nullptr) return "(null)";
    for (const char *p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out += *p; break;
        }
    }
    return out + "\"";
}

// Logs and keeps one call; call with g_mutex held.
void record_l(const std::string &line) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s", line.c_str());
    g_state.journal.push_back(line);
    // Waking every waiter lets wait_for re-check its count after each new line.
    g_cond.notify_all();
}

// For example, 1, 2, 3, 4 and 0.5 give "1, 2, 3, 4, 0.5"; %g drops trailing zeros.
std::string scalars(int a1, int a2, int a3, int a4, float a5) {
    char buf[96];
    snprintf(buf, sizeof(buf), "%d, %d, %d, %d, %g", a1, a2, a3, a4, static_cast<double>(a5));
    return buf;
}

// Copies size raw bytes from the record. A null record leaves the byte vector empty.
orvhost::qelvo::PositionCall position(const void *record, size_t size, int a1, int a2, int a3,
                                      int a4, float a5) {
    orvhost::qelvo::PositionCall call{{}, a1, a2, a3, a4, a5};
    if (record != nullptr) {
        const uint8_t *bytes = static_cast<const uint8_t *>(record);
        call.record.assign(bytes, bytes + size);
    }
    return call;
}

// The caller must hold g_mutex. Each matching line counts once, however many times the needle
// occurs in it.
size_t count_l(const std::string &needle) {
    size_t n = 0;
    for (const std::string &line : g_state.journal) {
        if (line.find(needle) != std::string::npos) ++n;
    }
    return n;
}

}  // namespace

extern "C" {

void qelvo_init_by_model(int model) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.models.push_back(model);
    record_l("qelvo_init_by_model(" + std::to_string(model) + ")");
}

void qelvo_start(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_state.starts;
    record_l("qelvo_start()");
}

int qelvo_in_biz_command(const char *command) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null command is kept as an empty string here, while the journal shows (null).
    g_state.commands.push_back(command != nullptr ? command : "");
    record_l("qelvo_in_biz_command(" + quoted(command) + ")");
    return 0;
}

void qelvo_debug_command(const char *text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.debug_commands.push_back(text != nullptr ? text : "");
    record_l("qelvo_debug_command(" + quoted(text) + ")");
}

int qelvo_set_idle_min_th(int minutes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.idle.push_back(minutes);
    record_l("qelvo_set_idle_min_th(" + std::to_string(minutes) + ") = " +
             std::to_string(g_state.idle_result));
    // Returns the answer set by set_idle_min_th_result, which is 0 after reset().
    return g_state.idle_result;
}

int qelvo_set_uptime_min_th(int minutes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.uptime.push_back(minutes);
    record_l("qelvo_set_uptime_min_th(" + std::to_string(minutes) + ") = " +
             std::to_string(g_state.uptime_result));
    return g_state.uptime_result;
}

// The count grows on every poll, even when the journal gains no line.
int qelvo_check_reboot(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_state.reboot_checks;
    // Polled every few seconds: logged only when the answer changes.
    if (g_state.reboot_answer != g_state.reboot_answer_logged) {
        g_state.reboot_answer_logged = g_state.reboot_answer;
        record_l("qelvo_check_reboot() = " + std::to_string(g_state.reboot_answer));
    }
    return g_state.reboot_answer;
}

void qelvo_in_framepos(const qelvo_framepos *pos, int a1, int a2, int a3, int a4, float a5) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // sizeof(*pos) is not evaluated, so this is fine when pos is null; position then stores no
    // bytes.
    g_state.framepos.push_back(position(pos, sizeof(*pos), a1, a2, a3, a4, a5));
    std::string p;
    if (pos != nullptr) {
        // A null pos leaves the list empty, which is logged as [].
        for (int i = 0; i < 6; ++i) p += (i ? " " : "") + std::to_string(pos->p[i]);
    }
    record_l("qelvo_in_framepos([" + p + "], " + scalars(a1, a2, a3, a4, a5) + ")");
}

void qelvo_in_headpos_v2(const qelvo_headpos_table *table, int a1, int a2, int a3, int a4,
                         float a5) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.headpos.push_back(position(table, sizeof(*table), a1, a2, a3, a4, a5));
    std::string t = table == nullptr ? "null"
                                     : "h0 " + std::to_string(table->h0) + " count " +
                                               std::to_string(table->count);
    record_l("qelvo_in_headpos_v2([" + t + "], " + scalars(a1, a2, a3, a4, a5) + ")");
}

void qelvo_out_audiopos(qelvo_audiopos *result, int a1, int a2, int a3, int a4, float a5) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The answer is written before the record is copied, so audiopos_calls() shows the bytes
    // handed back to the caller.
    if (result != nullptr) *result = g_state.audiopos_answer;
    g_state.audiopos.push_back(position(result, sizeof(*result), a1, a2, a3, a4, a5));
    record_l("qelvo_out_audiopos(" + scalars(a1, a2, a3, a4, a5) + ")");
}

}  // extern "C"

namespace orvhost::qelvo {

// Each accessor returns a copy taken under the lock, so callers can use it while the library
// threads keep appending.
#define ORV_COPY(field)                          \
    std::lock_guard<std::mutex> lock(g_mutex); \
    return g_state.field

std::vector<std::string> journal() { ORV_COPY(journal); }
std::vector<std::string> commands() { ORV_COPY(commands); }
std::vector<std::string> debug_commands() { ORV_COPY(debug_commands); }
std::vector<int> models() { ORV_COPY(models); }
int start_count() { ORV_COPY(starts); }
std::vector<int> idle_thresholds() { ORV_COPY(idle); }
std::vector<int> uptime_thresholds() { ORV_COPY(uptime); }
int check_reboot_count() { ORV_COPY(reboot_checks); }
std::vector<PositionCall> framepos_calls() { ORV_COPY(framepos); }
std::vector<PositionCall> headpos_calls() { ORV_COPY(headpos); }
std::vector<PositionCall> audiopos_calls() { ORV_COPY(audiopos); }

#undef ORV_COPY

void set_check_reboot(int answer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.reboot_answer = answer;
}

void set_idle_min_th_result(int result) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.idle_result = result;
}

void set_uptime_min_th_result(int result) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.uptime_result = result;
}

void set_audiopos(int32_t r1, int32_t r2, int32_t r3, float r4, float r5) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.audiopos_answer = {r1, r2, r3, r4, r5};
}

size_t count(const std::string &needle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return count_l(needle);
}

bool wait_for(const std::string &needle, size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(g_mutex);
    // The predicate is checked first and after every notify. It returns false if fewer than n
    // lines match when the timeout expires.
    return g_cond.wait_for(lock, timeout, [&] { return count_l(needle) >= n; });
}

void reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // This also resets reboot_answer_logged to 0, so a non-zero answer is logged again after the
    // next reset.
    g_state = State{};
}

}  // namespace orvhost::qelvo
