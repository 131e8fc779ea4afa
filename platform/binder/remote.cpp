/*
 * Carries binder calls between host processes over abstract Unix stream sockets. On the serving
 * side, Exports holds this process's objects by wire id and starts one listener thread on first
 * publish. Each accepted connection gets its own thread running serveConnection, which reads
 * request frames, finds the target and hands it to Transport with the caller's pid and uid from
 * SO_PEERCRED. publishService writes one key/value file per service into the driver's folder;
 * lookupService and listRemoteServices read them back and probe each socket, so a dead process's
 * leftover entry is ignored. On the calling side, RemoteHandle opens a fresh connection per
 * two-way call, keeps one connection for oneway calls, and holds a watch connection whose end
 * triggers the death recipients.
 */
#include "remote.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <random>

#include <android/log.h>
#include <binder/Parcel.h>
#include <orvhost/hostroot.h>

#include "transport.h"

namespace android {
namespace binder_host {

namespace {

constexpr const char *kTag = "binder";
// Once a frame has begun, the rest must follow within this time; a sender
// that stops half-way is cut off instead of holding a thread.
constexpr int kFrameTimeoutMs = 2000;
// Connections served at once; more wait in the listen backlog.
constexpr size_t kMaxConnections = 256;

// -1: not yet set; read from ORV_BINDER_REPLY_TIMEOUT_MS, else 10 s.
std::atomic<int64_t> gReplyTimeoutMs{-1};

// Reads the setting lazily: the first caller parses the environment, and compare_exchange stores
// that value only if the slot still holds -1, so a setReplyTimeout that ran first wins. A missing,
// non-numeric, zero or negative variable gives 10000 ms; for example "250" gives 250.
int64_t replyTimeoutMs() {
    int64_t ms = gReplyTimeoutMs.load();
    if (ms >= 0) return ms;
    const char *env = getenv("ORV_BINDER_REPLY_TIMEOUT_MS");
    ms = env != nullptr && atoll(env) > 0 ? atoll(env) : 10000;
    int64_t unset = -1;
    gReplyTimeoutMs.compare_exchange_strong(unset, ms);
    return gReplyTimeoutMs.load();
}

// Little-endian regardless of host byte order, matching the frame layout in remote.h; for example
// 0x01020304 is written as the bytes 04 03 02 01.
void putU32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Inverse of putU32: assembles four bytes as little-endian.
uint32_t getU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Builds an abstract-namespace address: sun_path[0] stays NUL from the memset and the name follows
// it. The returned length covers exactly the bytes used, with no trailing NUL, because abstract
// names are matched on their full length. A name longer than sun_path less one byte is cut to fit.
socklen_t abstractAddr(const std::string &name, sockaddr_un *addr) {
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    const size_t n = std::min(name.size(), sizeof(addr->sun_path) - 1);
    memcpy(addr->sun_path + 1, name.data(), n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// -1 with errno on failure.
int connectTo(const std::string &name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr;
    const socklen_t len = abstractAddr(name, &addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        // errno is saved across close so the caller sees connect's error, not close's.
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a closed peer into a
// false return instead of SIGPIPE; EINTR retries, while zero bytes or any other error gives false.
bool sendAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

enum class ReadResult { kOk, kEnd, kTimeout, kError };

// Reads exactly n bytes; waits at most timeoutMs for each piece (-1: for ever).
ReadResult readAll(int fd, uint8_t *p, size_t n, int timeoutMs) {
    // The timeout restarts for every recv, so a peer trickling bytes can take longer than
    // timeoutMs in total. kEnd means the peer closed before n bytes arrived, which every caller
    // treats as the connection ending.
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return ReadResult::kError;
        if (r == 0) return ReadResult::kTimeout;
        const ssize_t got = recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return ReadResult::kEnd;
        if (got < 0) return ReadResult::kError;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return ReadResult::kOk;
}

// ---- this process's exported objects and listener ----

class Exports {
public:
    // Holds, all under mLock, the wire-id table, the listener's name and owning pid, and the count
    // of connections being served.
    static Exports &get() {
        static Exports *exports = new Exports();  // never destroyed: its threads may run at exit
        return *exports;
    }

    // Exporting the same object again returns its first id, found by a linear scan on the raw
    // pointer, so a service published under two names shares one id. Ids start at 1 and grow; no
    // entry is ever removed, so the table keeps a strong reference to each exported object.
    uint32_t add(const sp<IBinder> &object) {
        std::lock_guard<std::mutex> lk(mLock);
        for (const auto &kv : mObjects) {
            if (kv.second.get() == object.get()) return kv.first;
        }
        const uint32_t id = mNextId++;
        mObjects[id] = object;
        return id;
    }

    // An unknown id, including 0, which add never hands out, gives nullptr; serveConnection
    // answers a two-way call to it with DEAD_OBJECT.
    sp<IBinder> find(uint32_t id) {
        std::lock_guard<std::mutex> lk(mLock);
        auto it = mObjects.find(id);
        return it == mObjects.end() ? nullptr : it->second;
    }

    // The listener's name, starting it on first use; empty on failure.
    std::string listen() {
        std::lock_guard<std::mutex> lk(mLock);
        // The pid check makes a forked child start its own listener: the child inherits
        // mSocketName, but fork copies only the calling thread, so no accept thread runs for it.
        if (!mSocketName.empty() && mListenPid == getpid()) return mSocketName;
        std::random_device rd;
        char name[64];
        // Two random 32-bit words keep the name from matching another process's listener or a
        // stale one; the pid part only aids reading.
        snprintf(name, sizeof(name), "orvbinder-%d-%08x%08x", static_cast<int>(getpid()), rd(), rd());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return "";
        sockaddr_un addr;
        const socklen_t len = abstractAddr(name, &addr);
        // The backlog of 64 holds new connections while acceptLoop waits for a free slot.
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd, 64) != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on @%s: %s", name, strerror(errno));
            close(fd);
            return "";
        }
        mSocketName = name;
        mListenPid = getpid();
        // The detached thread owns the listening fd and runs for the life of the process.
        std::thread([this, fd] { acceptLoop(fd); }).detach();
        return mSocketName;
    }

private:
    Exports() = default;

    // Before each accept it blocks while kMaxConnections connections are being served, so further
    // clients queue in the kernel backlog. Each connection thread decrements the count and wakes
    // this loop when it finishes.
    void acceptLoop(int listenFd) {
        pthread_setname_np(pthread_self(), "binder_listen");
        for (;;) {
            {
                std::unique_lock<std::mutex> lk(mLock);
                while (mConnections >= kMaxConnections) mConnectionEnded.wait(lk);
            }
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                __android_log_print(ANDROID_LOG_ERROR, kTag, "accept: %s", strerror(errno));
                usleep(100 * 1000);  // descriptors exhausted: let some go
                continue;
            }
            ucred cred{};
            socklen_t credLen = sizeof(cred);
            // The pid and uid come from the kernel at accept time, so no bytes in a frame can
            // change the caller identity passed on. A socket whose credentials cannot be read is
            // closed unserved.
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0) {
                close(fd);
                continue;
            }
            {
                std::lock_guard<std::mutex> lk(mLock);
                // Counted under the lock before the thread starts, so the limit check above never
                // misses a connection that was accepted but not yet counted.
                ++mConnections;
            }
            std::thread([this, fd, cred] {
                pthread_setname_np(pthread_self(), "binder_conn");
                serveConnection(fd, cred.pid, cred.uid);
                // The connection thread owns fd: it closes it after serveConnection returns and
                // only then releases its slot.
                close(fd);
                std::lock_guard<std::mutex> lk(mLock);
                --mConnections;
                mConnectionEnded.notify_all();
            }).detach();
        }
    }

    std::mutex mLock;
    std::condition_variable mConnectionEnded;
    std::map<uint32_t, sp<IBinder>> mObjects;
    uint32_t mNextId = 1;
    std::string mSocketName;
    pid_t mListenPid = 0;
    size_t mConnections = 0;
};

// ---- the service folders ----

std::string driverFolder(const std::string &driver) {
    // Keeps only the part after the last slash, so "/dev/vndbinder" and "vndbinder" both map to
    // <host root>/sim/binder/vndbinder.
    std::string base = driver;
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    return orvhost::host_root() + "/sim/binder/" + base;
}

// A name may hold any character; the file name may not hold '/'.
std::string fileName(const std::string &name) {
    // Escapes to %XX with uppercase hex: '/', '%' itself so decoding stays unambiguous, newline,
    // and a leading '.' so that listRemoteServices, which skips dot files, still lists the name.
    // For example "a/b" becomes "a%2Fb" and ".x" becomes "%2Ex".
    std::string out;
    for (char c : name) {
        if (c == '/' || c == '%' || c == '\n' || (out.empty() && c == '.')) {
            char esc[4];
            snprintf(esc, sizeof(esc), "%%%02X", static_cast<unsigned char>(c));
            out += esc;
        } else {
            out += c;
        }
    }
    return out;
}

// Reverse of fileName: each '%' and the two hex digits after it become one character, so "a%2Fb"
// gives "a/b".
std::string serviceName(const std::string &file) {
    std::string out;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '%' && i + 2 < file.size()) {
            out += static_cast<char>(strtol(file.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += file[i];
        }
    }
    return out;
}

// Creates each prefix that ends before a '/', then the whole path, since substr with npos takes
// all of it. An existing folder is accepted; any other mkdir error stops the walk and returns
// -errno. For example "/r/sim/x" tries "/r", then "/r/sim", then "/r/sim/x".
int makeFolders(const std::string &path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return -errno;
    }
    return 0;
}

// One parsed service file: where the service is reached and the dump_flags value reported with it.
struct Entry {
    RemoteAddress address;
    int dumpsysFlags = 0;
};

// Reads whitespace-separated key/value pairs in any order; a later duplicate overwrites the
// earlier value, and an unknown key skips the rest of its line. pid, socket and object are
// required, while dump_flags keeps 0 when absent. A value that fails to parse puts the stream in a
// failed state, which ends the loop.
bool readEntry(const std::string &path, Entry *out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string key;
    bool havePid = false, haveSocket = false, haveObject = false;
    while (in >> key) {
        if (key == "pid") {
            havePid = static_cast<bool>(in >> out->address.pid);
        } else if (key == "socket") {
            haveSocket = static_cast<bool>(in >> out->address.socket);
        } else if (key == "object") {
            haveObject = static_cast<bool>(in >> out->address.object);
        } else if (key == "dump_flags") {
            in >> out->dumpsysFlags;
        } else {
            std::string skip;
            std::getline(in, skip);
        }
    }
    return havePid && haveSocket && haveObject;
}

// A process that died leaves its entry behind; its socket went with it.
bool reachable(const RemoteAddress &a) {
    // The probe connection is closed at once; the serving side reads end of stream before any
    // byte, and its connection thread returns.
    const int fd = connectTo(a.socket);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

// ---- serving side ----

uint32_t exportObject(const sp<IBinder> &object) { return Exports::get().add(object); }

// Stores directly, overriding both the default and the environment. A later first call to
// replyTimeoutMs keeps this value because the slot is no longer -1.
void setReplyTimeout(std::chrono::milliseconds timeout) { gReplyTimeoutMs = timeout.count(); }

namespace {

// Sends the 12-byte reply header. A negative status_t travels as its two's-complement bits in the
// u32 field. When size is 0 no body is sent, so data may be null.
bool sendReply(int fd, status_t status, const uint8_t *data, size_t size) {
    uint8_t header[kReplyHeader];
    putU32(header, kReplyMagic);
    putU32(header + 4, static_cast<uint32_t>(status));
    putU32(header + 8, static_cast<uint32_t>(size));
    return sendAll(fd, header, sizeof(header)) && (size == 0 || sendAll(fd, data, size));
}

// Sends an empty reply carrying status; every caller then returns, ending the connection, because
// the position of the next frame in the stream is no longer known.
void refuse(int fd, pid_t pid, const char *why, status_t status) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "call from pid %d refused: %s", static_cast<int>(pid), why);
    sendReply(fd, status, nullptr, 0);
}

}  // namespace

// Handles frames one after another on one connection. The first header byte waits without limit;
// the rest of the header and the body must arrive within kFrameTimeoutMs. A two-way call gets
// exactly one reply, and a oneway call gets none, even on error, because its sender reads none.
// Any send failure ends the loop.
void serveConnection(int fd, pid_t callerPid, uid_t callerUid) {
    std::vector<uint8_t> data;
    for (;;) {
        uint8_t header[kRequestHeader];
        // Between frames a connection may stay quiet for ever (the oneway one).
        ReadResult r = readAll(fd, header, 1, -1);
        if (r != ReadResult::kOk) return;
        r = readAll(fd, header + 1, sizeof(header) - 1, kFrameTimeoutMs);
        if (r != ReadResult::kOk) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "short frame from pid %d dropped", static_cast<int>(callerPid));
            return;
        }
        const uint32_t magic = getU32(header);
        const uint32_t kind = getU32(header + 4);
        const uint32_t object = getU32(header + 8);
        const uint32_t code = getU32(header + 12);
        const uint32_t flags = getU32(header + 16);
        const uint32_t size = getU32(header + 20);
        // Framing is lost after any of these: the connection ends.
        if (magic != kRequestMagic || (kind != kKindTransact && kind != kKindWatch)) {
            return refuse(fd, callerPid, "not a binder frame", BAD_VALUE);
        }
        // size comes from the peer; checking it before the resize below keeps a forged length such
        // as 0x7fffffff from allocating gigabytes.
        if (size > kMaxTransactionData) return refuse(fd, callerPid, "transaction too large", FAILED_TRANSACTION);
        if (kind == kKindWatch) {
            // Held open until the watcher goes: its end is our death notice.
            uint8_t sink[64];
            // Any bytes the watcher sends are read and dropped. This thread holds a connection
            // slot the whole time, so every watch counts against kMaxConnections.
            while (readAll(fd, sink, 1, -1) == ReadResult::kOk) {
            }
            return;
        }
        // data is reused across frames, so its storage grows only when a larger call arrives.
        data.resize(size);
        if (size > 0 && readAll(fd, data.data(), size, kFrameTimeoutMs) != ReadResult::kOk) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "truncated transaction from pid %d dropped",
                                static_cast<int>(callerPid));
            return;
        }
        const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
        sp<IBinder> target = Exports::get().find(object);
        if (target == nullptr) {
            // The body was read in full, so framing holds and the connection stays open for the
            // next frame.
            if (!oneway && !sendReply(fd, DEAD_OBJECT, nullptr, 0)) return;
            continue;
        }
        Parcel request;
        Parcel reply;
        // The request parcel takes the frame's bytes; if it cannot, a two-way caller gets
        // NO_MEMORY and the connection carries on.
        if (request.setData(data.data(), data.size()) != NO_ERROR) {
            if (!oneway && !sendReply(fd, NO_MEMORY, nullptr, 0)) return;
            continue;
        }
        const status_t status =
                Transport::get().submitFrom(target, code, request, oneway ? nullptr : &reply, flags, callerPid, callerUid);
        // Drops the strong reference before the wait for the next frame, which may be long.
        target.clear();
        if (oneway) continue;
        // An oversized reply is not sent; the caller gets FAILED_TRANSACTION and an empty body in
        // its place, and the call's own status is dropped.
        if (reply.dataSize() > kMaxTransactionData) {
            if (!sendReply(fd, FAILED_TRANSACTION, nullptr, 0)) return;
            continue;
        }
        if (!sendReply(fd, status, reply.data(), reply.dataSize())) return;
    }
}

