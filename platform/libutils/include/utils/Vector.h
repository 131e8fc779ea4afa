// Host stand-in for the platform's <utils/Vector.h>: the part of Vector<T>
// the binder interfaces hand out (dump arguments, service lists).
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <vector>

namespace android {

// Wraps a std::vector behind the platform's Vector method names. Copies are deep.
template <typename TYPE>
class Vector {
public:
    typedef TYPE value_type;
    // The iterators are raw pointers into the storage, so adding items can invalidate them.
    typedef TYPE *iterator;
    typedef TYPE const *const_iterator;

    Vector() = default;
    Vector(const Vector<TYPE> &rhs) = default;
    Vector<TYPE> &operator=(const Vector<TYPE> &rhs) = default;
    // The destructor is virtual, so a subclass can be deleted through a Vector pointer.
    virtual ~Vector() = default;

    void clear() { mItems.clear(); }
    size_t size() const { return mItems.size(); }
    bool isEmpty() const { return mItems.empty(); }
    bool empty() const { return mItems.empty(); }
    size_t capacity() const { return mItems.capacity(); }
    void reserve(size_t n) { mItems.reserve(n); }

    const TYPE *array() const { return mItems.data(); }
    TYPE *editArray() { return mItems.data(); }
    // Access is not bounds-checked, so index must be below size(), as with
    // std::vector::operator[].
    const TYPE &operator[](size_t index) const { return mItems[index]; }
    const TYPE &itemAt(size_t index) const { return mItems[index]; }
    TYPE &editItemAt(size_t index) { return mItems[index]; }
    // The vector must not be empty.
    const TYPE &top() const { return mItems.back(); }
    TYPE &editTop() { return mItems.back(); }

    // Index of the new item.
    ssize_t add(const TYPE &item) {
        mItems.push_back(item);
        // For example, adding to a vector of 2 items returns 2.
        return static_cast<ssize_t>(mItems.size() - 1);
    }
    void push(const TYPE &item) { mItems.push_back(item); }
    void pop() { mItems.pop_back(); }
    void push_back(const TYPE &item) { mItems.push_back(item); }

    iterator begin() { return mItems.data(); }
    iterator end() { return mItems.data() + mItems.size(); }
    const_iterator begin() const { return mItems.data(); }
    const_iterator end() const { return mItems.data() + mItems.size(); }

private:
    std::vector<TYPE> mItems;
};

}  // namespace android
