// Host stand-in for the platform's <binder/BpBinder.h>. On the device a
// BpBinder is a handle to an object in another process. The host has one
// process only: a BpBinder stands for a local object as a client elsewhere
// would see it, and every call on it is carried to a thread of the binder
// pool (the caller waits for the reply unless FLAG_ONEWAY).
#pragma once

#include <memory>
#include <mutex>

#include <binder/IBinder.h>

namespace android {

namespace binder_host {
class ObjectTable;
class RemoteHandle;
sp<IBinder> makeLocalProxy(const sp<IBinder> &target);
sp<IBinder> makeRemoteBinder(const std::shared_ptr<RemoteHandle> &remote);
}  // namespace binder_host

class BpBinder : public IBinder {
public:
    // Asked of the object once (INTERFACE_TRANSACTION) and kept.
    const String16 &getInterfaceDescriptor() const override;
    // A handle to an object of this process keeps it; one to another
    // process's object dies with that process.
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    status_t dump(int fd, const Vector<String16> &args) override;

    status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags = 0) override;

    // For another process's object, recipients hear of its process's death;
    // for one of this process they are kept but never called.
    status_t linkToDeath(const sp<DeathRecipient> &recipient, void *cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient> &recipient, void *cookie = nullptr, uint32_t flags = 0,
                           wp<DeathRecipient> *outRecipient = nullptr) override;

    void attachObject(const void *objectID, void *object, void *cleanupCookie,
                      object_cleanup_func func) override;
    void *findObject(const void *objectID) const override;
    void detachObject(const void *objectID) override;

    BpBinder *remoteBinder() override;

protected:
    ~BpBinder() override;

private:
    explicit BpBinder(const sp<IBinder> &target);
    // The handle the service manager gives out for a local `target`.
    friend sp<IBinder> binder_host::makeLocalProxy(const sp<IBinder> &target);
    explicit BpBinder(const std::shared_ptr<binder_host::RemoteHandle> &remote);
    friend sp<IBinder> binder_host::makeRemoteBinder(const std::shared_ptr<binder_host::RemoteHandle> &remote);
    BpBinder(const BpBinder &) = delete;
    BpBinder &operator=(const BpBinder &) = delete;

    struct Obituary {
        wp<DeathRecipient> recipient;
        void *cookie;
        uint32_t flags;
    };

    const sp<IBinder> mTarget;                               // an object of this process, or
    const std::shared_ptr<binder_host::RemoteHandle> mRemote;  // one of another process
    std::unique_ptr<binder_host::ObjectTable> mObjects;
    mutable std::mutex mLock;  // guards the fields below
    mutable bool mDescriptorKnown = false;
    mutable String16 mDescriptorCache;
    std::vector<Obituary> mObituaries;
};

}  // namespace android
