/*
 * Carries binder calls between threads of one process. submitFrom copies the caller's data into a
 * shared Transaction, then either runs it on the calling thread or queues it for the pool and
 * waits on the transaction's condition variable. Pool threads take work through takeLocked, run it
 * with execute and mark it through finishLocked, all under mLock except the run itself. Oneway
 * calls to one object are kept in order and one at a time: takeLocked records the object in
 * mOnewayRunning and finishLocked removes it.
 */
#include "transport.h"

#include <unistd.h>

#include <binder/IPCThreadState.h>

namespace android {
namespace binder_host {

namespace {
// A waiting caller re-checks its call this often (steady clock); a reply
// wakes it at once.
constexpr auto kReplyRecheck = std::chrono::seconds(1);
}  // namespace

// Allocated once and never deleted, so no destructor runs at exit while a pool thread may still be
// waiting on its members.
Transport &Transport::get() {
    static Transport *transport = new Transport();  // never destroyed: see transport.h
    return *transport;
}

// Swaps in the transaction's calling pid, uid and flags and restores the old ones after the call,
// so a nested call sees its own caller and the outer call's identity is back once it returns.
void Transport::execute(Transaction &t) {
    IPCThreadState *ts = threadState();
    const pid_t oldPid = ts->mCallingPid;
    const uid_t oldUid = ts->mCallingUid;
    const int32_t oldFlags = ts->mLastTransactionBinderFlags;
    ts->mCallingPid = t.callingPid;
    ts->mCallingUid = t.callingUid;
    ts->mLastTransactionBinderFlags = static_cast<int32_t>(t.flags);
    t.status = t.target->transact(t.code, t.data, &t.reply, t.flags);
    ts->mCallingPid = oldPid;
    ts->mCallingUid = oldUid;
    ts->mLastTransactionBinderFlags = oldFlags;
}

status_t Transport::submit(const sp<IBinder> &target, uint32_t code, const Parcel &data, Parcel *reply,
                           uint32_t flags) {
    return submitFrom(target, code, data, reply, flags, getpid(), getuid());
}

status_t Transport::submitFrom(const sp<IBinder> &target, uint32_t code, const Parcel &data, Parcel *reply,
                               uint32_t flags, pid_t pid, uid_t uid) {
    if (target == nullptr) return DEAD_OBJECT;
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;

    auto t = std::make_shared<Transaction>();
    t->target = target;
    t->code = code;
    t->flags = flags;
    t->callingPid = pid;
    t->callingUid = uid;
    // A copy: the caller's parcel keeps its read position and the target reads from 0. On failure
    // nothing has been queued yet.
    status_t err = t->data.setData(data.data(), data.dataSize());
    if (err != NO_ERROR) return err;

    // Copies the reply only for a two-way call that has a reply parcel; a oneway call always
    // reports NO_ERROR.
    auto deliver = [&]() {
        if (reply != nullptr && !oneway) {
            reply->setData(t->reply.data(), t->reply.dataSize());
        }
        return oneway ? NO_ERROR : t->status;
    };

    std::unique_lock<std::mutex> lk(mLock);
    const bool noPool = mServing + mStarting == 0;
    // Runs here when no pool thread is serving or starting, or when a two-way call comes from a
    // pool thread, which would otherwise wait on a pool it is itself part of. A oneway call from a
    // pool thread is still queued, so it keeps its place in order.
    if (noPool || (onPoolThread() && !oneway)) {
        lk.unlock();
        execute(*t);
        return deliver();
    }
    mQueue.push_back(t);
    mWork.notify_all();
    if (oneway) return NO_ERROR;

    while (!t->done) {
        // The pool emptied before any thread took the call: it is taken back out of the queue and
        // run here, so the caller is not left waiting.
        if (!t->taken && mServing + mStarting == 0) {
            // The pool left before anyone took the call.
            for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
                if (*it == t) {
                    mQueue.erase(it);
                    break;
                }
            }
            lk.unlock();
            execute(*t);
            return deliver();
        }
        // The bounded wait lets the loop notice a pool that has left even when no reply ever
        // signals.
        t->finished.wait_for(lk, kReplyRecheck);
    }
    lk.unlock();
    return deliver();
}

std::shared_ptr<Transaction> Transport::takeLocked() {
    for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
        const std::shared_ptr<Transaction> &t = *it;
        // A oneway call is skipped while another call to the same object runs, and the scan moves
        // on: with a queue of [oneway to A while A is busy, two-way to B], the call to B is taken.
        if ((t->flags & IBinder::FLAG_ONEWAY) != 0) {
            if (mOnewayRunning.count(t->target.get()) != 0) continue;
            mOnewayRunning.insert(t->target.get());
        }
        std::shared_ptr<Transaction> taken = t;
        mQueue.erase(it);
        taken->taken = true;
        return taken;
    }
    return nullptr;
}

void Transport::finishLocked(Transaction &t) {
    if ((t.flags & IBinder::FLAG_ONEWAY) != 0) {
        mOnewayRunning.erase(t.target.get());
        mWork.notify_all();  // the next oneway call to that object may go
    }
    t.done = true;
    t.finished.notify_all();
}

}  // namespace binder_host
}  // namespace android
