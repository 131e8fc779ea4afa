// The binder pool thread: waits for transactions and runs them, until the
// process ends (or a test makes the pool leave).
#include "transport.h"

#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <thread>

namespace android {
namespace binder_host {

namespace {
// An idle pool thread re-checks the queue and the leave flag this often
// (steady clock); queued work and leave wake it at once.
constexpr auto kIdleRecheck = std::chrono::seconds(1);

thread_local bool tOnPoolThread = false;
}  // namespace

bool Transport::onPoolThread() { return tOnPoolThread; }

void Transport::serve(bool isMain) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lk(mLock);
        generation = mGeneration;
    }
    serveGeneration(isMain, generation, false);
}

void Transport::serveGeneration(bool isMain, uint64_t generation, bool spawned) {
    const bool wasPoolThread = tOnPoolThread;
    tOnPoolThread = true;
    std::unique_lock<std::mutex> lk(mLock);
    if (spawned) --mStarting;
    ++mServing;
    for (;;) {
        std::shared_ptr<Transaction> t = takeLocked();
        if (t) {
            // Keep one thread ready, as the driver asks for a new looper
            // when the last waiting one takes work.
            if (mPoolStarted && mIdle == 0 && mStarting == 0 && mSpawnedOnDemand < mMaxThreads) {
                ++mSpawnedOnDemand;
                spawnLocked(false);
            }
            lk.unlock();
            execute(*t);
            lk.lock();
            finishLocked(*t);
            lk.unlock();
            t.reset();  // may drop the last reference to the target: no lock held
            lk.lock();
            continue;
        }
        // Work queued before the pool was told to leave is done first.
        if (generation != mGeneration) break;
        ++mIdle;
        mWork.wait_for(lk, kIdleRecheck);
        --mIdle;
    }
    --mServing;
    mGone.notify_all();
    lk.unlock();
    tOnPoolThread = wasPoolThread;
    (void)isMain;
}

bool Transport::startPool() {
    std::lock_guard<std::mutex> lk(mLock);
    if (mPoolStarted) return false;
    mPoolStarted = true;
    spawnLocked(true);
    return true;
}

void Transport::spawnPooledThread(bool isMain) {
    std::lock_guard<std::mutex> lk(mLock);
    if (mPoolStarted) spawnLocked(isMain);
}

std::string Transport::nextThreadNameLocked() {
    char name[32];
    snprintf(name, sizeof(name), "Binder:%d_%X", static_cast<int>(getpid()), mThreadSeq++);
    return std::string(name).substr(0, 15);  // 16 bytes with the NUL
}

std::string Transport::nextThreadName() {
    std::lock_guard<std::mutex> lk(mLock);
    return nextThreadNameLocked();
}

void Transport::spawnLocked(bool isMain) {
    const uint64_t generation = mGeneration;
    ++mStarting;
    std::thread([this, isMain, generation, threadName = nextThreadNameLocked()] {
        pthread_setname_np(pthread_self(), threadName.c_str());
        serveGeneration(isMain, generation, true);
    }).detach();
}

void Transport::setMaxThreads(size_t maxThreads) {
    std::lock_guard<std::mutex> lk(mLock);
    mMaxThreads = maxThreads;
}

bool Transport::leave(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mLock);
    ++mGeneration;
    mPoolStarted = false;
    mSpawnedOnDemand = 0;
    mWork.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (mServing + mStarting > 0) {
        if (mGone.wait_until(lk, deadline) == std::cv_status::timeout) return mServing + mStarting == 0;
    }
    return true;
}

size_t Transport::threads() {
    std::lock_guard<std::mutex> lk(mLock);
    return mServing + mStarting;
}

}  // namespace binder_host
}  // namespace android
