#include <binder/IServiceManager.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <android/log.h>
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/ProcessState.h>
#include <orvhost/binder.h>
#include <utils/String8.h>

namespace android {

namespace {

constexpr const char *kTag = "ServiceManager";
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
            if (mAdded.wait_until(lk, deadline) == std::cv_status::timeout) {
                it = mServices.find(name);
                if (it != mServices.end()) return it->second.handle;
                break;
            }
        }
        lk.unlock();
        __android_log_print(ANDROID_LOG_WARN, kTag, "Service %s didn't start. Returning NULL", name8.string());
        return nullptr;
    }

    sp<IBinder> checkService(const String16 &name) const override {
        std::lock_guard<std::mutex> lk(mLock);
        auto it = mServices.find(name);
        return it == mServices.end() ? nullptr : it->second.handle;
    }

    status_t addService(const String16 &name, const sp<IBinder> &service, bool allowIsolated,
                        int dumpsysFlags) override {
        if (service == nullptr || name.size() == 0 || name.size() > kMaxNameUnits) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "add_service('%s') refused", String8(name).string());
            return PERMISSION_DENIED;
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
        std::lock_guard<std::mutex> lk(mLock);
        Vector<String16> names;
        for (const auto &kv : mServices) {
            if ((kv.second.dumpsysFlags & dumpsysFlags) != 0) names.push_back(kv.first);
        }
        return names;
    }

protected:
    IBinder *onAsBinder() override { return mContext.get(); }

private:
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
