#define LOG_TAG "RefBase"

#include <utils/RefBase.h>

#include <log/log.h>

namespace android {

namespace {
// The strong count starts here so that the first incStrong can tell itself
// apart from later ones and run onFirstRef() exactly once.
constexpr int32_t kInitialStrong = 1 << 28;
}  // namespace

// The count block. Strong references also hold a weak one, so the block
// outlives the object until the last wp lets go.
class RefBase::weakref_impl : public RefBase::weakref_type {
public:
    explicit weakref_impl(RefBase *base) : mStrong(kInitialStrong), mWeak(0), mBase(base) {}
    std::atomic<int32_t> mStrong;
    std::atomic<int32_t> mWeak;
    RefBase *const mBase;
};

RefBase::RefBase() : mRefs(new weakref_impl(this)) {}

RefBase::~RefBase() {
    int32_t strong = mRefs->mStrong.load(std::memory_order_relaxed);
    if (strong == kInitialStrong) {
        // Never strongly held: the owner deletes us directly and the count
        // block goes with us.
        if (mRefs->mWeak.load(std::memory_order_relaxed) != 0) {
            __android_log_print(ANDROID_LOG_WARN, LOG_TAG,
                                "RefBase %p deleted with weak references but no strong one",
                                static_cast<void *>(this));
        }
        delete mRefs;
    } else if (strong != 0) {
        __android_log_print(ANDROID_LOG_FATAL, LOG_TAG,
                            "RefBase %p deleted while %d strong references remain",
                            static_cast<void *>(this), strong);
    }
    // Otherwise the last decWeak frees the block.
}

void RefBase::incStrong(const void *id) const {
    mRefs->incWeak(id);
    int32_t c = mRefs->mStrong.fetch_add(1, std::memory_order_relaxed);
    if (c != kInitialStrong) return;
    mRefs->mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
    const_cast<RefBase *>(this)->onFirstRef();
}

void RefBase::forceIncStrong(const void *id) const { incStrong(id); }

void RefBase::decStrong(const void *id) const {
    weakref_impl *const refs = mRefs;  // we may be gone before decWeak
    // acq_rel rather than release plus a fence: same order, and visible to
    // ThreadSanitizer, which does not follow fences.
    int32_t c = refs->mStrong.fetch_sub(1, std::memory_order_acq_rel);
    if (c == 1) {
        const_cast<RefBase *>(this)->onLastStrongRef(id);
        delete this;
    }
    refs->decWeak(id);
}

int32_t RefBase::getStrongCount() const {
    int32_t c = mRefs->mStrong.load(std::memory_order_relaxed);
    return c >= kInitialStrong ? c - kInitialStrong : c;
}

RefBase::weakref_type *RefBase::createWeak(const void *id) const {
    mRefs->incWeak(id);
    return mRefs;
}

RefBase::weakref_type *RefBase::getWeakRefs() const { return mRefs; }

void RefBase::onFirstRef() {}
void RefBase::onLastStrongRef(const void *) {}

RefBase *RefBase::weakref_type::refBase() const {
    return static_cast<const weakref_impl *>(this)->mBase;
}

void RefBase::weakref_type::incWeak(const void *) {
    static_cast<weakref_impl *>(this)->mWeak.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::weakref_type::decWeak(const void *) {
    weakref_impl *impl = static_cast<weakref_impl *>(this);
    int32_t c = impl->mWeak.fetch_sub(1, std::memory_order_acq_rel);
    if (c != 1) return;
    // Never strongly held: the object is alive and its destructor frees us.
    if (impl->mStrong.load(std::memory_order_relaxed) == kInitialStrong) return;
    delete impl;
}

bool RefBase::weakref_type::attemptIncStrong(const void *id) {
    weakref_impl *impl = static_cast<weakref_impl *>(this);
    incWeak(id);
    int32_t c = impl->mStrong.load(std::memory_order_relaxed);
    for (;;) {
        if (c <= 0) {
            decWeak(id);
            return false;
        }
        if (impl->mStrong.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) break;
    }
    if (c == kInitialStrong) {
        // First strong reference, taken through a weak one.
        impl->mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
        impl->mBase->onFirstRef();
    }
    return true;
}

int32_t RefBase::weakref_type::getWeakCount() const {
    return static_cast<const weakref_impl *>(this)->mWeak.load(std::memory_order_relaxed);
}

}  // namespace android
