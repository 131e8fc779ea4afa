/*
 * Per-thread binder state on the host: each thread gets an IPCThreadState on first use, kept in a
 * thread_local slot and deleted when the thread ends. self() also binds the process state, while
 * selfOrNull() never creates one. The calling identity starts as this process's own pid and uid;
 * clearCallingIdentity packs the current one into a token and restoreCallingIdentity unpacks it.
 */
#include <binder/IPCThreadState.h>

#include <unistd.h>

#include <binder/ProcessState.h>

#include "transport.h"

namespace android {

namespace binder_host {

// Holds a thread's state and frees it when the thread ends.
struct ThreadSlot {
    IPCThreadState *state = nullptr;
    ~ThreadSlot() { delete state; }

    static ThreadSlot &mine() {
        thread_local ThreadSlot slot;
        return slot;
    }
    static IPCThreadState *get() {
        ThreadSlot &s = mine();
        // Created lazily; the slot's destructor frees it at thread exit.
        if (s.state == nullptr) s.state = new IPCThreadState();
        return s.state;
    }
};

IPCThreadState *threadState() { return ThreadSlot::get(); }

}  // namespace binder_host

IPCThreadState::IPCThreadState() : mCallingPid(getpid()), mCallingUid(getuid()) {}
IPCThreadState::~IPCThreadState() = default;

IPCThreadState *IPCThreadState::self() {
    IPCThreadState *ts = binder_host::ThreadSlot::get();
    // Bound only here, so a state reached only through threadState() has a null process until
    // self() is called.
    if (ts->mProcess == nullptr) ts->mProcess = ProcessState::self();
    return ts;
}

// Returns null on a thread that has not asked for its state yet.
IPCThreadState *IPCThreadState::selfOrNull() { return binder_host::ThreadSlot::mine().state; }

sp<ProcessState> IPCThreadState::process() { return mProcess; }

pid_t IPCThreadState::getCallingPid() const { return mCallingPid; }
uid_t IPCThreadState::getCallingUid() const { return mCallingUid; }

int64_t IPCThreadState::clearCallingIdentity() {
    // uid in the high 32 bits, pid in the low: uid 1000 and pid 4321 give 0x000003E8000010E1.
    const int64_t token = (static_cast<int64_t>(mCallingUid) << 32) | static_cast<uint32_t>(mCallingPid);
    mCallingPid = getpid();
    mCallingUid = getuid();
    return token;
}

void IPCThreadState::restoreCallingIdentity(int64_t token) {
    mCallingUid = static_cast<uid_t>(static_cast<uint64_t>(token) >> 32);
    // Going through int32_t turns the low word back into the pid, negative values included.
    mCallingPid = static_cast<pid_t>(static_cast<int32_t>(token & 0xffffffff));
}

void IPCThreadState::setStrictModePolicy(int32_t policy) { mStrictModePolicy = policy; }
int32_t IPCThreadState::getStrictModePolicy() const { return mStrictModePolicy; }
int32_t IPCThreadState::getLastTransactionBinderFlags() const { return mLastTransactionBinderFlags; }

// The calling thread is handed to the transport's serve loop.
void IPCThreadState::joinThreadPool(bool isMain) { binder_host::Transport::get().serve(isMain); }

void IPCThreadState::flushCommands() {}
void IPCThreadState::stopProcess(bool) {}

}  // namespace android
