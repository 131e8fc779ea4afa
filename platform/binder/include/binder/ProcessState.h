// Host stand-in for the platform's <binder/ProcessState.h>: the process's
// binder state and its thread pool. The host opens no driver; it records the
// driver's name and keeps the pool in the process.
#pragma once

#include <stddef.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String8.h>

namespace android {

class ProcessState : public virtual RefBase {
public:
    // The process's state, made on first use with "/dev/binder".
    static sp<ProcessState> self();
    // Null until self() or initWithDriver() made it.
    static sp<ProcessState> selfOrNull();
    // Makes the state with `driver` ("/dev/vndbinder" in vendor processes).
    // Calling it again with the same driver returns the same state; with
    // another driver, or after self() made it with "/dev/binder", it is
    // fatal, as on the device. A driver the device does not have is fatal too.
    static sp<ProcessState> initWithDriver(const char *driver);

    // Starts the pool's first thread (once); further threads are started on
    // demand while every pool thread is busy, up to the maximum.
    void startThreadPool();
    // Starts one pool thread if the pool was started.
    void spawnPooledThread(bool isMain);
    // Pool threads started on demand (not counting the first one and the
    // threads that join by themselves); 15 by default.
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);
    void giveThreadPoolName();

    String8 getDriverName();

private:
    explicit ProcessState(const char *driver);
    ~ProcessState() override;
    ProcessState(const ProcessState &) = delete;
    ProcessState &operator=(const ProcessState &) = delete;

    const String8 mDriverName;
};

}  // namespace android
