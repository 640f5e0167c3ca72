// Path joining and the conversions between logical points and device pixels.
#include <gtest/gtest.h>

#include <limits>

#include "shell/FileUtil.h"
#include "shell/GeometryUtil.h"

using client::DeviceToLogical;
using client::LogicalToDevice;
using client::file_util::JoinPath;

TEST(FileUtil, JoinPathPutsExactlyOneSeparatorBetween) {
    struct Case {
        const char* first;
        const char* second;
        const char* joined;
    };
    // Only one separator is removed where the parts meet ("a" and "//b" give "a//b"), and when one
    // part is empty the other comes back unchanged, keeping its leading or trailing separator.
    const Case cases[] = {
        {"a", "b", "a/b"},    {"a/", "b", "a/b"},   {"a", "/b", "a/b"},
        {"a/", "/b", "a/b"},  {"a", "//b", "a//b"}, {"", "/b/c", "/b/c"},
        {"a/b/", "", "a/b/"}, {"", "", ""},         {"/res", "x/y", "/res/x/y"},
    };
    for (const Case& test : cases) EXPECT_EQ(JoinPath(test.first, test.second), test.joined) << test.first;
}

TEST(GeometryUtil, ConversionsFloorInSinglePrecision) {
    EXPECT_EQ(LogicalToDevice(3, 1.5f), 4);
    // -1 × 1.5 is -1.5, and flooring gives -2 where truncation would give -1.
    EXPECT_EQ(LogicalToDevice(-1, 1.5f), -2);
    EXPECT_EQ(LogicalToDevice(7, 1.0f), 7);
    EXPECT_EQ(DeviceToLogical(5, 2.0f), 2);
    // -5 / 2 is -2.5, which floors to -3.
    EXPECT_EQ(DeviceToLogical(-5, 2.0f), -3);
    // 0.1 × 10 in single precision is 1.0000000149: floor 1.
    EXPECT_EQ(LogicalToDevice(10, 0.1f), 1);

    // Each field is scaled and floored on its own: x 1.5→1, y -1.5→-2, width 4.5→4, height 7.5→7.
    const CefRect rect = LogicalToDevice(CefRect(1, -1, 3, 5), 1.5f);
    EXPECT_EQ(rect, CefRect(1, -2, 4, 7));
}

TEST(GeometryUtil, OutOfRangeResultsSaturate) {
    // A zero scale sends the quotient to the int limit with the dividend's sign, and a zero
    // dividend gives 0.
    EXPECT_EQ(DeviceToLogical(5, 0.0f), std::numeric_limits<int>::max());
    EXPECT_EQ(DeviceToLogical(-5, 0.0f), std::numeric_limits<int>::min());
    EXPECT_EQ(DeviceToLogical(0, 0.0f), 0);
    // INT_MAX × 4 goes past the int range and stops at the maximum.
    EXPECT_EQ(LogicalToDevice(std::numeric_limits<int>::max(), 4.0f), std::numeric_limits<int>::max());
}