// The order matters: the listener runs and the object has an id before any file names them, so a
// reader never finds an entry pointing at nothing in this process.
bool publishService(const std::string &driver, const std::string &name, const sp<IBinder> &object,
                    int dumpsysFlags) {
    const std::string socketName = Exports::get().listen();
    if (socketName.empty()) return false;
    const uint32_t id = exportObject(object);
    const std::string folder = driverFolder(driver);
    if (makeFolders(folder) != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "cannot make %s: %s", folder.c_str(), strerror(errno));
        return false;
    }
    const std::string path = folder + "/" + fileName(name);
    // The pid in the temporary name keeps two processes publishing the same name from writing into
    // one file; listRemoteServices skips such files by their ".tmp." part.
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "pid " << getpid() << "\nsocket " << socketName << "\nobject " << id << "\ndump_flags "
            << dumpsysFlags << "\n";
        // flush reports write errors; the stream closes at the end of this block, before the
        // rename.
        if (!out.flush()) return false;
    }
    // Whole or absent for a reader in another process.
    return rename(tmp.c_str(), path.c_str()) == 0;
}

// Returns false for a missing or malformed entry, for an entry of this very process, and for one
// whose socket no longer accepts; *out and *dumpsysFlags are left untouched in each of these
// cases.
bool lookupService(const std::string &driver, const std::string &name, RemoteAddress *out, int *dumpsysFlags) {
    Entry e;
    if (!readEntry(driverFolder(driver) + "/" + fileName(name), &e)) return false;
    if (e.address.pid == getpid()) return false;  // ours: the process's own table answers
    if (!reachable(e.address)) return false;
    *out = e.address;
    if (dumpsysFlags != nullptr) *dumpsysFlags = e.dumpsysFlags;
    return true;
}

