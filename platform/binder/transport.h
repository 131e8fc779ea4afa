// The host's binder "driver": carries calls made on a BpBinder to the threads
// of the process's binder pool. One per process, never destroyed (pool threads
// may still wait on it while the process exits).
//
// Locks: Transport::mLock guards the queue and the pool counts. The service
// manager's lock, a BpBinder's lock and an object table's lock are leaves:
// nothing else is taken while one is held. No lock is held while a
// transaction runs, so a transaction may call anything.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

namespace android {

class IPCThreadState;

namespace binder_host {

// This thread's IPCThreadState, made without opening the process's state.
IPCThreadState *threadState();

struct Transaction {
    sp<IBinder> target;
    uint32_t code = 0;
    uint32_t flags = 0;
    pid_t callingPid = 0;  // what the target sees as its caller
    uid_t callingUid = 0;
    Parcel data;   // the caller's data, copied, read from position 0
    Parcel reply;  // filled by the target
    status_t status = NO_ERROR;
    bool taken = false;  // a pool thread runs it
    bool done = false;
    std::condition_variable finished;  // with Transport::mLock
};

class Transport {
public:
    static Transport &get();

    // Runs `code` on `target` as a call from another process: on a pool
    // thread, the caller waiting for the reply (not for FLAG_ONEWAY). With no
    // pool thread in the process the call runs on the caller's thread; a call
    // made from a pool thread runs on that thread (no deadlock on a full pool).
    status_t submit(const sp<IBinder> &target, uint32_t code, const Parcel &data, Parcel *reply,
                    uint32_t flags);
    // The same for a call that came from process `pid` (another process's
    // call arrives on a connection thread, never a pool thread).
    status_t submitFrom(const sp<IBinder> &target, uint32_t code, const Parcel &data, Parcel *reply,
                        uint32_t flags, pid_t pid, uid_t uid);

    // pool_thread.cpp: the pool thread's life.
    void serve(bool isMain);  // joinThreadPool
    bool startPool();         // true for the call that starts it
    void spawnPooledThread(bool isMain);
    void setMaxThreads(size_t maxThreads);
    bool leave(std::chrono::milliseconds timeout);
    size_t threads();
    static bool onPoolThread();
    // "Binder:<pid>_<n>", cut to what a thread name holds.
    std::string nextThreadName();

private:
    Transport() = default;

    // Runs `t` on the calling thread with the caller's identity in place.
    static void execute(Transaction &t);
    // The first transaction a pool thread may run: any two-way call; a oneway
    // call only when none to the same object is running (they arrive in order).
    std::shared_ptr<Transaction> takeLocked();
    void finishLocked(Transaction &t);
    void spawnLocked(bool isMain);
    std::string nextThreadNameLocked();
    void serveGeneration(bool isMain, uint64_t generation, bool spawned);

    std::mutex mLock;
    std::condition_variable mWork;  // queued work, a oneway call finished, or leave
    std::condition_variable mGone;  // a pool thread left
    std::deque<std::shared_ptr<Transaction>> mQueue;
    std::set<const IBinder *> mOnewayRunning;
    size_t mServing = 0;   // threads in the serving loop
    size_t mStarting = 0;  // threads started, not yet serving
    size_t mIdle = 0;      // serving threads waiting for work
    size_t mSpawnedOnDemand = 0;
    size_t mMaxThreads = 15;  // as the device's default
    uint32_t mThreadSeq = 1;
    uint64_t mGeneration = 0;  // bumped when the pool is made to leave
    bool mPoolStarted = false;
};

}  // namespace binder_host
}  // namespace android
