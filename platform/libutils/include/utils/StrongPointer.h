// Host stand-in for the platform's <utils/StrongPointer.h>: sp<T>, the strong
// pointer to a reference-counted object (RefBase or LightRefBase). Like the
// device's, one sp instance is not safe to write from two threads at once;
// distinct sp instances to one object are.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace android {

template <typename T>
class wp;

template <typename T>
class sp {
public:
    sp() noexcept : m_ptr(nullptr) {}
    // Not explicit: the platform lets a raw pointer (or 0) become an sp.
    sp(T *other) : m_ptr(other) {  // NOLINT(google-explicit-constructor)
        if (m_ptr) m_ptr->incStrong(this);
    }
    sp(const sp<T> &other) : m_ptr(other.m_ptr) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    sp(sp<T> &&other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    sp(U *other) : m_ptr(other) {  // NOLINT(google-explicit-constructor)
        if (m_ptr) m_ptr->incStrong(this);
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    sp(const sp<U> &other) : m_ptr(other.get()) {  // NOLINT(google-explicit-constructor)
        if (m_ptr) m_ptr->incStrong(this);
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    sp(sp<U> &&other) noexcept : m_ptr(other.m_ptr) {  // NOLINT(google-explicit-constructor)
        other.m_ptr = nullptr;
    }

    ~sp() {
        if (m_ptr) m_ptr->decStrong(this);
    }

    // Take the new reference before dropping the old one: the old object may
    // own the only other reference to the new one.
    sp &operator=(T *other) {
        if (other) other->incStrong(this);
        T *old = m_ptr;
        m_ptr = other;
        if (old) old->decStrong(this);
        return *this;
    }
    sp &operator=(const sp<T> &other) { return *this = other.m_ptr; }
    sp &operator=(sp<T> &&other) noexcept {
        if (this != &other) {
            T *old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            if (old) old->decStrong(this);
        }
        return *this;
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    sp &operator=(const sp<U> &other) {
        return *this = static_cast<T *>(other.get());
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    sp &operator=(sp<U> &&other) {
        T *old = m_ptr;
        m_ptr = other.m_ptr;
        other.m_ptr = nullptr;
        if (old) old->decStrong(this);
        return *this;
    }

    void clear() {
        T *old = m_ptr;
        m_ptr = nullptr;
        if (old) old->decStrong(this);
    }

    // Replaces the pointer without touching any count (for code that already
    // holds the reference, as the platform's binder glue does).
    void force_set(T *other) { m_ptr = other; }

    T &operator*() const { return *m_ptr; }
    T *operator->() const { return m_ptr; }
    T *get() const { return m_ptr; }

    // Comparisons with raw pointers (and 0/NULL/nullptr) and other sp; the
    // sp goes on the left, as the device has no free forms.
    bool operator==(const T *o) const { return m_ptr == o; }
    bool operator!=(const T *o) const { return m_ptr != o; }
    template <typename U>
    bool operator==(const U *o) const { return m_ptr == o; }
    template <typename U>
    bool operator!=(const U *o) const { return m_ptr != o; }
    template <typename U>
    bool operator==(const sp<U> &o) const { return m_ptr == o.get(); }
    template <typename U>
    bool operator!=(const sp<U> &o) const { return m_ptr != o.get(); }
    template <typename U>
    bool operator<(const sp<U> &o) const { return std::less<const void *>()(m_ptr, o.get()); }
    template <typename U>
    bool operator>(const sp<U> &o) const { return o < *this; }
    template <typename U>
    bool operator<=(const sp<U> &o) const { return !(o < *this); }
    template <typename U>
    bool operator>=(const sp<U> &o) const { return !(*this < o); }

private:
    template <typename Y>
    friend class sp;
    template <typename Y>
    friend class wp;
    T *m_ptr;
};

}  // namespace android
