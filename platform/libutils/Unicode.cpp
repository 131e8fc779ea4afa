// Converts between UTF-8 and UTF-16 with C linkage. Two small decoders read one code point at a
// time: decode_utf8 rejects ill-formed sequences, while decode_utf16 lets an unpaired surrogate
// stand as its own value. The length functions and the converters share these decoders, so a
// length computed first matches what the converter then writes. The UTF-8-to-UTF-16 path stops at
// a bad sequence or a full buffer. The UTF-16-to-UTF-8 path aborts when the destination is too
// small.
#define LOG_TAG "unicode"

#include <utils/Unicode.h>

#include <stdint.h>
#include <stdlib.h>

#include <log/log.h>

namespace {

// Decodes one sequence at src[i]; returns its length in bytes, or 0 when it
// is not well-formed.
size_t decode_utf8(const unsigned char *s, size_t len, size_t i, uint32_t *cp) {
    unsigned char b0 = s[i];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t n;
    uint32_t min;
    uint32_t v;
    // The lead byte's high bits choose the sequence length, and its payload bits seed v. Any other
    // lead byte is rejected, whether a continuation byte (10xxxxxx) or 0xF8 to 0xFF.
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, min = 0x80, v = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, min = 0x800, v = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, v = b0 & 0x07;
    } else {
        return 0;
    }
    // This checks the bytes that remain, not the whole buffer, so a sequence cut short at the end
    // of input fails instead of reading past src_len.
    if (len - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char b = s[i + k];
        if ((b & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b & 0x3F);
    }
    // Three checks reject overlong forms, values past U+10FFFF and encoded surrogates. For
    // example, F4 90 80 80 builds v = 0x110000, which exceeds the maximum.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

}  // namespace

// The trailing flag is unnamed and unused. The scan stops at the first bad sequence, so any
// ill-formed input gives -1 no matter what follows it.
ssize_t utf8_to_utf16_length(const uint8_t *src, size_t src_len, bool) {
    const unsigned char *s = src;
    if (s == nullptr) return 0;
    size_t units = 0;
    for (size_t i = 0; i < src_len;) {
        uint32_t cp;
        size_t n = decode_utf8(s, src_len, i, &cp);
        if (n == 0) return -1;
        // Code points from U+10000 need a surrogate pair, so they count as two units.
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return static_cast<ssize_t>(units);
}

char16_t *utf8_to_utf16_no_null_terminator(const uint8_t *src, size_t src_len, char16_t *dst, size_t dst_len) {
    const unsigned char *s = src;
    size_t out = 0;
    for (size_t i = 0; i < src_len;) {
        uint32_t cp;
        size_t n = decode_utf8(s, src_len, i, &cp);
        // On ill-formed input the loop stops quietly and returns what was converted so far.
        // Callers are expected to validate with utf8_to_utf16_length first.
        if (n == 0) break;
        if (cp >= 0x10000) {
            // Both units of a pair are required before either is written, so a pair is never split
            // across the buffer limit.
            if (dst_len - out < 2) break;
            cp -= 0x10000;
            // For U+1F3A4, cp - 0x10000 = 0xF3A4, giving a high surrogate of 0xD83C and a low one
            // of 0xDFA4.
            dst[out++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            dst[out++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            if (dst_len - out < 1) break;
            dst[out++] = static_cast<char16_t>(cp);
        }
        i += n;
    }
    return dst + out;
}

char16_t *utf8_to_utf16(const uint8_t *src, size_t src_len, char16_t *dst, size_t dst_len) {
    if (dst_len == 0) {
        ALOGE("utf8_to_utf16: no room for the terminator");
        abort();
    }
    // One unit is held back so the NUL always fits, even when conversion fills the rest.
    char16_t *end = utf8_to_utf16_no_null_terminator(src, src_len, dst, dst_len - 1);
    *end = 0;
    return end;
}

namespace {

// Code point at src[i] and the units it takes; unpaired surrogates stand alone.
size_t decode_utf16(const char16_t *s, size_t len, size_t i, uint32_t *cp) {
    uint32_t u = s[i];
    // A high surrogate is combined only when a low surrogate follows within len. Otherwise it, or
    // a lone low surrogate, is returned as a single code point.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        *cp = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
        return 2;
    }
    *cp = u;
    return 1;
}

// Surrogate values fall below 0x10000, so an unpaired one counts as 3 bytes.
size_t utf8_bytes(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

}  // namespace

ssize_t utf16_to_utf8_length(const char16_t *src, size_t src_len) {
    if (src == nullptr) return 0;
    size_t bytes = 0;
    for (size_t i = 0; i < src_len;) {
        uint32_t cp;
        i += decode_utf16(src, src_len, i, &cp);
        bytes += utf8_bytes(cp);
    }
    return static_cast<ssize_t>(bytes);
}

void utf16_to_utf8(const char16_t *src, size_t src_len, char *dst, size_t dst_len) {
    if (src == nullptr || src_len == 0 || dst == nullptr) return;
    size_t out = 0;
    for (size_t i = 0; i < src_len;) {
        uint32_t cp;
        size_t used = decode_utf16(src, src_len, i, &cp);
        size_t n = utf8_bytes(cp);
        // The + 1 keeps room for the final NUL. That is why dst_len must be at least the length
        // plus one.
        if (dst_len - out < n + 1) {
            ALOGE("utf16_to_utf8: %zu bytes do not hold the text", dst_len);
            abort();
        }
        unsigned char *d = reinterpret_cast<unsigned char *>(dst + out);
        switch (n) {
            case 1: d[0] = static_cast<unsigned char>(cp); break;
            case 2:
                d[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
                d[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
                break;
            case 3:
                d[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
                d[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
                d[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
                break;
            default:
                d[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
                d[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
                d[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
                d[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
                break;
        }
        out += n;
        i += used;
    }
    // This always runs after a non-empty conversion. The empty case returned early and writes
    // nothing.
    dst[out] = '\0';
}

// The caller must pass a non-null, NUL-terminated string; the count excludes the terminator.
size_t strlen16(const char16_t *s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}
