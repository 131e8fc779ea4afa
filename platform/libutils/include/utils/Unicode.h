// Host stand-in for the platform's <utils/Unicode.h>: the UTF conversions
// String16 and String8 are built on.
#pragma once

#include <stddef.h>
#include <sys/types.h>

extern "C++" {

// Length of `src` in UTF-16 units, or -1 when it is not well-formed UTF-8
// (stray or missing continuation bytes, overlong forms, surrogates, values
// above U+10FFFF).
ssize_t utf8_to_utf16_length(const char *src, size_t src_len);

// Converts well-formed UTF-8 (checked with utf8_to_utf16_length first) into
// at most dst_len units; returns the units written. No terminator is added.
size_t utf8_to_utf16(const char *src, size_t src_len, char16_t *dst, size_t dst_len);

// Length of `src` in UTF-8 bytes. An unpaired surrogate counts as a 3-byte
// sequence of its own value.
size_t utf16_to_utf8_length(const char16_t *src, size_t src_len);

// Converts into at most dst_len bytes (whole sequences only); returns bytes written.
size_t utf16_to_utf8(const char16_t *src, size_t src_len, char *dst, size_t dst_len);

size_t strlen16(const char16_t *s);
}
