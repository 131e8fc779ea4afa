/*
 * Tests the host UTF-8/UTF-16 conversions and the String16 and String8 wrappers built on them. A
 * table of named cases runs through one parameterized test. Each case converts UTF-8 to String16,
 * then back through String8, and then through the C functions in both directions. The test checks
 * each result against the expected UTF-16, where an empty string marks text that is not
 * well-formed. Separate tests cover the buffer limit that keeps surrogate pairs whole, String16
 * construction and ordering, and String8 formatting and unpaired surrogates.
 */
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Unicode.h>

#include <gtest/gtest.h>

#include <vector>

namespace android {
namespace {

struct Utf8Case {
    const char *name;
    std::string utf8;
    std::u16string utf16;  // empty for text that is not well-formed
};

// Each ill-formed case is rejected by a different check in decode_utf8. For "overlong_slash", the
// lead byte 0xC0 gives n = 2 and v = 0, then v = 0x2F, which is below the minimum of 0x80 for two
// bytes.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "glass_pc\n", u"glass_pc\n"},
    {"empty", "", u""},
    {"two_byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"three_byte", "\xE2\x82\xAC", u"\u20AC"},
    {"four_byte_pair", "a\xF0\x9F\x8E\xA4z", u"a\U0001F3A4z"},
    {"max_code_point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"stray_continuation", "a\x80", u""},
    {"truncated", "\xE2\x82", u""},
    {"overlong_slash", "\xC0\xAF", u""},
    {"encoded_surrogate", "\xED\xA0\x80", u""},
    {"above_max", "\xF4\x90\x80\x80", u""},
    {"bad_lead", "\xFF", u""},
};

class Utf8To16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8To16, ConvertsOrGivesEmpty) {
    const Utf8Case &c = GetParam();
    // An ill-formed input yields an empty String16 rather than a partial conversion, so comparing
    // against an empty u16string covers every rejected case.
    String16 s(c.utf8.c_str(), c.utf8.size());
    EXPECT_EQ(std::u16string(s.string(), s.size()), c.utf16);
    EXPECT_EQ(s.string()[s.size()], u'\0');
    // The "empty" case has an empty utf16 but is well-formed, so it is let through here
    // explicitly.
    if (!c.utf16.empty() || c.utf8.empty()) {
        // Well-formed text survives the way back.
        EXPECT_EQ(std::string(String8(s).string()), c.utf8);
    }
    if (!c.utf16.empty()) {
        // The platform's C forms terminate what they write.
        const auto *u8 = reinterpret_cast<const uint8_t *>(c.utf8.data());
        // The length is asserted first because the buffers below are sized from the expected
        // lengths; a wrong length would make the conversions write past them.
        ASSERT_EQ(utf8_to_utf16_length(u8, c.utf8.size()), static_cast<ssize_t>(c.utf16.size()));
        // The buffer is pre-filled with 'x' so the test can only pass if utf8_to_utf16 writes the
        // NUL itself.
        std::vector<char16_t> wide(c.utf16.size() + 1, u'x');
        EXPECT_EQ(utf8_to_utf16(u8, c.utf8.size(), wide.data(), wide.size()), wide.data() + c.utf16.size());
        EXPECT_EQ(std::u16string(wide.data()), c.utf16);
        ASSERT_EQ(utf16_to_utf8_length(c.utf16.data(), c.utf16.size()), static_cast<ssize_t>(c.utf8.size()));
        std::vector<char> narrow(c.utf8.size() + 1, 'x');
        utf16_to_utf8(c.utf16.data(), c.utf16.size(), narrow.data(), narrow.size());
        EXPECT_EQ(std::string(narrow.data()), c.utf8);
    }
}

TEST(Unicode, Utf8To16NeverSplitsAPair) {
    const std::string text = "a\xF0\x9F\x8E\xA4z";
    std::vector<char16_t> wide(3, u'x');  // room for "a", half the pair and the NUL
    char16_t *end = utf8_to_utf16(reinterpret_cast<const uint8_t *>(text.data()), text.size(), wide.data(), wide.size());
    // utf8_to_utf16 passes dst_len - 1 = 2 units on: "a" takes 1, and the pair needs 2 with only 1
    // left, so the loop stops and the NUL lands at index 1.
    EXPECT_EQ(end, wide.data() + 1);
    EXPECT_EQ(std::u16string(wide.data()), u"a");
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8To16, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(String16, ConstructorsAndComparisons) {
    String16 a("glass_pc\n");
    EXPECT_EQ(a.size(), 9u);
    String16 b(u"glass_pc\n");
    EXPECT_EQ(a, b);
    // Only the first 8 units are taken, so c is a proper prefix of a and orders before it.
    String16 c(u"glass_pcX", 8);
    EXPECT_TRUE(a.startsWith(c));
    EXPECT_LT(c, a);
    EXPECT_EQ(a.findFirst(u'\n'), 8);
    String16 d = std::move(b);
    EXPECT_EQ(d, a);
    // A null char pointer gives an empty string instead of being read.
    EXPECT_EQ(String16(static_cast<const char *>(nullptr)).size(), 0u);
}

TEST(String8, FormatAndUnpairedSurrogate) {
    EXPECT_STREQ(String8::format("%s_%d", "glass_pc", 1).string(), "glass_pc_1");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    String8 s(lone);
    EXPECT_EQ(s.size(), 5u);  // 1 + 3 + 1
}

}  // namespace
}  // namespace android
