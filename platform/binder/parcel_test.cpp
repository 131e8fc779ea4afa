/*
 * Tests the host Parcel against the device's wire layout and read rules. Table-driven cases write
 * one value, compare the exact bytes, then load those bytes into a fresh parcel so the reader sees
 * only what a remote sender would send. A second table places the position where a read cannot fit
 * and checks that it yields zero or NOT_ENOUGH_DATA, leaves the out value alone and does not move.
 * Further tests cover lying String16 lengths, cut-off C string padding, pointers into the buffer,
 * overwriting, size and capacity changes, copies, interface tokens and the two calls that abort.
 */
#include <binder/Parcel.h>

#include <string.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace android {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the data bytes so they can be compared as a vector.
Bytes contents(const Parcel &p) { return Bytes(p.data(), p.data() + p.dataSize()); }

// A failed ASSERT here returns only from this helper; gtest still records it as a failure.
void load(Parcel &p, const Bytes &b) { ASSERT_EQ(NO_ERROR, p.setData(b.data(), b.size())); }

// One value on the wire: how it is written, the exact bytes, and how it reads
// back (the reader also checks that it consumed everything).
struct LayoutCase {
    const char *name;
    // Must return NO_ERROR; the test asserts this before it compares bytes.
    std::function<status_t(Parcel &)> write;
    Bytes bytes;
    // Runs on a fresh parcel loaded with bytes. Afterwards the test requires the position to sit
    // exactly at the end.
    std::function<void(const Parcel &)> readBack;
};

// Lets gtest print the case name instead of dumping the lambdas.
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

