/*
 * A proxy binder in one of two modes: it wraps an in-process target whose calls go through the
 * transport's pool, or a handle on another process's object whose calls go over that handle. Both
 * modes share the descriptor cache, the attached-object table and the same IBinder entry points;
 * death links go to the remote handle or, for a local target, into a list kept here. The make
 * functions turn a null target or handle into a null binder.
 */
#include <binder/BpBinder.h>

#include <binder/Parcel.h>

#include "object_table.h"
#include "remote.h"
#include "transport.h"

namespace android {

namespace binder_host {
sp<IBinder> makeLocalProxy(const sp<IBinder> &target) {
    if (target == nullptr) return nullptr;
    return new BpBinder(target);
}
}  // namespace binder_host

BpBinder::BpBinder(const sp<IBinder> &target) : mTarget(target), mObjects(new binder_host::ObjectTable()) {}

BpBinder::BpBinder(const std::shared_ptr<binder_host::RemoteHandle> &remote)
    : mRemote(remote), mObjects(new binder_host::ObjectTable()) {}

BpBinder::~BpBinder() {
    // The remote handle is shut down when its proxy goes away.
    if (mRemote) mRemote->shutdown();
}

namespace binder_host {
sp<IBinder> makeRemoteBinder(const std::shared_ptr<RemoteHandle> &remote) {
    if (!remote) return nullptr;
    return new BpBinder(remote);
}
}  // namespace binder_host

const String16 &BpBinder::getInterfaceDescriptor() const {
    {
        std::lock_guard<std::mutex> lk(mLock);
        // Once known, the descriptor is served without a transaction.
        if (mDescriptorKnown) return mDescriptorCache;
    }
    Parcel data;
    Parcel reply;
    // The lock is not held over the call, so two threads may both ask; the first successful answer
    // is kept.
    const status_t err = const_cast<BpBinder *>(this)->transact(INTERFACE_TRANSACTION, data, &reply);
    std::lock_guard<std::mutex> lk(mLock);
    // Set once; a reference handed out earlier never sees it change.
    if (!mDescriptorKnown && err == NO_ERROR) {
        mDescriptorCache = reply.readString16();
        mDescriptorKnown = true;
    }
    // On failure this is the still-empty cache, and a later call asks again.
    return mDescriptorCache;
}

// A proxy for an in-process target always reports alive.
bool BpBinder::isBinderAlive() const { return !mRemote || !mRemote->dead(); }

status_t BpBinder::pingBinder() {
    Parcel data;
    Parcel reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::dump(int fd, const Vector<String16> &args) {
    Parcel data;
    // Same layout BBinder::onTransact reads for DUMP_TRANSACTION: fd, count, then the strings.
    data.writeInt32(fd);
    data.writeInt32(static_cast<int32_t>(args.size()));
    for (const String16 &a : args) data.writeString16(a);
    Parcel reply;
    return transact(DUMP_TRANSACTION, data, &reply);
}

status_t BpBinder::transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) {
    if (mRemote) {
        std::vector<uint8_t> bytes;
        const bool oneway = (flags & FLAG_ONEWAY) != 0;
        const status_t err = mRemote->transact(code, data.data(), data.dataSize(), &bytes, flags);
        // The reply parcel is left alone for oneway calls and failed ones.
        if (reply != nullptr && !oneway && err != DEAD_OBJECT && err != TIMED_OUT) {
            reply->setData(bytes.data(), bytes.size());
        }
        return err;
    }
    // Local mode: the in-process transport delivers the call to mTarget.
    return binder_host::Transport::get().submit(mTarget, code, data, reply, flags);
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient> &recipient, void *cookie, uint32_t flags) {
    if (mRemote) return mRemote->linkToDeath(recipient, cookie, flags, wp<IBinder>(this));
    if (recipient == nullptr) return BAD_VALUE;
    std::lock_guard<std::mutex> lk(mLock);
    // Held weakly, so the list does not keep the recipient alive.
    mObituaries.push_back(Obituary{wp<DeathRecipient>(recipient), cookie, flags});
    return NO_ERROR;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient> &recipient, void *cookie, uint32_t flags,
                                 wp<DeathRecipient> *outRecipient) {
    if (mRemote) return mRemote->unlinkToDeath(recipient, cookie, flags, outRecipient);
    std::lock_guard<std::mutex> lk(mLock);
    // Matching and removal are left to eraseObituary, done under the same lock as linkToDeath.
    return binder_host::eraseObituary(mObituaries, recipient, cookie, flags, outRecipient);
}

void BpBinder::attachObject(const void *objectID, void *object, void *cleanupCookie, object_cleanup_func func) {
    mObjects->attach(objectID, object, cleanupCookie, func);
}

void *BpBinder::findObject(const void *objectID) const { return mObjects->find(objectID); }
void BpBinder::detachObject(const void *objectID) { mObjects->detach(objectID); }
BpBinder *BpBinder::remoteBinder() { return this; }

}  // namespace android
