/*
 * Checks build_rect_transform and map_point, which take a pixel inside a target rectangle, given
 * as x, y, width, height, to the matching pixel of a source rectangle under one of four rotations.
 * Building validates both rectangles. Mapping returns nothing for a point outside the target or
 * one whose offset overflows, and it clamps source-side sums at the 32-bit limits.
 */
#include "geometry/rect_transform.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace norv {
namespace {

constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();

// Expects the build to succeed; on failure it logs the error and returns a default transform, so
// the caller's loop still reports the remaining cases.
RectTransform transform(PixelRect target, PixelRect source, Rotation rotation) {
    auto built = build_rect_transform(target, source, rotation);
    EXPECT_TRUE(built) << built.error();
    return built.value_or(RectTransform{});
}

// Each axis scales as offset * (source size - 1) / (target size - 1), truncated, so both end
// pixels map exactly. For example, 959 * 2559 / 1919 = 1278, which gives -2560 + 1278 = -1282.
// Under Deg90, target y runs forward along source x and target x runs backwards along source y.
// Deg270 instead runs target y backwards and target x forward.
TEST(MapPoint, WorkedExamples) {
    struct Case {
        PixelRect target;
        PixelRect source;
        Rotation rotation;
        std::int32_t x;
        std::int32_t y;
        std::optional<PixelPoint> expected;
    };
    PixelRect const wide{0, 0, 1920, 1080};
    PixelRect const left{-2560, 0, 2560, 1440};
    PixelRect const tall{0, 0, 1080, 1920};
    PixelRect const offset{100, 200, 1920, 1080};
    // With the source at x 2147483000, column 647 lands exactly on INT32_MAX and 646 one below it.
    // Column 1999 would pass the limit and is clamped to it.
    std::vector<Case> const cases{
        {wide, left, Rotation::Deg0, 0, 0, PixelPoint{-2560, 0}},
        {wide, left, Rotation::Deg0, 959, 539, PixelPoint{-1282, 718}},
        {wide, left, Rotation::Deg0, 960, 540, PixelPoint{-1280, 720}},
        {wide, left, Rotation::Deg0, 1919, 1079, PixelPoint{-1, 1439}},
        {wide, left, Rotation::Deg0, 1920, 0, std::nullopt},
        {wide, left, Rotation::Deg0, -1, 0, std::nullopt},
        {wide, left, Rotation::Deg0, 0, 1080, std::nullopt},
        {wide, left, Rotation::Deg0, 0, -1, std::nullopt},
        {tall, offset, Rotation::Deg90, 0, 0, PixelPoint{100, 1279}},
        {tall, offset, Rotation::Deg90, 1079, 0, PixelPoint{100, 200}},
        {tall, offset, Rotation::Deg90, 0, 1919, PixelPoint{2019, 1279}},
        {tall, offset, Rotation::Deg270, 0, 0, PixelPoint{2019, 200}},
        {tall, offset, Rotation::Deg270, 1079, 1919, PixelPoint{100, 1279}},
        // Deg180: the target's top-left corner shows the source's bottom-right corner, and back.
        {wide, left, Rotation::Deg180, 0, 0, PixelPoint{-1, 1439}},
        {wide, left, Rotation::Deg180, 1919, 1079, PixelPoint{-2560, 0}},
        // A target one pixel wide maps every point onto the source's left column.
        {{5, 0, 1, 100}, left, Rotation::Deg0, 5, 0, PixelPoint{-2560, 0}},
        {{5, 0, 1, 100}, left, Rotation::Deg0, 5, 99, PixelPoint{-2560, 1439}},
        {{5, 0, 1, 100}, left, Rotation::Deg0, 6, 0, std::nullopt},
        // The offset x - target.x overflows 32 bits: absent, not wrapped.
        {{1, 0, 100, 100}, left, Rotation::Deg0, i32_min, 0, std::nullopt},
        {{-1, 0, 100, 100}, left, Rotation::Deg0, i32_max, 0, std::nullopt},
        {{0, 1, 100, 100}, left, Rotation::Deg0, 0, i32_min, std::nullopt},
        // Sums on the source side saturate.
        {{0, 0, 2000, 10}, {2147483000, 0, 2000, 10}, Rotation::Deg0, 647, 0, PixelPoint{i32_max, 0}},
        {{0, 0, 2000, 10}, {2147483000, 0, 2000, 10}, Rotation::Deg0, 646, 0, PixelPoint{2147483646, 0}},
        {{0, 0, 2000, 10}, {2147483000, 0, 2000, 10}, Rotation::Deg0, 1999, 0, PixelPoint{i32_max, 0}},
        {{0, 0, 10, 10}, {i32_min, 0, 10, 10}, Rotation::Deg180, 0, 0, PixelPoint{i32_min + 9, 9}},
        {{0, 0, 10, 2000}, {0, 2147483000, 10, 2000}, Rotation::Deg0, 0, 1000, PixelPoint{0, i32_max}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << static_cast<int>(c.rotation) << " (" << c.x << ", "
                                        << c.y << ") target x " << c.target.x);
        auto const mapped = map_point(transform(c.target, c.source, c.rotation), c.x, c.y);
        // Presence is asserted first, so an unexpected absence or value stops the test before an
        // empty optional is dereferenced.
        ASSERT_EQ(mapped.has_value(), c.expected.has_value());
        if (mapped) {
            EXPECT_EQ(mapped->x, c.expected->x);
            EXPECT_EQ(mapped->y, c.expected->y);
        }
    }
}

TEST(MapPoint, ScalingTruncatesBetweenExactEnds) {
    // 3 target columns onto 10 source columns: 0 -> 0, 1 -> 9 * 1 / 2 = 4, 2 -> 9.
    RectTransform const t = transform({0, 0, 3, 1}, {0, 0, 10, 1}, Rotation::Deg0);
    EXPECT_EQ(map_point(t, 1, 0), (PixelPoint{4, 0}));
    EXPECT_EQ(map_point(t, 2, 0), (PixelPoint{9, 0}));
    // Onto a source one pixel wide everything lands on its only column.
    RectTransform const narrow = transform({0, 0, 50, 1}, {7, 0, 1, 1}, Rotation::Deg0);
    EXPECT_EQ(map_point(narrow, 49, 0), (PixelPoint{7, 0}));
}

// Errors come out in a fixed order: the target rectangle before the source, and within one
// rectangle a zero width or height before a negative one, as {0, 0, 0, -5} and the last case show.
// On success the transform keeps both rectangles and the rotation as given.
TEST(BuildRectTransform, ChecksTheTargetFirstAndZeroBeforeNegative) {
    struct Case {
        PixelRect target;
        PixelRect source;
        char const* error;
    };
    PixelRect const good{0, 0, 10, 10};
    std::vector<Case> const cases{
        {{0, 0, 0, 10}, good, "target rectangle dimensions must be non-zero"},
        {{0, 0, 10, 0}, good, "target rectangle dimensions must be non-zero"},
        {{0, 0, 0, -5}, good, "target rectangle dimensions must be non-zero"},
        {{0, 0, -1, 10}, good, "target rectangle dimensions exceed Win32 coordinate range"},
        {good, {0, 0, 10, -1}, "source rectangle dimensions exceed Win32 coordinate range"},
        {good, {0, 0, 0, 10}, "source rectangle dimensions must be non-zero"},
        {{0, 0, 0, 10}, {0, 0, 10, -1}, "target rectangle dimensions must be non-zero"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.error);
        auto const built = build_rect_transform(c.target, c.source, Rotation::Deg0);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), c.error);
    }
    auto const built = build_rect_transform({1, 2, 3, 4}, {5, 6, 7, 8}, Rotation::Deg270);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->target, (PixelRect{1, 2, 3, 4}));
    EXPECT_EQ(built->source, (PixelRect{5, 6, 7, 8}));
    EXPECT_EQ(built->rotation, Rotation::Deg270);
}

}  // namespace
}  // namespace norv