// Each entry gives the exact little-endian bytes. For example, -2 is 0xFFFFFFFE with its low byte
// first, and writeByte(-1) fills a whole padded int32 with 0xFF. The interface token is the first
// int32 as shown, a -1 work source, then String16 "x": 'x' and its NUL fill 4 bytes, so no padding
// follows.
const LayoutCase kLayout[] = {
    {"int32 1", [](Parcel &p) { return p.writeInt32(1); }, {1, 0, 0, 0},
     [](const Parcel &p) { EXPECT_EQ(1, p.readInt32()); }},
    {"int32 -2", [](Parcel &p) { return p.writeInt32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF},
     [](const Parcel &p) { EXPECT_EQ(-2, p.readInt32()); }},
    {"uint32 high bit", [](Parcel &p) { return p.writeUint32(0x80000001u); }, {1, 0, 0, 0x80},
     [](const Parcel &p) { EXPECT_EQ(0x80000001u, p.readUint32()); }},
    {"int64", [](Parcel &p) { return p.writeInt64(0x0102030405060708LL); }, {8, 7, 6, 5, 4, 3, 2, 1},
     [](const Parcel &p) { EXPECT_EQ(0x0102030405060708LL, p.readInt64()); }},
    {"uint64 max", [](Parcel &p) { return p.writeUint64(~0ULL); }, Bytes(8, 0xFF),
     [](const Parcel &p) { EXPECT_EQ(~0ULL, p.readUint64()); }},
    {"float 1.0", [](Parcel &p) { return p.writeFloat(1.0f); }, {0, 0, 0x80, 0x3F},
     [](const Parcel &p) { EXPECT_EQ(1.0f, p.readFloat()); }},
    {"float -0.5", [](Parcel &p) { return p.writeFloat(-0.5f); }, {0, 0, 0, 0xBF},
     [](const Parcel &p) { EXPECT_EQ(-0.5f, p.readFloat()); }},
    {"double 1.0", [](Parcel &p) { return p.writeDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
     [](const Parcel &p) { EXPECT_EQ(1.0, p.readDouble()); }},
    {"bool", [](Parcel &p) { return p.writeBool(true); }, {1, 0, 0, 0},
     [](const Parcel &p) { EXPECT_TRUE(p.readBool()); }},
    {"byte -1", [](Parcel &p) { return p.writeByte(-1); }, {0xFF, 0xFF, 0xFF, 0xFF},
     [](const Parcel &p) { EXPECT_EQ(-1, p.readByte()); }},
    // C strings: the bytes, their NUL, zeros up to a multiple of 4.
    {"cstring len 0", [](Parcel &p) { return p.writeCString(""); }, {0, 0, 0, 0},
     [](const Parcel &p) { EXPECT_STREQ("", p.readCString()); }},
    {"cstring len 1", [](Parcel &p) { return p.writeCString("a"); }, {'a', 0, 0, 0},
     [](const Parcel &p) { EXPECT_STREQ("a", p.readCString()); }},
    {"cstring len 2", [](Parcel &p) { return p.writeCString("ab"); }, {'a', 'b', 0, 0},
     [](const Parcel &p) { EXPECT_STREQ("ab", p.readCString()); }},
    {"cstring len 3", [](Parcel &p) { return p.writeCString("abc"); }, {'a', 'b', 'c', 0},
     [](const Parcel &p) { EXPECT_STREQ("abc", p.readCString()); }},
    {"cstring len 4", [](Parcel &p) { return p.writeCString("abcd"); }, {'a', 'b', 'c', 'd', 0, 0, 0, 0},
     [](const Parcel &p) { EXPECT_STREQ("abcd", p.readCString()); }},
    {"cstring len 5", [](Parcel &p) { return p.writeCString("abcde"); }, {'a', 'b', 'c', 'd', 'e', 0, 0, 0},
     [](const Parcel &p) { EXPECT_STREQ("abcde", p.readCString()); }},
    // String16: int32 length, UTF-16LE units, a 16-bit NUL, padding.
    {"string16 empty", [](Parcel &p) { return p.writeString16(String16()); }, {0, 0, 0, 0, 0, 0, 0, 0},
     [](const Parcel &p) { EXPECT_EQ(String16(), p.readString16()); }},
    {"string16 hi", [](Parcel &p) { return p.writeString16(String16("hi")); },
     {2, 0, 0, 0, 'h', 0, 'i', 0, 0, 0, 0, 0},
     [](const Parcel &p) { EXPECT_EQ(String16("hi"), p.readString16()); }},
    {"string16 non-ascii", [](Parcel &p) { return p.writeString16(String16("\xC3\xA9")); },
     {1, 0, 0, 0, 0xE9, 0, 0, 0},
     [](const Parcel &p) { EXPECT_EQ(String16("\xC3\xA9"), p.readString16()); }},
    {"string16 null", [](Parcel &p) { return p.writeString16(nullptr, 0); }, {0xFF, 0xFF, 0xFF, 0xFF},
     [](const Parcel &p) {
         // s starts non-empty, so the check below shows that a null read clears it.
         String16 s("x");
         EXPECT_EQ(UNEXPECTED_NULL, p.readString16(&s));
         EXPECT_EQ(String16(), s);
     }},
    {"interface token", [](Parcel &p) { return p.writeInterfaceToken(String16("x")); },
     {0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'x', 0, 0, 0},
     [](const Parcel &p) { EXPECT_TRUE(p.enforceInterface(String16("x"))); }},
    {"raw write 5", [](Parcel &p) { return p.write("\x01\x02\x03\x04\x05", 5); }, {1, 2, 3, 4, 5, 0, 0, 0},
     [](const Parcel &p) {
         // Five bytes are read, but the padding consumes 8, which matches bytes.size() in the
         // position check.
         uint8_t b[5] = {};
         EXPECT_EQ(NO_ERROR, p.read(b, 5));
         EXPECT_EQ(5, b[4]);
     }},
};

class ParcelLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ParcelLayout, WritesDeviceBytesAndReadsThemBack) {
    const LayoutCase &c = GetParam();
    Parcel p;
    // Writing must succeed before the bytes are compared.
    ASSERT_EQ(NO_ERROR, c.write(p));
    EXPECT_EQ(c.bytes, contents(p));
    // The writer's position ends just after the padded value.
    EXPECT_EQ(c.bytes.size(), p.dataPosition());
    // Every case pads its size to a multiple of 4.
    EXPECT_EQ(0u, p.dataSize() % 4);

    // The reader sees only the bytes, as a parcel from elsewhere.
    Parcel in;
    // The fresh parcel starts at position 0.
    load(in, c.bytes);
    c.readBack(in);
    // The reader consumes exactly the bytes, padding included.
    EXPECT_EQ(c.bytes.size(), in.dataPosition());
    EXPECT_EQ(0u, in.dataAvail());
}