// Returns decoded names with their dump flags in readdir order, unsorted. As in lookupService,
// this process's own entries are left out, and each remaining entry costs one probe connection.
std::vector<std::pair<std::string, int>> listRemoteServices(const std::string &driver) {
    std::vector<std::pair<std::string, int>> out;
    const std::string folder = driverFolder(driver);
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (dirent *d = readdir(dir)) {
        const std::string file = d->d_name;
        // Skips ".", "..", other dot files and in-progress temporary files; fileName escapes a
        // leading '.', so no published name is lost here.
        if (file.empty() || file[0] == '.' || file.find(".tmp.") != std::string::npos) continue;
        Entry e;
        if (!readEntry(folder + "/" + file, &e) || e.address.pid == getpid() || !reachable(e.address)) continue;
        out.emplace_back(serviceName(file), e.dumpsysFlags);
    }
    closedir(dir);
    return out;
}

// ---- calling side ----

RemoteHandle::RemoteHandle(const RemoteAddress &address) : mAddress(address) {}

// The watcher is stopped and joined before the fields it uses are destroyed.
RemoteHandle::~RemoteHandle() { shutdown(); }

// Only ever sets the flag; a handle never becomes alive again.
void RemoteHandle::markDead() { mDead = true; }

// Oneway calls share mOnewayFd under mLock, so calls from any thread go out one at a time on one
// stream and arrive in send order. Two-way calls open a fresh connection each time without the
// lock, so they can run concurrently and a late reply can never be read as another call's.
status_t RemoteHandle::transact(uint32_t code, const uint8_t *data, size_t size, std::vector<uint8_t> *reply,
                                uint32_t flags) {
    if (mDead) return DEAD_OBJECT;
    // Fails an oversized call before sending, with the same status the serving side would give.
    if (size > kMaxTransactionData) return FAILED_TRANSACTION;
    uint8_t header[kRequestHeader];
    putU32(header, kRequestMagic);
    putU32(header + 4, kKindTransact);
    putU32(header + 8, mAddress.object);
    putU32(header + 12, code);
    putU32(header + 16, flags);
    putU32(header + 20, static_cast<uint32_t>(size));

    if ((flags & IBinder::FLAG_ONEWAY) != 0) {
        std::lock_guard<std::mutex> lk(mLock);
        // At most two tries: a kept connection that broke is closed and reconnected once. A
        // failing connect, or a second failed send, marks the handle dead.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (mOnewayFd < 0) mOnewayFd = connectTo(mAddress.socket);
            if (mOnewayFd < 0) {
                markDead();
                return DEAD_OBJECT;
            }
            if (sendAll(mOnewayFd, header, sizeof(header)) && (size == 0 || sendAll(mOnewayFd, data, size))) {
                return NO_ERROR;
            }
            // A broken connection is tried once afresh; a dead process refuses it.
            close(mOnewayFd);
            mOnewayFd = -1;
        }
        markDead();
        return DEAD_OBJECT;
    }

    const int fd = connectTo(mAddress.socket);
    if (fd < 0) {
        markDead();
        return DEAD_OBJECT;
    }
    status_t status = NO_ERROR;
    uint8_t replyHeader[kReplyHeader];
    // Clamped to int because poll takes an int timeout; the 10 s default gives 10000.
    const int timeoutMs = static_cast<int>(std::min<int64_t>(replyTimeoutMs(), INT32_MAX));
    // Only the reply header waits for the full reply timeout; the body after it gets
    // kFrameTimeoutMs, since the serving side sends both together.
    if (!sendAll(fd, header, sizeof(header)) || (size > 0 && !sendAll(fd, data, size))) {
        status = DEAD_OBJECT;
    } else {
        // A late reply is dropped with the connection.
        switch (readAll(fd, replyHeader, sizeof(replyHeader), timeoutMs)) {
            case ReadResult::kOk:
                break;
            case ReadResult::kTimeout:
                status = TIMED_OUT;
                break;
            default:
                status = DEAD_OBJECT;
                break;
        }
    }
    if (status == NO_ERROR) {
        // Checked before allocating, because the length comes from the peer; a wrong magic or too
        // large a size gives BAD_VALUE, and the connection is closed below.
        const uint32_t replySize = getU32(replyHeader + 8);
        if (getU32(replyHeader) != kReplyMagic || replySize > kMaxTransactionData) {
            status = BAD_VALUE;
        } else {
            std::vector<uint8_t> bytes(replySize);
            const ReadResult r =
                    replySize == 0 ? ReadResult::kOk : readAll(fd, bytes.data(), replySize, kFrameTimeoutMs);
            if (r == ReadResult::kOk) {
                // The status is the serving side's, decoded from its u32 bits. Without a reply
                // vector the body is still read, so the status can be returned.
                status = static_cast<status_t>(getU32(replyHeader + 4));
                if (reply != nullptr) *reply = std::move(bytes);
            } else {
                status = r == ReadResult::kTimeout ? TIMED_OUT : DEAD_OBJECT;
            }
        }
    }
    close(fd);
    // DEAD_OBJECT alone does not kill the handle: a serving process that drops one connection but
    // still listens stays usable. Only a failed probe makes the death permanent.
    if (status == DEAD_OBJECT && !reachable(mAddress)) markDead();
    return status;
}

