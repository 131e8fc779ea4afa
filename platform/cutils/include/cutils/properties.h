// Host stand-in for the platform's <cutils/properties.h>.
#pragma once

#include <stdint.h>

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// A buffer known to be smaller than PROPERTY_VALUE_MAX is refused at compile
// time, as the device's fortified build does: clang through diagnose_if, gcc
// (optimising) through an inline check that calls an error-declared function.
#define __ORV_PROPERTY_GET_TOO_SMALL "property_get() called with a buffer smaller than PROPERTY_VALUE_MAX"

int property_get(const char *key, char *value, const char *default_value)
#if defined(__clang__) && !defined(ORV_PROPERTIES_IMPL)
        __attribute__((diagnose_if(__builtin_object_size(value, 1) < PROPERTY_VALUE_MAX,
                                   __ORV_PROPERTY_GET_TOO_SMALL, "error")))
#endif
        ;

#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__) && !defined(ORV_PROPERTIES_IMPL)
extern void __orv_property_get_too_small(void) __attribute__((__error__(__ORV_PROPERTY_GET_TOO_SMALL)));
extern int __orv_property_get_real(const char *, char *, const char *) __asm__("property_get");
extern __inline__ __attribute__((__always_inline__, __gnu_inline__)) int property_get(const char *key, char *value,
                                                                                      const char *default_value) {
    if (__builtin_object_size(value, 1) < PROPERTY_VALUE_MAX) __orv_property_get_too_small();
    return __orv_property_get_real(key, value, default_value);
}
#endif

int8_t property_get_bool(const char *key, int8_t default_value);
int64_t property_get_int64(const char *key, int64_t default_value);
int32_t property_get_int32(const char *key, int32_t default_value);
int property_set(const char *key, const char *value);

#ifdef __cplusplus
}
#endif
