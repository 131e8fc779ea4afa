// Host stand-in for the platform's <binder/IPCThreadState.h>: a thread's
// binder state, and the loop by which a thread serves the binder pool.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class ProcessState;

namespace binder_host {
struct ThreadSlot;
class Transport;
}  // namespace binder_host

class IPCThreadState {
public:
    // This thread's state; opens the process's state (ProcessState::self())
    // as on the device.
    static IPCThreadState *self();
    static IPCThreadState *selfOrNull();

    sp<ProcessState> process();

    // The caller of the transaction this thread is serving (another process's
    // as its socket tells); outside one, this process.
    pid_t getCallingPid() const;
    uid_t getCallingUid() const;
    int64_t clearCallingIdentity();
    void restoreCallingIdentity(int64_t token);

    void setStrictModePolicy(int32_t policy);
    int32_t getStrictModePolicy() const;
    int32_t getLastTransactionBinderFlags() const;

    // The calling thread serves transactions of the process's pool from now
    // on; it returns only when a test makes the pool leave
    // (orvhost::binder_leave_thread_pool).
    void joinThreadPool(bool isMain = true);

    // Nothing is buffered on the host.
    void flushCommands();
    void stopProcess(bool immediate = true);

private:
    IPCThreadState();
    ~IPCThreadState();
    IPCThreadState(const IPCThreadState &) = delete;
    IPCThreadState &operator=(const IPCThreadState &) = delete;

    friend struct binder_host::ThreadSlot;
    friend class binder_host::Transport;

    sp<ProcessState> mProcess;
    pid_t mCallingPid;
    uid_t mCallingUid;
    int32_t mStrictModePolicy = 0;
    int32_t mLastTransactionBinderFlags = 0;
};

}  // namespace android
