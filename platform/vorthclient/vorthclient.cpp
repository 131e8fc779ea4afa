// Host stand-in of the host-link library.
#include "vorthclient.h"

#include <android/log.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "orvhost/vorthclient.h"

namespace {

using orvhost::vorthclient::Record;

constexpr const char *kTag = "vorthclient";

// One handler per code; registering the same code again replaces the earlier function and
// userdata.
struct Handler {
    notification_callback fn;
    void *userdata;
};

// Never destroyed: the library's threads call in until the process is gone,
// also while exit() runs the static destructors.
struct Shared {
    // Guards every other member of Shared; functions whose names end in _l expect it to be held.
    std::mutex mutex;
    // Notified after each journal line, which wakes wait_for and wait_for_handler so they check
    // again.
    std::condition_variable cond;
    std::vector<Record> sent;
    std::vector<std::string> journal;
    std::map<uint32_t, Handler> handlers;
    int fail_status = 0;
    size_t fail_left = 0;
};
Shared &shared() {
    static Shared *s = new Shared;
    return *s;
}
// Aliases bound once during static initialization; each one points into the same Shared, which is
// never deleted, so they stay valid while exit runs.
std::mutex &g_mutex = shared().mutex;
std::condition_variable &g_cond = shared().cond;
std::vector<Record> &g_sent = shared().sent;
std::vector<std::string> &g_journal = shared().journal;
std::map<uint32_t, Handler> &g_handlers = shared().handlers;
int &g_fail_status = shared().fail_status;
size_t &g_fail_left = shared().fail_left;

// Escaping keeps each journal entry on one line and stops a NUL from ending the text; a\nb is
// logged as "a\nb" with the backslash kept.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out += c; break;
        }
    }
    return out + "\"";
}

std::string header(const Notification *n) {
    // Output longer than 128 bytes is cut off by snprintf.
    char buf[128];
    snprintf(buf, sizeof(buf), "T:%s S:%s E:%u dir:%u", orvhost::vorthclient::fourcc(n->type).c_str(),
             orvhost::vorthclient::fourcc(n->source).c_str(), n->event,
             static_cast<unsigned>(n->direction));
    return buf;
}

// The typed payload: only the pointers that are set are read.
void copy_payload(Record *r, int kind, int32_t *ints, float *floats, char **strings, int count) {
    r->kind = kind;
    r->count = count;
    r->has_ints = ints != nullptr;
    r->has_floats = floats != nullptr;
    r->has_strings = strings != nullptr;
    // Each non-null array must hold at least count entries. A count of zero or less copies nothing
    // but is still recorded. A null string element is stored as "(null)".
    for (int i = 0; i < count; ++i) {
        if (ints != nullptr) r->ints.push_back(ints[i]);
        if (floats != nullptr) r->floats.push_back(floats[i]);
        if (strings != nullptr) r->strings.push_back(strings[i] != nullptr ? strings[i] : "(null)");
    }
}

std::string payload_text(const Record &r) {
    // Lists all ints, then all floats, then all strings; kind 3 with ints {1, 2} gives "kind:3
    // count:2 [1, 2]".
    std::string out = "kind:" + std::to_string(r.kind) + " count:" + std::to_string(r.count) + " [";
    bool first = true;
    auto sep = [&] {
        if (!first) out += ", ";
        first = false;
    };
    for (int32_t v : r.ints) {
        sep();
        out += std::to_string(v);
    }
    for (float v : r.floats) {
        sep();
        char buf[32];
        snprintf(buf, sizeof(buf), "%g", static_cast<double>(v));
        out += buf;
    }
    for (const std::string &s : r.strings) {
        sep();
        out += quoted(s);
    }
    return out + "]";
}

// The caller holds g_mutex. The line goes to the platform log and the journal, and then every
// waiter is woken.
void log_l(const std::string &line) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s", line.c_str());
    g_journal.push_back(line);
    g_cond.notify_all();
}

// Takes the record by value and moves it into g_sent. While failures are pending, each call uses
// up one of them and the record is dropped.
int keep(Record r) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fail_left > 0) {
        // Nothing goes out; the caller gets the library's failure.
        --g_fail_left;
        log_l(r.line + " -> failed " + std::to_string(g_fail_status));
        return g_fail_status;
    }
    log_l(r.line);
    g_sent.push_back(std::move(r));
    return 0;
}

void copy_record(Record *r, const Notification *n) {
    r->type = n->type;
    r->source = n->source;
    r->event = n->event;
    r->direction = n->direction;
    memcpy(r->reserved, n->reserved, sizeof(r->reserved));
    r->length = n->length;
    r->tag = n->tag;
    r->has_data = n->data != nullptr;
    // Exactly length bytes are copied, NULs included, and only when the data pointer is set.
    if (n->data != nullptr) r->data.assign(static_cast<const char *>(n->data), n->length);
}

// Counts journal lines that contain the needle, not how many times it occurs.
size_t count_l(const std::string &needle) {
    size_t n = 0;
    for (const std::string &line : g_journal) {
        if (line.find(needle) != std::string::npos) ++n;
    }
    return n;
}

bool deliver_record(Notification *n) {
    Handler h{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::string line = "deliver " + header(n) + " len:" + std::to_string(n->length);
        if (n->data != nullptr) {
            line += " data:" + quoted(std::string(static_cast<const char *>(n->data), n->length));
        }
        line += " tag:" + std::to_string(n->tag);
        auto it = g_handlers.find(n->type);
        if (it == g_handlers.end()) {
            log_l(line + " (no handler)");
            return false;
        }
        // A copy of the handler is called, so it can run after the lock is released even if the
        // code is registered again in the meantime.
        h = it->second;
        // g_mutex is not recursive, so the handler's own sends going through keep would block if
        // it were called while the lock is held.
        log_l(line);
    }
    // Outside the lock: the handler sends records of its own.
    h.fn(n, h.userdata);
    return true;
}

}  // namespace

