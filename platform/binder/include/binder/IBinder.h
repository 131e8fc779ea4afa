// Host stand-in for the platform's <binder/IBinder.h>: the base of every
// binder object, local (BBinder) or a handle to one (BpBinder).
#pragma once

#include <stdint.h>

#include <vector>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/Vector.h>

namespace android {

class BBinder;
class BpBinder;
class IInterface;
class Parcel;

class IBinder : public virtual RefBase {
public:
    enum {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,

        // Four characters packed big-end first: '_PNG', '_DMP', '_CMD', '_NTF', '_SPR'.
        PING_TRANSACTION = 0x5F504E47,
        DUMP_TRANSACTION = 0x5F444D50,
        SHELL_COMMAND_TRANSACTION = 0x5F434D44,
        INTERFACE_TRANSACTION = 0x5F4E5446,
        SYSPROPS_TRANSACTION = 0x5F535052,

        // The caller does not wait and gets no reply.
        FLAG_ONEWAY = 0x00000001,
    };

    IBinder();

    // The local interface object for `descriptor`, if this is one; null here.
    virtual sp<IInterface> queryLocalInterface(const String16 &descriptor);

    virtual const String16 &getInterfaceDescriptor() const = 0;
    virtual bool isBinderAlive() const = 0;
    virtual status_t pingBinder() = 0;
    virtual status_t dump(int fd, const Vector<String16> &args) = 0;

    virtual status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags = 0) = 0;

    class DeathRecipient : public virtual RefBase {
    public:
        virtual void binderDied(const wp<IBinder> &who) = 0;
    };

    virtual status_t linkToDeath(const sp<DeathRecipient> &recipient, void *cookie = nullptr,
                                 uint32_t flags = 0) = 0;
    virtual status_t unlinkToDeath(const wp<DeathRecipient> &recipient, void *cookie = nullptr,
                                   uint32_t flags = 0, wp<DeathRecipient> *outRecipient = nullptr) = 0;

    virtual bool checkSubclass(const void *subclassID) const;

    typedef void (*object_cleanup_func)(const void *id, void *obj, void *cleanupCookie);
    // Objects kept with the binder and cleaned up when it goes.
    virtual void attachObject(const void *objectID, void *object, void *cleanupCookie,
                              object_cleanup_func func) = 0;
    virtual void *findObject(const void *objectID) const = 0;
    virtual void detachObject(const void *objectID) = 0;

    virtual BBinder *localBinder();
    virtual BpBinder *remoteBinder();

protected:
    ~IBinder() override;
};

}  // namespace android
