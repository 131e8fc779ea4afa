// Host stand-in for the platform's <utils/String8.h>: a UTF-8 string, with a
// conversion from String16.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include <string>

#include <utils/Errors.h>

namespace android {

class String16;

// Holds UTF-8 text in a std::string. Null char pointers are accepted and treated as empty
// throughout.
class String8 {
public:
    String8();
    String8(const String8 &o);
    explicit String8(const char *o);
    explicit String8(const char *o, size_t len);
    explicit String8(const String16 &o);
    explicit String8(const char16_t *o);
    explicit String8(const char16_t *o, size_t len);
    ~String8();

    String8 &operator=(const String8 &o);

    // Builds a new string from printf-style arguments; the format attribute lets the compiler
    // check them.
    static String8 format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    status_t appendFormat(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Consumes args; the caller still owns it and must call va_end on it.
    status_t appendFormatV(const char *fmt, va_list args);

    const char *string() const { return mText.c_str(); }
    const char *c_str() const { return mText.c_str(); }
    size_t size() const { return mText.size(); }
    size_t length() const { return mText.size(); }
    bool isEmpty() const { return mText.empty(); }
    // An empty string, as on the device (not a test: that is isEmpty()).
    static const String8 empty() { return String8(); }

    void setTo(const String8 &o) { mText = o.mText; }
    // A null pointer clears the string rather than being read.
    status_t setTo(const char *o) {
        mText = o != nullptr ? o : "";
        return NO_ERROR;
    }
    status_t append(const String8 &o) {
        mText += o.mText;
        return NO_ERROR;
    }
    // Appending a null pointer leaves the string unchanged and still reports NO_ERROR.
    status_t append(const char *o) {
        if (o != nullptr) mText += o;
        return NO_ERROR;
    }
    String8 &operator+=(const String8 &o) {
        mText += o.mText;
        return *this;
    }
    void clear() { mText.clear(); }

    int compare(const String8 &o) const { return mText.compare(o.mText); }
    bool operator==(const String8 &o) const { return mText == o.mText; }
    bool operator!=(const String8 &o) const { return mText != o.mText; }
    bool operator<(const String8 &o) const { return mText < o.mText; }
    // Comparing with null is always unequal, even for an empty string.
    bool operator==(const char *o) const { return o != nullptr && mText == o; }
    bool operator!=(const char *o) const { return !(*this == o); }

    // The implicit conversion lets a String8 be passed wherever a const char * is expected. The
    // pointer stays valid only until the string changes.
    operator const char *() const { return mText.c_str(); }  // NOLINT: as on the platform

private:
    void setFromUtf16(const char16_t *s, size_t len);
    std::string mText;
};

}  // namespace android