extern "C" {

int register_notification_callback(uint32_t code, notification_callback handler, void *userdata) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Logging through log_l wakes wait_for_handler callers.
    g_handlers[code] = Handler{handler, userdata};
    log_l("register_notification_callback " + orvhost::vorthclient::fourcc(code));
    return 0;
}

int send_notification(Notification *n) {
    Record r;
    r.call = "send_notification";
    // A null notification still goes through keep, so it is journalled and can use up a pending
    // failure.
    if (n == nullptr) {
        r.line = r.call + " (null)";
        return keep(std::move(r));
    }
    copy_record(&r, n);
    // The journal line cuts the data at its first NUL, while r.data keeps all length bytes.
    r.line = r.call + " " + header(n) + " len:" + std::to_string(n->length) +
             " data:" + (r.has_data ? quoted(r.data.substr(0, r.data.find('\0'))) : "null") +
             " tag:" + std::to_string(n->tag);
    return keep(std::move(r));
}

int send_notification_v2(Notification *n, int kind, int32_t *ints, float *floats, char **strings,
                         int count) {
    Record r;
    r.call = "send_notification_v2";
    // With a null notification the record fields stay zero and the line shows "(null)".
    if (n != nullptr) copy_record(&r, n);
    copy_payload(&r, kind, ints, floats, strings, count);
    r.line = r.call + " " + (n != nullptr ? header(n) : std::string("(null)")) +
             " tag:" + std::to_string(r.tag) + " " + payload_text(r);
    return keep(std::move(r));
}

int notify_host_v2(uint32_t event, int kind, int32_t *ints, float *floats, char **strings,
                   int count) {
    Record r;
    r.call = "notify_host_v2";
    r.event = event;
    copy_payload(&r, kind, ints, floats, strings, count);
    r.line = r.call + " E:" + std::to_string(event) + " " + payload_text(r);
    return keep(std::move(r));
}

int reply_host_v2_ext(uint32_t event, int status, int fixed0, int fixed1, int32_t *ints,
                      float *floats, char **strings, int count, uint8_t tag) {
    Record r;
    r.call = "reply_host_v2_ext";
    r.event = event;
    r.status = status;
    r.fixed0 = fixed0;
    r.fixed1 = fixed1;
    r.tag = tag;
    // This call carries no kind, so the payload is recorded with kind 0.
    copy_payload(&r, 0, ints, floats, strings, count);
    r.line = r.call + " E:" + std::to_string(event) + " status:" + std::to_string(status) + " (" +
             std::to_string(fixed0) + ", " + std::to_string(fixed1) + ") " + payload_text(r) +
             " tag:" + std::to_string(tag);
    return keep(std::move(r));
}

}  // extern "C"

namespace orvhost::vorthclient {

std::vector<Record> sent() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sent;
}

std::vector<std::string> journal() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_journal;
}

size_t count(const std::string &needle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return count_l(needle);
}

bool wait_for(const std::string &needle, size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(g_mutex);
    // The predicate scans the whole journal, so lines logged before the call count too until reset
    // clears them.
    return g_cond.wait_for(lock, timeout, [&] { return count_l(needle) >= n; });
}

std::string fourcc(uint32_t code) {
    std::string out;
    // The most significant byte comes first; bytes outside 0x20 to 0x7e become '?'.
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xff);
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

uint32_t code_of(const std::string &name) {
    // Each character becomes one byte, with the first character in the top byte.
    if (name.size() != 4) return 0;
    uint32_t code = 0;
    for (char c : name) code = (code << 8) | static_cast<uint8_t>(c);
    return code;
}

bool has_handler(uint32_t code) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_handlers.count(code) != 0;
}

bool wait_for_handler(uint32_t code, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_cond.wait_for(lock, timeout, [&] { return g_handlers.count(code) != 0; });
}

bool deliver(uint32_t type, uint32_t source, uint32_t event, uint8_t direction, uint8_t tag) {
    Notification n = {};
    n.type = type;
    n.source = source;
    n.event = event;
    n.direction = direction;
    n.tag = tag;
    return deliver_record(&n);
}

bool deliver(uint32_t type, uint32_t source, uint32_t event, uint8_t direction, uint8_t tag,
             const std::string &text) {
    // The handler may read up to `length` bytes; a NUL follows for those that
    // treat the data as a C string.
    std::vector<char> data(text.begin(), text.end());
    // The buffer exists only for this call, so a handler must copy any bytes it wants to keep.
    data.push_back('\0');
    Notification n = {};
    n.type = type;
    n.source = source;
    n.event = event;
    n.direction = direction;
    n.length = static_cast<uint32_t>(text.size());
    n.data = data.data();
    n.tag = tag;
    return deliver_record(&n);
}

void fail_sends(int status, size_t n) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fail_status = status;
    // Replaces any pending count; n = 0 turns failures off.
    g_fail_left = n;
}

void reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sent.clear();
    g_journal.clear();
    // g_fail_status is left as it is, but it goes unused until fail_sends sets a count again.
    g_fail_left = 0;
}

void clear_handlers() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // After this, deliver returns false for every type until a handler registers again.
    g_handlers.clear();
}

}  // namespace orvhost::vorthclient
