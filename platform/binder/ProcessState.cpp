/*
 * Keeps a single process-wide ProcessState, created lazily under a mutex. self() creates it with
 * the default driver, while initWithDriver() creates it with a chosen driver and must run before
 * any self() call for that choice to count. The binder thread-pool calls only forward to the
 * binder_host Transport singleton and keep no state in this object.
 */
#include <binder/ProcessState.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <android/log.h>

#include "transport.h"

namespace android {

namespace {

constexpr const char *kTag = "ProcessState";
constexpr const char *kDefaultDriver = "/dev/binder";

std::mutex gProcessLock;
sp<ProcessState> *gProcess = nullptr;  // never destroyed: pool threads outlive main()

// The binder nodes the device has; opening anything else fails there.
bool knownDriver(const char *driver) {
    return strcmp(driver, "/dev/binder") == 0 || strcmp(driver, "/dev/vndbinder") == 0 ||
           strcmp(driver, "/dev/hwbinder") == 0;
}

}  // namespace

sp<ProcessState> ProcessState::self() {
    std::lock_guard<std::mutex> lk(gProcessLock);
    // Lazy creation uses the default driver. After this, initWithDriver("/dev/vndbinder") aborts
    // because the names differ.
    if (gProcess == nullptr) gProcess = new sp<ProcessState>(new ProcessState(kDefaultDriver));
    return *gProcess;
}

sp<ProcessState> ProcessState::selfOrNull() {
    std::lock_guard<std::mutex> lk(gProcessLock);
    // Never creates the instance, unlike self(), so callers can check whether anything has set the
    // driver yet.
    return gProcess == nullptr ? nullptr : *gProcess;
}

sp<ProcessState> ProcessState::initWithDriver(const char *driver) {
    std::lock_guard<std::mutex> lk(gProcessLock);
    if (gProcess != nullptr) {
        // The same driver again is fine; another one means code in this
        // process disagrees about which binder it talks to.
        if (driver != nullptr && (*gProcess)->mDriverName == driver) return *gProcess;
        __android_log_print(ANDROID_LOG_FATAL, kTag, "ProcessState was already initialized.");
        abort();
    }
    // A null or unlisted driver aborts here instead of returning null, so this function only ever
    // returns a usable instance.
    if (driver == nullptr || !knownDriver(driver)) {
        __android_log_print(ANDROID_LOG_FATAL, kTag, "Binder driver '%s' could not be opened.  Terminating.",
                            driver != nullptr ? driver : "(null)");
        abort();
    }
    gProcess = new sp<ProcessState>(new ProcessState(driver));
    return *gProcess;
}

ProcessState::ProcessState(const char *driver) : mDriverName(driver) {}
ProcessState::~ProcessState() = default;

void ProcessState::startThreadPool() { binder_host::Transport::get().startPool(); }

void ProcessState::spawnPooledThread(bool isMain) { binder_host::Transport::get().spawnPooledThread(isMain); }

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    binder_host::Transport::get().setMaxThreads(maxThreads);
    // The Transport call reports nothing back, so this returns NO_ERROR for any count, including
    // zero.
    return NO_ERROR;
}

void ProcessState::giveThreadPoolName() {
    // Each thread that calls this takes the next name the transport hands out, so two calls name
    // two threads differently.
    pthread_setname_np(pthread_self(), binder_host::Transport::get().nextThreadName().c_str());
}

String8 ProcessState::getDriverName() { return mDriverName; }

}  // namespace android
