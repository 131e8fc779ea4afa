// Host stand-in for the platform's <utils/String16.h>: an immutable-style
// UTF-16 string. Built from UTF-8 with explicit constructors; text that is not
// well-formed UTF-8 gives an empty string, as on the device.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

#include <utils/Errors.h>

namespace android {

class String8;

class String16 {
public:
    String16();
    String16(const String16 &o);
    explicit String16(const char16_t *o);
    explicit String16(const char16_t *o, size_t len);
    explicit String16(const String8 &o);
    explicit String16(const char *o);
    explicit String16(const char *o, size_t len);
    ~String16();

    String16 &operator=(const String16 &o);

    // NUL-terminated UTF-16 units; stays valid until the string changes.
    const char16_t *string() const { return mText.c_str(); }
    // Length in UTF-16 units, without the terminator.
    size_t size() const { return mText.size(); }

    void setTo(const String16 &o) { mText = o.mText; }
    status_t setTo(const char16_t *o, size_t len) {
        mText.assign(o, len);
        return NO_ERROR;
    }
    status_t append(const String16 &o) {
        mText += o.mText;
        return NO_ERROR;
    }
    String16 &operator+=(const String16 &o) {
        append(o);
        return *this;
    }

    bool startsWith(const String16 &prefix) const;
    bool contains(const char16_t *chrs) const;
    ssize_t findFirst(char16_t c) const;

    int compare(const String16 &o) const { return mText.compare(o.mText); }
    bool operator==(const String16 &o) const { return mText == o.mText; }
    bool operator!=(const String16 &o) const { return mText != o.mText; }
    bool operator<(const String16 &o) const { return mText < o.mText; }
    bool operator<=(const String16 &o) const { return mText <= o.mText; }
    bool operator>(const String16 &o) const { return mText > o.mText; }
    bool operator>=(const String16 &o) const { return mText >= o.mText; }
    bool operator==(const char16_t *o) const { return mText == o; }
    bool operator!=(const char16_t *o) const { return mText != o; }

private:
    void setFromUtf8(const char *s, size_t len);
    std::u16string mText;
};

inline int strictly_order_type(const String16 &a, const String16 &b) { return a < b; }
inline int compare_type(const String16 &a, const String16 &b) { return a.compare(b); }

}  // namespace android