// The first recipient starts the watcher and fixes mWho; later links only append. Once the handle
// is dead or obituaries have gone out, links are refused, so no recipient is added after delivery
// and then left waiting for ever.
status_t RemoteHandle::linkToDeath(const sp<IBinder::DeathRecipient> &recipient, void *cookie, uint32_t flags,
                                   const wp<IBinder> &who) {
    if (recipient == nullptr) return BAD_VALUE;
    std::lock_guard<std::mutex> lk(mLock);
    if (mDead || mObituariesSent) return DEAD_OBJECT;
    if (mWatchFd < 0) {
        mWho = who;
        const status_t err = startWatchLocked();
        if (err != NO_ERROR) return err;
    }
    mObituaries.push_back(Obituary{wp<IBinder::DeathRecipient>(recipient), cookie, flags});
    return NO_ERROR;
}

// After delivery the list has been swapped out, so this returns DEAD_OBJECT rather than
// NAME_NOT_FOUND.
status_t RemoteHandle::unlinkToDeath(const wp<IBinder::DeathRecipient> &recipient, void *cookie, uint32_t flags,
                                     wp<IBinder::DeathRecipient> *outRecipient) {
    std::lock_guard<std::mutex> lk(mLock);
    if (mObituariesSent) return DEAD_OBJECT;
    return eraseObituary(mObituaries, recipient, cookie, flags, outRecipient);
}

