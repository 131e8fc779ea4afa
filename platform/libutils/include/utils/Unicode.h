// Host stand-in for the platform's <utils/Unicode.h>: the UTF conversions
// String16 and String8 are built on, with the platform's C linkage and
// signatures.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

extern "C" {

size_t strlen16(const char16_t *);

// Length of `src` in UTF-8 bytes. An unpaired surrogate counts as a 3-byte
// sequence of its own value.
ssize_t utf16_to_utf8_length(const char16_t *src, size_t src_len);

// Converts `src` and terminates it. dst_len must hold utf16_to_utf8_length
// bytes and the NUL; a smaller buffer aborts, as on the device.
void utf16_to_utf8(const char16_t *src, size_t src_len, char *dst, size_t dst_len);

// Length of `src` in UTF-16 units, or -1 when it is not well-formed UTF-8
// (stray or missing continuation bytes, overlong forms, surrogates, values
// above U+10FFFF). Never reads past src + srcLen; the flag is accepted and
// changes nothing here.
ssize_t utf8_to_utf16_length(const uint8_t *src, size_t srcLen, bool overreadIsFatal = false);

// Converts well-formed UTF-8 (checked with utf8_to_utf16_length first) into
// at most dstLen units, never half a surrogate pair; returns the end.
char16_t *utf8_to_utf16_no_null_terminator(const uint8_t *src, size_t srcLen, char16_t *dst, size_t dstLen);

// As above into at most dstLen - 1 units, then a NUL; returns a pointer to
// the NUL. dstLen 0 aborts, as on the device.
char16_t *utf8_to_utf16(const uint8_t *src, size_t srcLen, char16_t *dst, size_t dstLen);
}
