// Host stand-in for the platform's <binder/Parcel.h>: the flat buffer a binder
// transaction carries. Wire layout as on the device: little-endian values,
// every item padded to 4 bytes. Reads never leave the buffer, whatever bytes
// it holds; a failed read returns 0 (or NOT_ENOUGH_DATA) and does not move.
// The host carries no binder objects or file descriptors in a parcel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {

class IPCThreadState;

class Parcel {
public:
    Parcel();
    ~Parcel();

    const uint8_t *data() const;
    size_t dataSize() const;
    // Bytes left to read; 0 when the position lies past the end.
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;

    // Shrinking pulls the position back to the new end; growing adds zeros.
    status_t setDataSize(size_t size);
    // The position may lie past the end (reads then fail); a position above
    // INT32_MAX is fatal, as on the device.
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);
    // Replaces the content with a copy of `buffer`; position 0.
    status_t setData(const uint8_t *buffer, size_t len);
    // Copies `len` raw bytes of `parcel` from `start` to the position.
    status_t appendFrom(const Parcel *parcel, size_t start, size_t len);
    void freeData();

    // Interface token: int32 strict-mode policy, int32 work source, String16.
    status_t writeInterfaceToken(const String16 &interface);
    bool enforceInterface(const String16 &interface, IPCThreadState *threadState = nullptr) const;

    // Writes go to the position (overwriting), extend the size and advance.
    status_t write(const void *data, size_t len);
    // Room for `len` bytes at the position, padding zeroed; null on failure.
    // The pointer is valid until the next write.
    void *writeInplace(size_t len);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeUint64(uint64_t val);
    status_t writeFloat(float val);
    status_t writeDouble(double val);
    status_t writeBool(bool val);
    status_t writeChar(char16_t val);
    status_t writeByte(int8_t val);
    // The bytes with their NUL, zero-padded to a multiple of 4. A null string
    // is fatal (the device crashes on it): echoing a failed readCString()
    // must be caught on the host too.
    status_t writeCString(const char *str);
    // int32 length in UTF-16 units, the units with a 16-bit NUL, padded; a
    // null string is written as length -1.
    status_t writeString16(const String16 &str);
    status_t writeString16(const char16_t *str, size_t len);

    status_t read(void *outData, size_t len) const;
    const void *readInplace(size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t *pArg) const;
    uint32_t readUint32() const;
    status_t readUint32(uint32_t *pArg) const;
    int64_t readInt64() const;
    status_t readInt64(int64_t *pArg) const;
    uint64_t readUint64() const;
    status_t readUint64(uint64_t *pArg) const;
    float readFloat() const;
    status_t readFloat(float *pArg) const;
    double readDouble() const;
    status_t readDouble(double *pArg) const;
    bool readBool() const;
    status_t readBool(bool *pArg) const;
    char16_t readChar() const;
    status_t readChar(char16_t *pArg) const;
    int8_t readByte() const;
    status_t readByte(int8_t *pArg) const;
    // Pointer into the parcel, advanced by the padded length; null (position
    // unchanged) when no NUL lies between the position and the end.
    const char *readCString() const;
    String16 readString16() const;
    status_t readString16(String16 *pArg) const;
    // Units in place (not necessarily 2-byte aligned if the position was set
    // to an odd value); null and *outLen 0 on failure.
    const char16_t *readString16Inplace(size_t *outLen) const;

private:
    Parcel(const Parcel &) = delete;
    Parcel &operator=(const Parcel &) = delete;

    status_t writeAt(const uint8_t *bytes, size_t len);
    status_t growTo(size_t end);
    bool readable(size_t len) const;
    template <typename T>
    status_t writeLE(T val);
    template <typename T>
    status_t readLE(T *pArg) const;

    std::vector<uint8_t> mData;  // size() is the data size
    mutable size_t mDataPos;
};

}  // namespace android