// Non-alphanumeric characters become '_' so gtest accepts the names; for example, "int32 -2"
// becomes "int32__2".
INSTANTIATE_TEST_SUITE_P(Values, ParcelLayout, ::testing::ValuesIn(kLayout),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A read that does not fit: 0 (or NOT_ENOUGH_DATA), the out value and the
// position untouched.
struct ShortCase {
    const char *name;
    Bytes bytes;
    // Applied before check runs; it may lie at or past the end.
    size_t pos;
    std::function<void(const Parcel &)> check;
};

void PrintTo(const ShortCase &c, std::ostream *os) { *os << c.name; }

// Each case leaves too little room. "float on 2 bytes left" sits at 4 of 6 bytes, "double past the
// end" at 100 of 8, and the raw read of 5 needs 8 padded bytes while only 6 exist.
const ShortCase kShort[] = {
    {"int32 on empty", {}, 0,
     [](const Parcel &p) {
         EXPECT_EQ(0, p.readInt32());
         int32_t v = 7;
         EXPECT_EQ(NOT_ENOUGH_DATA, p.readInt32(&v));
         EXPECT_EQ(7, v);
     }},
    {"int32 on 3 bytes", {1, 2, 3}, 0, [](const Parcel &p) { EXPECT_EQ(0, p.readInt32()); }},
    {"int32 at end", {1, 0, 0, 0}, 4,
     [](const Parcel &p) {
         uint32_t v = 7;
         EXPECT_EQ(NOT_ENOUGH_DATA, p.readUint32(&v));
         EXPECT_EQ(7u, v);
     }},
    {"float on 2 bytes left", {0, 0, 0x80, 0x3F, 1, 2}, 4,
     [](const Parcel &p) {
         EXPECT_EQ(0.0f, p.readFloat());
         float f = 2.0f;
         EXPECT_EQ(NOT_ENOUGH_DATA, p.readFloat(&f));
         EXPECT_EQ(2.0f, f);
     }},
    {"int64 on 7 bytes", Bytes(7, 0xFF), 0,
     [](const Parcel &p) {
         EXPECT_EQ(0, p.readInt64());
         int64_t v = 3;
         EXPECT_EQ(NOT_ENOUGH_DATA, p.readInt64(&v));
         EXPECT_EQ(3, v);
     }},
    {"double past the end", Bytes(8, 0), 100, [](const Parcel &p) { EXPECT_EQ(0.0, p.readDouble()); }},
    {"cstring without NUL", {'a', 'b', 'c', 'd'}, 0, [](const Parcel &p) { EXPECT_EQ(nullptr, p.readCString()); }},
    {"cstring at end", {'a', 0, 0, 0}, 4, [](const Parcel &p) { EXPECT_EQ(nullptr, p.readCString()); }},
    {"cstring past the end", {'a', 0, 0, 0}, 9, [](const Parcel &p) { EXPECT_EQ(nullptr, p.readCString()); }},
    {"raw read needs its padding", {1, 2, 3, 4, 5, 6}, 0,
     [](const Parcel &p) {
         uint8_t b[5] = {9, 9, 9, 9, 9};
         EXPECT_EQ(NOT_ENOUGH_DATA, p.read(b, 5));
         EXPECT_EQ(9, b[0]);
         EXPECT_EQ(nullptr, p.readInplace(5));
     }},
};

class ParcelShortRead : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ParcelShortRead, GivesZeroAndStays) {
    const ShortCase &c = GetParam();
    Parcel p;
    load(p, c.bytes);
    // A position past the end is allowed, and reads there must fail.
    p.setDataPosition(c.pos);
    c.check(p);
    // Every read in check, failed or not, must leave the position unchanged.
    EXPECT_EQ(c.pos, p.dataPosition());
}

