/*
 * Parcels as a byte vector with a read/write position that const reads may move. Numbers are
 * stored little-endian, one byte at a time, so layout does not depend on the host; blobs, C
 * strings and UTF-16 strings are padded to 4 bytes, and bools, chars and bytes each take a full
 * 32-bit word. Writes at a position past the end fill the gap with zeros, and sizes and positions
 * are capped at INT32_MAX. Failed reads leave the position alone, except where noted, and the
 * value-returning readers then give zero.
 */
#include <binder/Parcel.h>

#include <stdlib.h>
#include <string.h>

#include <limits>
#include <type_traits>

#include <android/log.h>
#include <binder/IPCThreadState.h>
#include <utils/String8.h>

namespace android {

namespace {

// The largest size, position or length any call accepts.
constexpr size_t kMaxParcel = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Set in the strict-mode word of every interface token, as on the device.
constexpr uint32_t kStrictModePenaltyGather = 1u << 31;
constexpr int32_t kUnsetWorkSource = -1;

// Rounds up to a multiple of 4: 5 becomes 8, 4 stays 4, 0 stays 0.
constexpr size_t padSize(size_t len) { return (len + 3) & ~static_cast<size_t>(3); }

// Maps each supported type to an unsigned integer of the same size for the byte shifts; any other
// type has no specialization and does not compile.
template <typename T>
struct Bits;
template <>
struct Bits<int32_t> { using U = uint32_t; };
template <>
struct Bits<uint32_t> { using U = uint32_t; };
template <>
struct Bits<int64_t> { using U = uint64_t; };
template <>
struct Bits<uint64_t> { using U = uint64_t; };
template <>
struct Bits<float> { using U = uint32_t; };
template <>
struct Bits<double> { using U = uint64_t; };

}  // namespace

Parcel::Parcel() : mDataPos(0) {}
Parcel::~Parcel() = default;

// Null for an empty parcel rather than a pointer into an empty vector.
const uint8_t *Parcel::data() const { return mData.empty() ? nullptr : mData.data(); }
size_t Parcel::dataSize() const { return mData.size(); }
// Zero, not a wrapped value, when the position is past the end.
size_t Parcel::dataAvail() const { return mDataPos < mData.size() ? mData.size() - mDataPos : 0; }
size_t Parcel::dataPosition() const { return mDataPos; }
size_t Parcel::dataCapacity() const { return mData.capacity(); }

status_t Parcel::setDataSize(size_t size) {
    if (size > kMaxParcel) return BAD_VALUE;
    // Grows with zeros or truncates; a position beyond the new end is pulled back to it.
    mData.resize(size, 0);
    if (mDataPos > size) mDataPos = size;
    return NO_ERROR;
}

void Parcel::setDataPosition(size_t pos) const {
    // Only the cap is checked; a position past the current end is allowed, and a later write fills
    // the gap with zeros.
    if (pos > kMaxParcel) {
        // The device aborts here too: a position this large is a caller bug.
        __android_log_print(ANDROID_LOG_FATAL, "Parcel", "setDataPosition: %zu is too large", pos);
        abort();
    }
    mDataPos = pos;
}

status_t Parcel::setDataCapacity(size_t size) {
    if (size > kMaxParcel) return BAD_VALUE;
    // Only raises the reservation; a smaller request leaves the capacity as it is.
    if (size > mData.capacity()) mData.reserve(size);
    return NO_ERROR;
}

status_t Parcel::setData(const uint8_t *buffer, size_t len) {
    if (len > kMaxParcel) return BAD_VALUE;
    if (len > 0 && buffer == nullptr) return BAD_VALUE;
    mData.assign(buffer, buffer + len);
    // Replaces the contents and rewinds, as transact relies on for replies.
    mDataPos = 0;
    return NO_ERROR;
}

status_t Parcel::appendFrom(const Parcel *parcel, size_t start, size_t len) {
    if (len == 0) return NO_ERROR;
    if (parcel == nullptr || len > kMaxParcel) return BAD_VALUE;
    const size_t size = parcel->dataSize();
    // Written so start + len cannot overflow.
    if (start > size || len > size - start) return BAD_VALUE;
    if (parcel == this) {
        // The source may move when the buffer grows.
        std::vector<uint8_t> copy(mData.begin() + start, mData.begin() + start + len);
        // Bytes go in at the current position, unpadded, and may overwrite what is there.
        return writeAt(copy.data(), len);
    }
    return writeAt(parcel->mData.data() + start, len);
}

void Parcel::freeData() {
    // Swapping with an empty vector also gives back the capacity, which clear() would keep.
    std::vector<uint8_t>().swap(mData);
    mDataPos = 0;
}

status_t Parcel::growTo(size_t end) {
    if (end > kMaxParcel) return BAD_VALUE;
    // A position past the end leaves a gap; it reads as zeros.
    if (end > mData.size()) mData.resize(end, 0);
    return NO_ERROR;
}

status_t Parcel::writeAt(const uint8_t *bytes, size_t len) {
    // Checked so that mDataPos + len stays within kMaxParcel and cannot wrap.
    if (len > kMaxParcel || mDataPos > kMaxParcel - len) return BAD_VALUE;
    status_t err = growTo(mDataPos + len);
    if (err != NO_ERROR) return err;
    if (len > 0) memcpy(mData.data() + mDataPos, bytes, len);
    mDataPos += len;
    return NO_ERROR;
}

bool Parcel::readable(size_t len) const {
    // A position past the end makes nothing readable, even for len 0.
    return mDataPos <= mData.size() && len <= mData.size() - mDataPos;
}

template <typename T>
status_t Parcel::writeLE(T val) {
    using U = typename Bits<T>::U;
    U u;
    memcpy(&u, &val, sizeof(u));
    uint8_t b[sizeof(U)];
    // Least significant byte first: 0x01020304 is stored as 04 03 02 01.
    for (size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
    return writeAt(b, sizeof(b));
}

template <typename T>
status_t Parcel::readLE(T *pArg) const {
    using U = typename Bits<T>::U;
    if (!readable(sizeof(U))) return NOT_ENOUGH_DATA;
    const uint8_t *p = mData.data() + mDataPos;
    U u = 0;
    // Assembled from single bytes, so the data need not be aligned.
    for (size_t i = 0; i < sizeof(U); ++i) u |= static_cast<U>(p[i]) << (8 * i);
    memcpy(pArg, &u, sizeof(u));
    mDataPos += sizeof(U);
    return NO_ERROR;
}

status_t Parcel::write(const void *data, size_t len) {
    if (len > kMaxParcel) return BAD_VALUE;
    void *d = writeInplace(len);
    if (d == nullptr) return BAD_VALUE;
    if (len > 0) memcpy(d, data, len);
    return NO_ERROR;
}

void *Parcel::writeInplace(size_t len) {
    if (len > kMaxParcel) return nullptr;
    // A 5-byte write takes 8 bytes; bytes 5 to 7 are zeroed.
    const size_t padded = padSize(len);
    if (padded > kMaxParcel || mDataPos > kMaxParcel - padded) return nullptr;
    if (growTo(mDataPos + padded) != NO_ERROR) return nullptr;
    uint8_t *d = mData.data() + mDataPos;
    // Overwriting in the middle must not leave old bytes in the padding.
    memset(d + len, 0, padded - len);
    mDataPos += padded;
    // Points into the buffer; any later growth may move it.
    return d;
}

status_t Parcel::writeInt32(int32_t val) { return writeLE(val); }
status_t Parcel::writeUint32(uint32_t val) { return writeLE(val); }
status_t Parcel::writeInt64(int64_t val) { return writeLE(val); }
status_t Parcel::writeUint64(uint64_t val) { return writeLE(val); }
status_t Parcel::writeFloat(float val) { return writeLE(val); }
status_t Parcel::writeDouble(double val) { return writeLE(val); }
status_t Parcel::writeBool(bool val) { return writeInt32(val ? 1 : 0); }
status_t Parcel::writeChar(char16_t val) { return writeInt32(static_cast<int32_t>(val)); }
status_t Parcel::writeByte(int8_t val) { return writeInt32(static_cast<int32_t>(val)); }

status_t Parcel::writeCString(const char *str) {
    if (str == nullptr) {
        __android_log_print(ANDROID_LOG_FATAL, "Parcel", "writeCString: null string");
        abort();
    }
    // The terminator is written too: "hi" takes 3 bytes, padded to 4.
    return write(str, strlen(str) + 1);
}

status_t Parcel::writeString16(const String16 &str) { return writeString16(str.string(), str.size()); }

status_t Parcel::writeString16(const char16_t *str, size_t len) {
    // A null pointer is written as length -1, which readers treat as a null string.
    if (str == nullptr) return writeInt32(-1);
    // Keeps (len + 1) * 2 bytes within the cap.
    if (len >= kMaxParcel / sizeof(char16_t)) return BAD_VALUE;
    const size_t start = mDataPos;
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR) return err;
    uint8_t *d = static_cast<uint8_t *>(writeInplace((len + 1) * sizeof(char16_t)));
    if (d == nullptr) {
        // Puts the position back before the length word, so a following write overwrites it.
        mDataPos = start;
        return BAD_VALUE;
    }
    // Units are written little-endian with a zero terminator: "ab" becomes length 2, then 61 00 62
    // 00 00 00 and two bytes of padding, 12 bytes in all.
    for (size_t i = 0; i <= len; ++i) {
        const char16_t c = i < len ? str[i] : u'\0';
        d[2 * i] = static_cast<uint8_t>(c);
        d[2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
    return NO_ERROR;
}

status_t Parcel::writeInterfaceToken(const String16 &interface) {
    // The host keeps no strict-mode policy and propagates no work source.
    writeInt32(static_cast<int32_t>(kStrictModePenaltyGather));
    writeInt32(kUnsetWorkSource);
    return writeString16(interface);
}

bool Parcel::enforceInterface(const String16 &interface, IPCThreadState *threadState) const {
    const int32_t strictPolicy = readInt32();
    // Passes the sender's strict-mode word on to the receiving thread.
    if (threadState != nullptr) threadState->setStrictModePolicy(strictPolicy);
    readInt32();  // work source
    const String16 str(readString16());
    if (str == interface) return true;
    __android_log_print(ANDROID_LOG_WARN, "Parcel", "**** enforceInterface() expected '%s' but read '%s'",
                        String8(interface).string(), String8(str).string());
    return false;
}

status_t Parcel::read(void *outData, size_t len) const {
    if (len > kMaxParcel) return BAD_VALUE;
    const size_t padded = padSize(len);
    // The padding must be present too, so 5 bytes at the very end of the data cannot be read.
    if (!readable(padded)) return NOT_ENOUGH_DATA;
    if (len > 0) memcpy(outData, mData.data() + mDataPos, len);
    mDataPos += padded;
    return NO_ERROR;
}

const void *Parcel::readInplace(size_t len) const {
    if (len > kMaxParcel) return nullptr;
    const size_t padded = padSize(len);
    if (!readable(padded)) return nullptr;
    const void *p = mData.data() + mDataPos;
    // The returned pointer is into the buffer and is valid until the parcel changes.
    mDataPos += padded;
    return p;
}

status_t Parcel::readInt32(int32_t *pArg) const { return readLE(pArg); }
status_t Parcel::readUint32(uint32_t *pArg) const { return readLE(pArg); }
status_t Parcel::readInt64(int64_t *pArg) const { return readLE(pArg); }
status_t Parcel::readUint64(uint64_t *pArg) const { return readLE(pArg); }
status_t Parcel::readFloat(float *pArg) const { return readLE(pArg); }
status_t Parcel::readDouble(double *pArg) const { return readLE(pArg); }

int32_t Parcel::readInt32() const {
    int32_t v = 0;
    // On failure v keeps its 0, so a short parcel reads as zero.
    readLE(&v);
    return v;
}
uint32_t Parcel::readUint32() const {
    uint32_t v = 0;
    readLE(&v);
    return v;
}
int64_t Parcel::readInt64() const {
    int64_t v = 0;
    readLE(&v);
    return v;
}
uint64_t Parcel::readUint64() const {
    uint64_t v = 0;
    readLE(&v);
    return v;
}
float Parcel::readFloat() const {
    float v = 0;
    readLE(&v);
    return v;
}
double Parcel::readDouble() const {
    double v = 0;
    readLE(&v);
    return v;
}

bool Parcel::readBool() const { return readInt32() != 0; }
status_t Parcel::readBool(bool *pArg) const {
    int32_t v;
    status_t err = readInt32(&v);
    if (err == NO_ERROR) *pArg = v != 0;
    return err;
}
char16_t Parcel::readChar() const { return static_cast<char16_t>(readInt32()); }
status_t Parcel::readChar(char16_t *pArg) const {
    int32_t v;
    status_t err = readInt32(&v);
    if (err == NO_ERROR) *pArg = static_cast<char16_t>(v);
    return err;
}
int8_t Parcel::readByte() const { return static_cast<int8_t>(readInt32()); }
status_t Parcel::readByte(int8_t *pArg) const {
    int32_t v;
    status_t err = readInt32(&v);
    if (err == NO_ERROR) *pArg = static_cast<int8_t>(v);
    return err;
}

const char *Parcel::readCString() const {
    // Null when at or past the end, or when no terminating zero follows.
    if (mDataPos >= mData.size()) return nullptr;
    const size_t avail = mData.size() - mDataPos;
    const char *str = reinterpret_cast<const char *>(mData.data() + mDataPos);
    const char *eos = static_cast<const char *>(memchr(str, 0, avail));
    if (eos == nullptr) return nullptr;
    // As on the device, the padding may lie past the end: later reads then fail.
    mDataPos += padSize(static_cast<size_t>(eos - str) + 1);
    return str;
}

const char16_t *Parcel::readString16Inplace(size_t *outLen) const {
    const int32_t size = readInt32();
    // -1 is a null string; the length word stays consumed, as on the device.
    if (size >= 0 && size < std::numeric_limits<int32_t>::max()) {
        const size_t units = static_cast<size_t>(size);
        const uint8_t *p = static_cast<const uint8_t *>(readInplace((units + 1) * sizeof(char16_t)));
        // The string must end in a zero unit; when it does not, readInplace has already moved past
        // the data.
        if (p != nullptr && p[2 * units] == 0 && p[2 * units + 1] == 0) {
            *outLen = units;
            return reinterpret_cast<const char16_t *>(p);
        }
    }
    *outLen = 0;
    return nullptr;
}

String16 Parcel::readString16() const {
    String16 s;
    readString16(&s);
    return s;
}

status_t Parcel::readString16(String16 *pArg) const {
    size_t len = 0;
    const char16_t *units = readString16Inplace(&len);
    if (units == nullptr) {
        *pArg = String16();
        // A null or malformed string gives an empty result, told apart from a real empty one only
        // by this status.
        return UNEXPECTED_NULL;
    }
    // Byte-wise: the units need not be aligned for char16_t.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(units);
    std::u16string text(len, u'\0');
    // Rebuilt little-endian from bytes, as writeString16 stores them.
    for (size_t i = 0; i < len; ++i) text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    *pArg = String16(text.data(), len);
    return NO_ERROR;
}

}  // namespace android
