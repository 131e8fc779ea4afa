#include <binder/IServiceManager.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>

#include <android/log.h>
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/ProcessState.h>
#include <orvhost/binder.h>
#include <utils/String8.h>

#include "remote.h"

namespace android {

namespace {

constexpr const char *kTag = "ServiceManager";
// A lookup that waits looks at other processes' services this often.
constexpr auto kRemotePoll = std::chrono::milliseconds(50);
// The device's service manager refuses longer names.
constexpr size_t kMaxNameUnits = 127;

// 5 s as on the device; tests shorten it.
std::atomic<int64_t> gGetServiceWaitMs{5000};

class HostServiceManager : public IServiceManager {
public:
    HostServiceManager() : mContext(new BBinder()) {}

    sp<IBinder> getService(const String16 &name) const override {
        sp<IBinder> svc = checkService(name);
        if (svc != nullptr) return svc;
        const String8 name8(name);
        __android_log_print(ANDROID_LOG_INFO, kTag, "Waiting for service '%s' on '%s'...", name8.string(),
                            ProcessState::self()->getDriverName().string());
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(gGetServiceWaitMs.load());
        std::unique_lock<std::mutex> lk(mLock);
        for (;;) {
            auto it = mServices.find(name);
            if (it != mServices.end()) return it->second.handle;
            // Another process's registration only shows in its file: look again
            // every kRemotePoll.
            lk.unlock();
            svc = checkRemote(name);
            if (svc != nullptr) return svc;
            lk.lock();
            it = mServices.find(name);
            if (it != mServices.end()) return it->second.handle;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            mAdded.wait_until(lk, std::min(deadline, now + kRemotePoll));
        }
        lk.unlock();
        __android_log_print(ANDROID_LOG_WARN, kTag, "Service %s didn't start. Returning NULL", name8.string());
        return nullptr;
    }

    // This process's own services first (in-process calls keep their
    // handles), then those other processes published under the host root.
    sp<IBinder> checkService(const String16 &name) const override {
        {
            std::lock_guard<std::mutex> lk(mLock);
            auto it = mServices.find(name);
            if (it != mServices.end()) return it->second.handle;
        }
        return checkRemote(name);
    }

    status_t addService(const String16 &name, const sp<IBinder> &service, bool allowIsolated,
                        int dumpsysFlags) override {
        if (service == nullptr || name.size() == 0 || name.size() > kMaxNameUnits) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "add_service('%s') refused", String8(name).string());
            return PERMISSION_DENIED;
        }
        // Other processes under the host root find it in the driver's folder;
        // published first, so that once a lookup here finds the service the
        // registration is over, as on the device. Best effort: the service
        // works in process either way.
        if (service->localBinder() != nullptr &&
            !binder_host::publishService(driver(), String8(name).string(), service, dumpsysFlags)) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "add_service('%s'): not reachable from other processes",
                                String8(name).string());
        }
        // A client elsewhere holds a handle, not the object: its calls go
        // through the binder pool.
        sp<IBinder> handle = service->localBinder() != nullptr ? binder_host::makeLocalProxy(service) : service;
        Entry old;
        {
            std::lock_guard<std::mutex> lk(mLock);
            Entry &e = mServices[name];
            old = e;
            e = Entry{service, handle, allowIsolated, dumpsysFlags};
            mAdded.notify_all();
        }
        // `old` goes here, outside the lock: it may hold the last reference.
        return NO_ERROR;
    }

    Vector<String16> listServices(int dumpsysFlags) override {
        std::set<String16> names;
        for (const auto &remote : binder_host::listRemoteServices(driver())) {
            if ((remote.second & dumpsysFlags) != 0) names.insert(String16(remote.first.c_str()));
        }
        std::lock_guard<std::mutex> lk(mLock);
        for (const auto &kv : mServices) {
            if ((kv.second.dumpsysFlags & dumpsysFlags) != 0) names.insert(kv.first);
        }
        Vector<String16> out;
        for (const String16 &n : names) out.push_back(n);
        return out;
    }

protected:
    IBinder *onAsBinder() override { return mContext.get(); }

private:
    static std::string driver() { return ProcessState::self()->getDriverName().string(); }

    // A handle on another process's service; a handle made before for the
    // same address is given again while it lives, as the driver does.
    sp<IBinder> checkRemote(const String16 &name) const {
        binder_host::RemoteAddress address;
        if (!binder_host::lookupService(driver(), String8(name).string(), &address, nullptr)) return nullptr;
        sp<IBinder> stale;  // a dead handle's last reference goes after the lock
        std::lock_guard<std::mutex> lk(mLock);
        const std::string key = address.socket + "/" + std::to_string(address.object);
        auto it = mRemotes.find(key);
        if (it != mRemotes.end()) {
            sp<IBinder> known = it->second.promote();
            if (known != nullptr && known->isBinderAlive()) return known;
            stale = known;
        }
        sp<IBinder> handle = binder_host::makeRemoteBinder(std::make_shared<binder_host::RemoteHandle>(address));
        mRemotes[key] = handle;
        return handle;
    }

    struct Entry {
        sp<IBinder> service;
        sp<IBinder> handle;  // what lookups return
        bool allowIsolated = false;
        int dumpsysFlags = 0;
    };

    const sp<IBinder> mContext;  // stands for the service manager's own object
    mutable std::mutex mLock;    // a leaf lock
    mutable std::condition_variable mAdded;
    std::map<String16, Entry> mServices;
    mutable std::map<std::string, wp<IBinder>> mRemotes;
};

std::mutex gDefaultLock;
sp<IServiceManager> *gDefault = nullptr;  // never destroyed, as the process's state

}  // namespace

IServiceManager::~IServiceManager() = default;

sp<IServiceManager> defaultServiceManager() {
    // Opens the process's binder state first, as on the device.
    ProcessState::self();
    std::lock_guard<std::mutex> lk(gDefaultLock);
    if (gDefault == nullptr) gDefault = new sp<IServiceManager>(new HostServiceManager());
    return *gDefault;
}

}  // namespace android

namespace orvhost {

void binder_set_get_service_wait(std::chrono::milliseconds wait) { android::gGetServiceWaitMs = wait.count(); }

}  // namespace orvhost