// Uses the same naming rule as ParcelLayout.
INSTANTIATE_TEST_SUITE_P(Values, ParcelShortRead, ::testing::ValuesIn(kShort),
                         [](const ::testing::TestParamInfo<ShortCase> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Malformed String16s must fail without reading past the end.
TEST(ParcelString16, RejectsLyingLengthsAndMissingTerminator) {
    // The lengths are 100 with 8 bytes left, -5 (only -1 is the null string), INT32_MAX, 2 with
    // 'x' where the NUL unit belongs, and 1 with no NUL unit after 'h'.
    const Bytes cases[] = {
        {100, 0, 0, 0, 'h', 0, 'i', 0, 0, 0, 0, 0},           // length beyond the data
        {0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},                 // negative length
        {0xFF, 0xFF, 0xFF, 0x7F},                             // INT32_MAX
        {2, 0, 0, 0, 'h', 0, 'i', 0, 'x', 0, 0, 0},           // no 16-bit NUL where it belongs
        {1, 0, 0, 0, 'h', 0},                                 // padding missing
    };
    for (const Bytes &b : cases) {
        Parcel p;
        load(p, b);
        String16 s("keep");
        // The failure also resets s to empty.
        EXPECT_EQ(UNEXPECTED_NULL, p.readString16(&s));
        EXPECT_EQ(String16(), s);
        size_t len = 99;
        // Rewinding makes the in-place check independent of where the first read left the
        // position.
        p.setDataPosition(0);
        EXPECT_EQ(nullptr, p.readString16Inplace(&len));
        // On failure, len is set to 0 rather than left at 99.
        EXPECT_EQ(0u, len);
    }
}

TEST(ParcelCString, PaddingMayLieBeyondTheEnd) {
    // "ab\0" with its padding cut off, as a sender may produce with raw bytes.
    Parcel p;
    // Only 3 bytes are present: "ab" and its NUL, without the fourth padding byte.
    load(p, {'a', 'b', 0});
    EXPECT_STREQ("ab", p.readCString());
    // The read advances by the padded length to 4, one byte past the size of 3.
    EXPECT_EQ(4u, p.dataPosition());
    // A position past the end leaves nothing to read.
    EXPECT_EQ(0u, p.dataAvail());
    // Later reads then fail without moving from 4.
    EXPECT_EQ(0, p.readInt32());
    EXPECT_EQ(nullptr, p.readCString());
    EXPECT_EQ(4u, p.dataPosition());
}

// Checks that readCString returns pointers into the buffer rather than copies.
TEST(ParcelCString, ReadPointsIntoTheParcel) {
    Parcel p;
    p.writeCString("abc");
    p.writeCString("defgh");
    p.setDataPosition(0);
    const char *a = p.readCString();
    const char *b = p.readCString();
    EXPECT_EQ(reinterpret_cast<const char *>(p.data()), a);
    // "abc" plus its NUL fills exactly 4 bytes, so the second string starts at offset 4.
    EXPECT_EQ(reinterpret_cast<const char *>(p.data()) + 4, b);
    EXPECT_STREQ("defgh", b);
}

// Writes a mix of item types, then reads them back in the same order.
TEST(ParcelRoundTrip, MixedSequenceReadsBackInOrder) {
    Parcel p;
    p.writeInt32(-7);
    p.writeCString("hello");
    p.writeFloat(3.25f);
    p.writeString16(String16("svc"));
    p.writeInt64(-1);
    p.writeDouble(M_PI);
    p.writeCString("");
    p.writeUint32(42);
    // After writing, the position sits at the end.
    EXPECT_EQ(p.dataSize(), p.dataPosition());

    p.setDataPosition(0);
    EXPECT_EQ(-7, p.readInt32());
    EXPECT_STREQ("hello", p.readCString());
    EXPECT_EQ(3.25f, p.readFloat());
    EXPECT_EQ(String16("svc"), p.readString16());
    EXPECT_EQ(-1, p.readInt64());
    // Compared exactly, since the 8 bytes are carried unchanged.
    EXPECT_EQ(M_PI, p.readDouble());
    EXPECT_STREQ("", p.readCString());
    EXPECT_EQ(42u, p.readUint32());
    EXPECT_EQ(p.dataSize(), p.dataPosition());
    // One read past the end yields 0.
    EXPECT_EQ(0, p.readInt32());
}

TEST(ParcelRoundTrip, FloatBitsSurvive) {
    // memcmp tells -0.0 from 0.0, which == cannot; 1e-45f is a subnormal value.
    const float values[] = {0.0f, -0.0f, 1e-45f, 3.4e38f, INFINITY, -INFINITY};
    Parcel p;
    for (float f : values) p.writeFloat(f);
    p.writeFloat(NAN);
    p.setDataPosition(0);
    for (float f : values) {
        const float r = p.readFloat();
        EXPECT_EQ(0, memcmp(&f, &r, sizeof f));
    }
    // NaN is tested with isnan because NaN never compares equal to itself.
    EXPECT_TRUE(std::isnan(p.readFloat()));
}

TEST(ParcelWrite, OverwritesAtThePositionAndZeroesPadding) {
    Parcel p;
    // "abcdefg" plus its NUL is 8 bytes, and the int32 makes the size 12.
    p.writeCString("abcdefg");  // 8 bytes
    p.writeInt32(5);
    p.setDataPosition(0);
    // 'x', its NUL and two zeroed padding bytes replace bytes 0 to 3.
    p.writeCString("x");  // the old "bcd" must not survive as padding
    EXPECT_EQ((Bytes{'x', 0, 0, 0, 'e', 'f', 'g', 0, 5, 0, 0, 0}), contents(p));
    // Overwriting does not shrink the size.
    EXPECT_EQ(12u, p.dataSize());
    EXPECT_EQ(4u, p.dataPosition());
}

TEST(ParcelWrite, PastTheEndLeavesZeros) {
    Parcel p;
    // Positions an empty parcel 4 bytes past its end.
    p.setDataPosition(4);
    p.writeInt32(1);
    // The gap before the written value is filled with zeros.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 1, 0, 0, 0}), contents(p));
}

TEST(ParcelData, SizeCapacityAndCopies) {
    Parcel p;
    // A fresh parcel has no buffer yet.
    EXPECT_EQ(nullptr, p.data());
    EXPECT_EQ(NO_ERROR, p.setDataCapacity(64));
    EXPECT_GE(p.dataCapacity(), 64u);
    EXPECT_EQ(0u, p.dataSize());
    // Four int32 values make 16 bytes, and the position ends at 16.
    for (int i = 0; i < 4; ++i) p.writeInt32(i);

    // Shrinking pulls the position back; growing adds zeros.
    EXPECT_EQ(NO_ERROR, p.setDataSize(8));
    // Position 16 is pulled back to the new end at 8.
    EXPECT_EQ(8u, p.dataPosition());
    EXPECT_EQ(NO_ERROR, p.setDataSize(12));
    p.setDataPosition(8);
    // Growing the size to 12 zero-filled bytes 8 to 11.
    EXPECT_EQ(0, p.readInt32());
    EXPECT_EQ(12u, p.dataPosition());

    // setData copies and rewinds.
    Bytes src{9, 0, 0, 0};
    Parcel q;
    q.setDataPosition(4);
    EXPECT_EQ(NO_ERROR, q.setData(src.data(), src.size()));
    // Changing the source after setData must not affect q.
    src[0] = 1;
    EXPECT_EQ(0u, q.dataPosition());
    EXPECT_EQ(9, q.readInt32());

    // appendFrom copies raw bytes to the position, within the source's bounds.
    Parcel r;
    // Bytes 4 to 7 of p hold the int32 1.
    EXPECT_EQ(NO_ERROR, r.appendFrom(&p, 4, 4));
    EXPECT_EQ((Bytes{1, 0, 0, 0}), contents(r));
    // 10 + 4 = 14 exceeds p's 12 bytes.
    EXPECT_EQ(BAD_VALUE, r.appendFrom(&p, 10, 4));
    // A start whose sum with len would wrap is refused as well.
    EXPECT_EQ(BAD_VALUE, r.appendFrom(&p, SIZE_MAX, 2));
    // Appending from itself copies r's first 4 bytes to its position at 4.
    EXPECT_EQ(NO_ERROR, r.appendFrom(&r, 0, 4));
    EXPECT_EQ((Bytes{1, 0, 0, 0, 1, 0, 0, 0}), contents(r));

    // freeData clears both the size and the position.
    r.freeData();
    EXPECT_EQ(0u, r.dataSize());
    EXPECT_EQ(0u, r.dataPosition());
}

TEST(ParcelInterface, WrongTokenIsRefused) {
    Parcel p;
    p.writeInterfaceToken(String16("orv.IOne"));
    p.setDataPosition(0);
    // A token written for one name fails for another.
    EXPECT_FALSE(p.enforceInterface(String16("orv.ITwo")));
    Parcel empty;
    // An empty parcel holds no token at all.
    EXPECT_FALSE(empty.enforceInterface(String16("orv.IOne")));
}

// Both crash on the device; the host says why.
TEST(ParcelDeath, CallerBugsAreFatal) {
    // Makes the death-test child run the whole binary again; each message is matched as a regex
    // against stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Parcel p;
    EXPECT_DEATH(p.setDataPosition(static_cast<size_t>(INT32_MAX) + 1), "too large");
    EXPECT_DEATH(p.writeCString(nullptr), "null string");
}

}  // namespace
}  // namespace android
