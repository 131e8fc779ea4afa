/*
 * Holds UTF-16 text in a std::u16string. Constructors from char data convert it from UTF-8 through
 * the Unicode helpers, and a null pointer gives an empty string.
 */
#include <utils/String16.h>

#include <string.h>

#include <utils/String8.h>
#include <utils/Unicode.h>

namespace android {

String16::String16() = default;
String16::String16(const String16 &o) = default;
String16::String16(const char16_t *o) : mText(o != nullptr ? o : u"") {}
String16::String16(const char16_t *o, size_t len) : mText(o != nullptr ? o : u"", o != nullptr ? len : 0) {}
String16::String16(const String8 &o) { setFromUtf8(o.string(), o.size()); }
String16::String16(const char *o) {
    if (o != nullptr) setFromUtf8(o, strlen(o));
}
String16::String16(const char *o, size_t len) {
    if (o != nullptr) setFromUtf8(o, len);
}
String16::~String16() = default;

String16 &String16::operator=(const String16 &o) = default;

void String16::setFromUtf8(const char *s, size_t len) {
    const uint8_t *u = reinterpret_cast<const uint8_t *>(s);
    ssize_t units = utf8_to_utf16_length(u, len);
    // A zero or negative length from utf8_to_utf16_length leaves the string empty instead of
    // converting.
    if (units <= 0) {
        mText.clear();
        return;
    }
    mText.resize(static_cast<size_t>(units));
    // The buffer is sized to exactly units code units, which is why the no-terminator conversion
    // is used.
    utf8_to_utf16_no_null_terminator(u, len, &mText[0], mText.size());
}

bool String16::startsWith(const String16 &prefix) const {
    // compare clamps to the text, so "ab".startsWith("abc") is false and an empty prefix is always
    // true.
    return mText.compare(0, prefix.mText.size(), prefix.mText) == 0;
}

bool String16::contains(const char16_t *chrs) const {
    return chrs != nullptr && mText.find(chrs) != std::u16string::npos;
}

ssize_t String16::findFirst(char16_t c) const {
    size_t pos = mText.find(c);
    // -1 stands for not found; otherwise the result is the index of the first match.
    return pos == std::u16string::npos ? -1 : static_cast<ssize_t>(pos);
}

}  // namespace android
