// Binder between processes on the host. Every process that registers a local
// object listens on one abstract stream socket; the service manager of each
// driver is a folder of files under the host root, one per service, naming
// the process, its socket and the object. A call travels as a frame with the
// parcel's bytes; the serving side learns the caller's pid and uid from the
// socket (SO_PEERCRED) and runs the call on its binder pool.
//
// Request frame: magic, kind, object, code, flags, data size (u32 each,
// little-endian), then the data. Reply frame: magic, status, reply size, then
// the reply. A kind-watch frame holds its connection open: its end tells the
// watcher the process died.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/IBinder.h>

namespace android {
namespace binder_host {

constexpr uint32_t kRequestMagic = 0x4f525642;  // "BVRO" on the wire
constexpr uint32_t kReplyMagic = 0x4f525652;
constexpr uint32_t kKindTransact = 1;
constexpr uint32_t kKindWatch = 2;
constexpr size_t kRequestHeader = 24;
constexpr size_t kReplyHeader = 12;
// The device's transaction buffer: 1 MiB less two pages.
constexpr size_t kMaxTransactionData = 1024 * 1024 - 8192;

// Where a service of another process is reached.
struct RemoteAddress {
    pid_t pid = 0;
    std::string socket;  // abstract name, without the leading NUL
    uint32_t object = 0;
};

// The state of a handle to another process's object, shared with its death
// watcher (which may outlive the handle by the time it takes to notice).
// Takes one death recipient off `list` (local and remote handles keep the
// same kind of entry): the same recipient, or with a null recipient the same
// cookie, as on the device, and the same flags. NAME_NOT_FOUND when none.
template <typename Obituaries>
status_t eraseObituary(Obituaries &list, const wp<IBinder::DeathRecipient> &recipient, void *cookie,
                       uint32_t flags, wp<IBinder::DeathRecipient> *outRecipient) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        const bool same = it->recipient == recipient || (recipient.unsafe_get() == nullptr && it->cookie == cookie);
        if (same && it->flags == flags) {
            if (outRecipient != nullptr) *outRecipient = it->recipient;
            list.erase(it);
            return NO_ERROR;
        }
    }
    return NAME_NOT_FOUND;
}

class RemoteHandle {
public:
    explicit RemoteHandle(const RemoteAddress &address);
    ~RemoteHandle();

    const RemoteAddress &address() const { return mAddress; }
    bool dead() const { return mDead.load(); }

    status_t transact(uint32_t code, const uint8_t *data, size_t size, std::vector<uint8_t> *reply,
                      uint32_t flags);

    // `who` is the handle the recipients are told about.
    status_t linkToDeath(const sp<IBinder::DeathRecipient> &recipient, void *cookie, uint32_t flags,
                         const wp<IBinder> &who);
    status_t unlinkToDeath(const wp<IBinder::DeathRecipient> &recipient, void *cookie, uint32_t flags,
                           wp<IBinder::DeathRecipient> *outRecipient);

    // Ends the watcher; called by the handle's destructor.
    void shutdown();

private:
    struct Obituary {
        wp<IBinder::DeathRecipient> recipient;
        void *cookie;
        uint32_t flags;
    };

    void markDead();
    status_t startWatchLocked();
    void watch(int fd, int stopFd);

    const RemoteAddress mAddress;
    std::atomic<bool> mDead{false};
    std::mutex mLock;  // guards the fields below; a leaf lock
    int mOnewayFd = -1;  // oneway calls share one connection: they arrive in order
    int mWatchFd = -1;
    int mStopPipe[2] = {-1, -1};
    std::thread mWatcher;
    wp<IBinder> mWho;
    std::vector<Obituary> mObituaries;
    bool mObituariesSent = false;
};

// Publishes a local object of this process under `name` in the driver's
// service folder, starting the process's listener on first use. False when
// the folder cannot be written (the service stays reachable in process).
bool publishService(const std::string &driver, const std::string &name, const sp<IBinder> &object,
                    int dumpsysFlags);

// The entry of `name` if a live process other than this one serves it.
bool lookupService(const std::string &driver, const std::string &name, RemoteAddress *out, int *dumpsysFlags);

// Names in the driver's service folder whose process is alive.
std::vector<std::pair<std::string, int>> listRemoteServices(const std::string &driver);

// Serves one connection until it ends or sends bytes that make no frame:
// the receiving side, shared by the listener and the fuzzer.
void serveConnection(int fd, pid_t callerPid, uid_t callerUid);

// Registers `object` for incoming calls; its id on the wire.
uint32_t exportObject(const sp<IBinder> &object);

void setReplyTimeout(std::chrono::milliseconds timeout);

}  // namespace binder_host
}  // namespace android
