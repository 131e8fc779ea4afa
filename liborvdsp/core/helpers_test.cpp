/*
 * Table tests for str2int, str2flt and the property readers property_get_int, property_get_float
 * and get_time_threshold. Each row is one input with its expected result, and a failing row names
 * its input in the message.
 */
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>

#include "core/dsp_core.h"
#include "testing/host_root.h"

namespace {

// One str2int row: the text, the length claimed for it, the length at or above which the call
// refuses, and the expected result.
struct IntCase {
    const char *text;
    int length;
    int invalid_length;
    int expected;
};

// The rows show the rules. A non-zero number comes back as atoi reads it. A zero is accepted only
// when the first length characters are all '0': "00" gives 0, while "0a" and "-0" give -1. A
// length at or above invalid_length gives -1.
TEST(Str2Int, Table) {
    const IntCase cases[] = {
            {"007", 3, 256, 7},
            {"0a", 2, 256, -1},
            {"abc", 3, 256, -1},
            {"0", 1, 256, 0},
            {"00", 2, 256, 0},
            {"12", 256, 256, -1},  // the invalid length wins over any text
            {"5", 1, 1, -1},
            {"-3", 2, 256, -3},
            {"7x", 2, 256, 7},     // atoi reads the leading number
            {"-0", 2, 256, -1},    // reads as 0 but is not made of zeros
            {"0", 5, 256, -1},     // the NUL inside the length is not a '0'
            {"abc", 0, 256, 0},    // nothing to check with length 0
            {"4294967297", 10, 256, INT_MAX},  // saturates, never wraps to 1
            {"-4294967297", 11, 256, INT_MIN},
    };
    for (const IntCase &c : cases) {
        EXPECT_EQ(str2int(c.text, c.length, c.invalid_length), c.expected)
                << "text \"" << c.text << "\" length " << c.length;
    }
    // A null text gives -1 instead of being read.
    EXPECT_EQ(str2int(nullptr, 1, 256), -1);
}

struct FloatCase {
    const char *text;
    int length;
    float expected;
};

// Zero is checked here too: "." and "00.000" give 0.0, while "0.." and "0.a" give -1.0. A non-zero
// value such as 2.5 is returned without looking at the rest.
TEST(Str2Flt, Table) {
    const FloatCase cases[] = {
            {"0.0", 3, 0.0f},
            {"0..", 3, -1.0f},
            {"2.5", 3, 2.5f},
            {"1.50", 4, 1.5f},
            {".", 1, 0.0f},
            {"00.000", 6, 0.0f},
            {"abc", 3, -1.0f},
            {"0.a", 3, -1.0f},
            {"0.5.", 4, 0.5f},  // not zero, so the text is not examined
            {"2.5", 256, -1.0f},
            {"1e40", 4, HUGE_VALF},  // beyond float: an infinity, not undefined
            {"-1e40", 5, -HUGE_VALF},
    };
    for (const FloatCase &c : cases) {
        EXPECT_EQ(str2flt(c.text, c.length, 256), c.expected)
                << "text \"" << c.text << "\" length " << c.length;
    }
    // A length of 1 with invalid_length 1 is already refused, as in the int table.
    EXPECT_EQ(str2flt("1", 1, 1), -1.0f);
    EXPECT_EQ(str2flt(nullptr, 1, 256), -1.0f);
}

class PropertyHelpers : public ::testing::Test {
protected:
    orvdsp_test::HostRoot root_;
};

// Rows run in order against one key, and each set value stays, so the unset row must come first.
// The later rows show that an empty value keeps the default 17, that parsing is decimal only
// ("0x10" gives 0) and that the result saturates at INT_MAX.
TEST_F(PropertyHelpers, IntTable) {
    struct Case {
        const char *value;  // nullptr: unset
        int expected;
    } cases[] = {
            {nullptr, 17}, {"", 17}, {"42", 42}, {"12abc", 12}, {"abc", 0},
            {" -7", -7},   {"0x10", 0}, {"99999999999", INT_MAX},
    };
    for (const Case &c : cases) {
        if (c.value != nullptr) property_set("persist.vendor.test.int", c.value);
        EXPECT_EQ(property_get_int("persist.vendor.test.int", 17), c.expected)
                << "value " << (c.value ? c.value : "(unset)");
    }
}

TEST_F(PropertyHelpers, FloatTable) {
    struct Case {
        const char *value;
        float expected;
    } cases[] = {
            {nullptr, 2.5f}, {"", 2.5f}, {"1.25", 1.25f}, {"120", 120.0f},
            {"abc", 0.0f},   {"3.5x", 3.5f}, {"1e39", HUGE_VALF},
    };
    for (const Case &c : cases) {
        if (c.value != nullptr) property_set("persist.vendor.test.flt", c.value);
        EXPECT_EQ(property_get_float("persist.vendor.test.flt", 2.5f), c.expected)
                << "value " << (c.value ? c.value : "(unset)");
    }
}

TEST_F(PropertyHelpers, TimeThresholdTable) {
    struct Case {
        const char *hours;
        const char *minutes;
        int expected;
    } cases[] = {
            {nullptr, nullptr, 0},
            {"2", "5", 125},
            {"-3", "30", 30},
            {"1", "-5", 60},
            {"0x2", "010", 128},  // the int32 reader takes hex and octal
            {"two", "7", 7},
            {"40000000", "0", INT_MAX},  // saturates instead of overflowing
    };
    // Each row gets its own pair of keys, numbered by n, so values stored by an earlier row cannot
    // leak into a row that leaves a key unset. The result is hours times 60 plus minutes, with a
    // negative part counted as 0: 2 h 5 min gives 125.
    int n = 0;
    for (const Case &c : cases) {
        std::string h = "persist.vendor.wa.h" + std::to_string(n);
        std::string m = "persist.vendor.wa.m" + std::to_string(n++);
        if (c.hours) property_set(h.c_str(), c.hours);
        if (c.minutes) property_set(m.c_str(), c.minutes);
        EXPECT_EQ(get_time_threshold(h.c_str(), m.c_str()), c.expected)
                << (c.hours ? c.hours : "-") << "h " << (c.minutes ? c.minutes : "-") << "m";
    }
}

}  // namespace
