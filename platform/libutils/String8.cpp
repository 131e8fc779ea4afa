/*
 * Implements String8 on top of a std::string. It converts from UTF-16 in two passes:
 * utf16_to_utf8_length sizes the buffer, then utf16_to_utf8 fills it. printf-style formatting
 * works the same way, with a measuring vsnprintf call followed by one that writes directly into
 * the string's storage. format builds a fresh string through appendFormatV.
 */
#include <utils/String8.h>

#include <stdio.h>
#include <string.h>

#include <utils/String16.h>
#include <utils/Unicode.h>

namespace android {

String8::String8() = default;
String8::String8(const String8 &o) = default;
String8::String8(const char *o) : mText(o != nullptr ? o : "") {}
// With a null pointer the length is ignored and the string is empty.
String8::String8(const char *o, size_t len) : mText(o != nullptr ? o : "", o != nullptr ? len : 0) {}
String8::String8(const String16 &o) { setFromUtf16(o.string(), o.size()); }
String8::String8(const char16_t *o) {
    if (o != nullptr) setFromUtf16(o, strlen16(o));
}
String8::String8(const char16_t *o, size_t len) {
    if (o != nullptr) setFromUtf16(o, len);
}
String8::~String8() = default;

String8 &String8::operator=(const String8 &o) = default;

void String8::setFromUtf16(const char16_t *s, size_t len) {
    // std::string keeps room for the terminator past size().
    mText.resize(static_cast<size_t>(utf16_to_utf8_length(s, len)));
    // The guard skips the call for empty input, where utf16_to_utf8 would write only a terminator.
    // The size passed is size() + 1 so the writer has room for the NUL it always appends.
    if (!mText.empty()) utf16_to_utf8(s, len, &mText[0], mText.size() + 1);
}

String8 String8::format(const char *fmt, ...) {
    String8 out;
    va_list ap;
    va_start(ap, fmt);
    out.appendFormatV(fmt, ap);
    va_end(ap);
    return out;
}

status_t String8::appendFormat(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    status_t rc = appendFormatV(fmt, ap);
    va_end(ap);
    return rc;
}

status_t String8::appendFormatV(const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The measuring pass uses a copy, because vsnprintf consumes its va_list and args must stay
    // usable for the second call.
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return UNKNOWN_ERROR;
    size_t old = mText.size();
    // The extra byte is room for the NUL that vsnprintf writes. For example, "glass_pc_1" has n =
    // 10, so 11 bytes are written and then trimmed back to 10.
    mText.resize(old + static_cast<size_t>(n) + 1);
    vsnprintf(&mText[old], static_cast<size_t>(n) + 1, fmt, args);
    mText.resize(old + static_cast<size_t>(n));
    return NO_ERROR;
}

}  // namespace android
