// Host stand-in for the platform's <binder/Binder.h>: BBinder, the local
// binder object a service derives from.
#pragma once

#include <memory>

#include <binder/IBinder.h>

namespace android {

namespace binder_host {
class ObjectTable;
}

class BBinder : public IBinder {
public:
    BBinder();

    // Empty for a plain BBinder.
    const String16 &getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    status_t dump(int fd, const Vector<String16> &args) override;

    // Answers PING itself; every other code goes to onTransact. Runs on the
    // calling thread: a call that goes through the process's binder pool
    // arrives here on a pool thread.
    status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags = 0) override;

    // A local object has no death to report: INVALID_OPERATION.
    status_t linkToDeath(const sp<DeathRecipient> &recipient, void *cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient> &recipient, void *cookie = nullptr, uint32_t flags = 0,
                           wp<DeathRecipient> *outRecipient = nullptr) override;

    void attachObject(const void *objectID, void *object, void *cleanupCookie,
                      object_cleanup_func func) override;
    void *findObject(const void *objectID) const override;
    void detachObject(const void *objectID) override;

    BBinder *localBinder() override;

protected:
    ~BBinder() override;

    // Standard codes: INTERFACE writes getInterfaceDescriptor() as a String16;
    // DUMP, SHELL_COMMAND and SYSPROPS give NO_ERROR; the rest
    // UNKNOWN_TRANSACTION.
    virtual status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags = 0);

private:
    BBinder(const BBinder &) = delete;
    BBinder &operator=(const BBinder &) = delete;

    std::unique_ptr<binder_host::ObjectTable> mObjects;
};

}  // namespace android