// Opens a dedicated connection and sends a watch header with size 0 and no body. The stop pipe
// lets shutdown wake the watcher's poll. Runs with mLock held; the started thread takes mLock only
// after its wait ends.
status_t RemoteHandle::startWatchLocked() {
    const int fd = connectTo(mAddress.socket);
    if (fd < 0) {
        markDead();
        return DEAD_OBJECT;
    }
    uint8_t header[kRequestHeader] = {};
    putU32(header, kRequestMagic);
    putU32(header + 4, kKindWatch);
    putU32(header + 8, mAddress.object);
    if (!sendAll(fd, header, sizeof(header)) || pipe2(mStopPipe, O_CLOEXEC) != 0) {
        close(fd);
        markDead();
        return DEAD_OBJECT;
    }
    mWatchFd = fd;
    // The thread gets the descriptors by value, so it never reads mWatchFd or mStopPipe, which
    // shutdown resets.
    mWatcher = std::thread([this, fd, stopFd = mStopPipe[0]] { watch(fd, stopFd); });
    return NO_ERROR;
}

// Waits for the end of the watch stream or a byte on the stop pipe. The stop pipe is checked
// first, so a handle that is shutting down returns without calling any recipient. On death it
// marks the handle dead, takes the list under mLock and calls binderDied outside the lock, so a
// recipient may call back into this handle.
void RemoteHandle::watch(int fd, int stopFd) {
    pthread_setname_np(pthread_self(), "binder_death");
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0) return;  // the handle goes away
        if (r < 0) break;
        uint8_t b;
        // MSG_DONTWAIT keeps a spurious wakeup from blocking; any outcome other than "no data yet"
        // ends the wait.
        const ssize_t got = recv(fd, &b, 1, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        break;  // end of stream: the serving process is gone
    }
    markDead();
    std::vector<Obituary> obituaries;
    wp<IBinder> who;
    {
        std::lock_guard<std::mutex> lk(mLock);
        obituaries.swap(mObituaries);
        mObituariesSent = true;
        who = mWho;
    }
    for (Obituary &o : obituaries) {
        // Recipients are held weakly; one already destroyed is skipped.
        sp<IBinder::DeathRecipient> r = o.recipient.promote();
        if (r != nullptr) r->binderDied(who);
    }
}

// Signals the watcher through the stop pipe, then joins it outside mLock, because the watcher
// needs mLock to finish. Finally it closes each descriptor and sets it to -1, so calling it again
// finds nothing left to close.
void RemoteHandle::shutdown() {
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lk(mLock);
        if (mStopPipe[1] >= 0) {
            const char b = 1;
            (void)!write(mStopPipe[1], &b, 1);
        }
        watcher.swap(mWatcher);
    }
    if (watcher.joinable()) {
        // The last reference may be dropped by a recipient on the watcher itself.
        if (watcher.get_id() == std::this_thread::get_id()) {
            watcher.detach();
        } else {
            watcher.join();
        }
    }
    std::lock_guard<std::mutex> lk(mLock);
    for (int *fd : {&mOnewayFd, &mWatchFd, &mStopPipe[0], &mStopPipe[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

}  // namespace binder_host
}  // namespace android
