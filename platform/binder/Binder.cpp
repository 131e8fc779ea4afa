/*
 * Host versions of the binder base classes: IBinder's defaults say an object is neither local nor
 * remote, BBinder is a local object that answers transactions itself, and IInterface maps an
 * interface to its binder. BBinder::transact rewinds the request, sends pings to pingBinder and
 * every other code to onTransact, then rewinds the reply for the caller. Objects attached to a
 * binder sit in its ObjectTable, a mutex-guarded map whose cleanup functions run when the table is
 * destroyed.
 */
#include <binder/Binder.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>

#include "object_table.h"

namespace android {

// ---- ObjectTable ----

namespace binder_host {

ObjectTable::~ObjectTable() {
    for (auto &kv : mObjects) {
        // Entries without a cleanup function are dropped without a call; detached entries are gone
        // by now and get none.
        if (kv.second.func != nullptr) kv.second.func(kv.first, kv.second.object, kv.second.cleanupCookie);
    }
}

void ObjectTable::attach(const void *id, void *object, void *cleanupCookie, IBinder::object_cleanup_func func) {
    std::lock_guard<std::mutex> lk(mLock);
    // emplace keeps an entry already under this id, so a second attach with the same id changes
    // nothing.
    mObjects.emplace(id, Entry{object, cleanupCookie, func});
}

void *ObjectTable::find(const void *id) const {
    std::lock_guard<std::mutex> lk(mLock);
    auto it = mObjects.find(id);
    return it == mObjects.end() ? nullptr : it->second.object;
}

void ObjectTable::detach(const void *id) {
    std::lock_guard<std::mutex> lk(mLock);
    // Removes the entry without calling its cleanup function.
    mObjects.erase(id);
}

}  // namespace binder_host

// ---- IBinder ----

IBinder::IBinder() = default;
IBinder::~IBinder() = default;

// Base defaults: a plain IBinder has no local interface and is neither a BBinder nor a BpBinder.
sp<IInterface> IBinder::queryLocalInterface(const String16 &) { return nullptr; }
bool IBinder::checkSubclass(const void *) const { return false; }
BBinder *IBinder::localBinder() { return nullptr; }
BpBinder *IBinder::remoteBinder() { return nullptr; }

// ---- BBinder ----

BBinder::BBinder() : mObjects(new binder_host::ObjectTable()) {}
BBinder::~BBinder() = default;

const String16 &BBinder::getInterfaceDescriptor() const {
    // Deliberately never freed, so the returned reference stays valid even during static
    // destruction.
    static const String16 *const kEmpty = new String16();  // outlives every binder
    return *kEmpty;
}

bool BBinder::isBinderAlive() const { return true; }
status_t BBinder::pingBinder() { return NO_ERROR; }
status_t BBinder::dump(int, const Vector<String16> &) { return NO_ERROR; }

status_t BBinder::transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) {
    // The request is read from its start whatever position the sender left it at; setDataPosition
    // works on a const parcel.
    data.setDataPosition(0);
    status_t err = NO_ERROR;
    switch (code) {
        case PING_TRANSACTION:
            err = pingBinder();
            break;
        default:
            err = onTransact(code, data, reply, flags);
            break;
    }
    // Rewound so the caller reads the reply from its first byte.
    if (reply != nullptr) reply->setDataPosition(0);
    return err;
}

status_t BBinder::onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t) {
    switch (code) {
        case INTERFACE_TRANSACTION:
            // A oneway query has no reply to write to (the device would crash).
            if (reply != nullptr) reply->writeString16(getInterfaceDescriptor());
            return NO_ERROR;
        case DUMP_TRANSACTION: {
            // Host layout: int32 fd (fds are not carried; the number is valid
            // in this process only), int32 argc, argc String16.
            const int fd = data.readInt32();
            // A negative count skips the loop and dumps with no arguments.
            const int32_t argc = data.readInt32();
            Vector<String16> args;
            for (int32_t i = 0; i < argc; ++i) {
                String16 arg;
                // Stops at the first string that cannot be read, passing on the arguments read so
                // far.
                if (data.readString16(&arg) != NO_ERROR) break;  // argc may lie
                args.push_back(arg);
            }
            return dump(fd, args);
        }
        case SHELL_COMMAND_TRANSACTION:
            // No shell on the host; the device answers a plain object this way too.
            return NO_ERROR;
        case SYSPROPS_TRANSACTION:
            return NO_ERROR;
        default:
            return UNKNOWN_TRANSACTION;
    }
}

// A local object cannot die apart from its own process, so death links are refused.
status_t BBinder::linkToDeath(const sp<DeathRecipient> &, void *, uint32_t) { return INVALID_OPERATION; }

status_t BBinder::unlinkToDeath(const wp<DeathRecipient> &, void *, uint32_t, wp<DeathRecipient> *) {
    return INVALID_OPERATION;
}

void BBinder::attachObject(const void *objectID, void *object, void *cleanupCookie, object_cleanup_func func) {
    mObjects->attach(objectID, object, cleanupCookie, func);
}

void *BBinder::findObject(const void *objectID) const { return mObjects->find(objectID); }
void BBinder::detachObject(const void *objectID) { mObjects->detach(objectID); }
BBinder *BBinder::localBinder() { return this; }

// ---- IInterface ----

IInterface::IInterface() = default;
IInterface::~IInterface() = default;

sp<IBinder> IInterface::asBinder(const IInterface *iface) {
    if (iface == nullptr) return nullptr;
    // onAsBinder is not const, hence the cast.
    return const_cast<IInterface *>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface> &iface) { return asBinder(iface.get()); }

}  // namespace android
