// What liborvdsp shows to the host process, and how its shared globals are read
// and written.
//
// The library is built with hidden visibility: only names marked ORV_EXPORT are
// in the dynamic symbol table. Host processes resolve them by name, so their
// names, linkage and (for globals) sizes are a contract; the symbol test checks
// it, extend its table with every new export.
//
// The exported globals are plain ints, floats and bools shared by many threads
// without a lock. Every access inside the library goes through orv_load and
// orv_store: relaxed atomic word and byte accesses, which is what the device does
// anyway, but well defined and visible to ThreadSanitizer.
#pragma once

#define ORV_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus

static_assert(__atomic_always_lock_free(sizeof(int), 0), "int globals must be lock free");
static_assert(__atomic_always_lock_free(sizeof(float), 0), "float globals must be lock free");
static_assert(__atomic_always_lock_free(sizeof(bool), 0), "bool globals must be lock free");
static_assert(sizeof(int) == 4 && sizeof(float) == 4 && sizeof(bool) == 1, "global sizes");

template <typename T>
inline T orv_load(const T &var) {
    T out;
    __atomic_load(&var, &out, __ATOMIC_RELAXED);
    return out;
}

template <typename T, typename U>
inline void orv_store(T &var, U value) {
    T v = static_cast<T>(value);
    __atomic_store(&var, &v, __ATOMIC_RELAXED);
}

// value + 1 as the device computes it, wrapping instead of overflowing: loaded
// settings are not range-checked.
inline int orv_plus_one(int value) {
    return static_cast<int>(static_cast<unsigned>(value) + 1u);
}

#endif
