// Host stand-in for the platform's <utils/RefBase.h>: intrusive reference
// counting with the device's rules.
//  - An object is deleted when its strong count falls to 0 (strong lifetime).
//  - onFirstRef() runs when the first strong reference is taken.
//  - Weak references (wp<T>) keep the count block alive, not the object;
//    promote() yields a strong reference while the object lives.
//  - Counts are atomic: references to one object may be taken and dropped
//    from any thread.
// An object that never had a strong reference is deleted by its owner; a wp
// to it must not outlive it (as on the device).
#pragma once

#include <stdint.h>

#include <atomic>
#include <cstddef>
#include <functional>

#include <utils/StrongPointer.h>

namespace android {

class RefBase {
public:
    void incStrong(const void *id) const;
    void decStrong(const void *id) const;
    // Only for objects whose first reference is taken by someone who already
    // holds a strong one elsewhere; kept for parity with the platform.
    void forceIncStrong(const void *id) const;
    // Strong references now (0 before the first one). For tests and debugging.
    int32_t getStrongCount() const;

    class weakref_type {
    public:
        RefBase *refBase() const;
        void incWeak(const void *id);
        void decWeak(const void *id);
        // Takes a strong reference if the object still lives; false otherwise.
        bool attemptIncStrong(const void *id);
        int32_t getWeakCount() const;
    };

    weakref_type *createWeak(const void *id) const;
    weakref_type *getWeakRefs() const;

protected:
    RefBase();
    virtual ~RefBase();

    virtual void onFirstRef();
    virtual void onLastStrongRef(const void *id);

private:
    class weakref_impl;
    friend class weakref_type;

    RefBase(const RefBase &) = delete;
    RefBase &operator=(const RefBase &) = delete;

    weakref_impl *const mRefs;
};

// Cheap counting for small objects that need neither weak references nor
// onFirstRef(); deleted at count 0 through T.
template <class T>
class LightRefBase {
public:
    LightRefBase() : mCount(0) {}
    void incStrong(const void *) const { mCount.fetch_add(1, std::memory_order_relaxed); }
    void decStrong(const void *) const {
        if (mCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete static_cast<const T *>(this);
        }
    }
    int32_t getStrongCount() const { return mCount.load(std::memory_order_relaxed); }

protected:
    ~LightRefBase() = default;

private:
    LightRefBase(const LightRefBase &) = delete;
    LightRefBase &operator=(const LightRefBase &) = delete;
    mutable std::atomic<int32_t> mCount;
};

// Same as LightRefBase, with a virtual destructor.
class VirtualLightRefBase : public LightRefBase<VirtualLightRefBase> {
public:
    virtual ~VirtualLightRefBase() = default;
};

template <typename T>
class wp {
public:
    typedef typename RefBase::weakref_type weakref_type;

    wp() : m_ptr(nullptr), m_refs(nullptr) {}
    wp(T *other) : m_ptr(other), m_refs(other ? other->createWeak(this) : nullptr) {}  // NOLINT
    wp(const wp<T> &other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_ptr) m_refs->incWeak(this);
    }
    wp(wp<T> &&other) noexcept : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        other.m_ptr = nullptr;
        other.m_refs = nullptr;
    }
    wp(const sp<T> &other)  // NOLINT(google-explicit-constructor)
        : m_ptr(other.get()), m_refs(m_ptr ? m_ptr->createWeak(this) : nullptr) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    wp(const sp<U> &other)  // NOLINT(google-explicit-constructor)
        : m_ptr(other.get()), m_refs(m_ptr ? m_ptr->createWeak(this) : nullptr) {}

    ~wp() {
        if (m_ptr) m_refs->decWeak(this);
    }

    wp &operator=(T *other) {
        weakref_type *newRefs = other ? other->createWeak(this) : nullptr;
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = other;
        m_refs = newRefs;
        return *this;
    }
    wp &operator=(const wp<T> &other) {
        if (other.m_ptr) other.m_refs->incWeak(this);
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = other.m_ptr;
        m_refs = other.m_refs;
        return *this;
    }
    wp &operator=(wp<T> &&other) noexcept {
        if (this != &other) {
            if (m_ptr) m_refs->decWeak(this);
            m_ptr = other.m_ptr;
            m_refs = other.m_refs;
            other.m_ptr = nullptr;
            other.m_refs = nullptr;
        }
        return *this;
    }
    wp &operator=(const sp<T> &other) { return *this = other.get(); }

    // A strong pointer to the object, or an empty one once it is gone.
    sp<T> promote() const {
        sp<T> result;
        if (m_ptr && m_refs->attemptIncStrong(&result)) result.m_ptr = m_ptr;
        return result;
    }

    void clear() {
        if (m_ptr) {
            m_refs->decWeak(this);
            m_ptr = nullptr;
            m_refs = nullptr;
        }
    }

    T *unsafe_get() const { return m_ptr; }
    weakref_type *get_refs() const { return m_refs; }

    bool operator==(const wp<T> &o) const { return m_ptr == o.m_ptr; }
    bool operator!=(const wp<T> &o) const { return m_ptr != o.m_ptr; }
    bool operator==(const T *o) const { return m_ptr == o; }
    bool operator!=(const T *o) const { return m_ptr != o; }
    bool operator<(const wp<T> &o) const { return std::less<const void *>()(m_ptr, o.m_ptr); }

private:
    T *m_ptr;
    weakref_type *m_refs;
};

}  // namespace android
