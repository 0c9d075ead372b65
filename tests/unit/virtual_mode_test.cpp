#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/virtual_mode.hpp"

namespace norv {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

DisplayGeometry geometry(std::uint32_t width, std::uint32_t height, PhysicalMeasurement physical,
                         Rotation rotation = Rotation::Deg0) {
    return DisplayGeometry{PixelSize{width, height}, physical, rotation};
}

// The worked example: a 27-inch 1440p reference and a 15.6-inch 1080p target.
SizingRequest laptop_request() {
    return SizingRequest{geometry(2560, 1440, DiagonalMm{685.8}),
                         geometry(1920, 1080, DimensionsMm{344.16, 193.59}), MatchPhysicalSize{}, 8,
                         std::nullopt};
}

TEST(ComputeVirtualMode, MatchesThePhysicalSize) {
    auto const mode = compute_virtual_mode(laptop_request());
    ASSERT_TRUE(mode.has_value()) << mode.error().display();
    EXPECT_EQ(mode->width, 1536U);
    EXPECT_EQ(mode->height, 864U);
    EXPECT_EQ(mode->target_width, 1920U);
    EXPECT_EQ(mode->target_height, 1080U);
    EXPECT_DOUBLE_EQ(mode->scale_x, 0.8);
    EXPECT_DOUBLE_EQ(mode->scale_y, 0.8);
    EXPECT_FALSE(mode->preferred_refresh_millihz.has_value());
}

TEST(ComputeVirtualMode, TheModeIsNeverNarrowerThanTheMatchedWidth) {
    // 10 pixels per millimetre over a target 148.83 mm wide: the match is 1488.3 pixels. In the target's
    // 16:9 steps of 16 pixels, 1488 would fall short of it; 1504 is the first that does not.
    SizingRequest const request{geometry(1000, 1000, DimensionsMm{100.0, 100.0}),
                                geometry(1920, 1080, DimensionsMm{148.83, 83.72}), MatchPhysicalSize{}, 1,
                                std::nullopt};
    auto const mode = compute_virtual_mode(request);
    ASSERT_TRUE(mode.has_value()) << mode.error().display();
    EXPECT_EQ(mode->width, 1504U);
    EXPECT_EQ(mode->height, 846U);
}

TEST(ComputeVirtualMode, IntegerScaleTakesTheClosestMultiple) {
    SizingRequest request = laptop_request();
    request.strategy = IntegerScale{4};
    request.preferred_refresh_millihz = 60000;
    auto const mode = compute_virtual_mode(request);
    ASSERT_TRUE(mode.has_value()) << mode.error().display();
    EXPECT_EQ(*mode, (VirtualMode{1920, 1080, 60000, 1920, 1080, 1.0, 1.0}));
}

TEST(ComputeVirtualMode, QuarterTurnsSwapTheTargetsSides) {
    SizingRequest turned = laptop_request();
    turned.target = geometry(1080, 1920, DimensionsMm{193.59, 344.16}, Rotation::Deg90);
    auto const mode = compute_virtual_mode(turned);
    ASSERT_TRUE(mode.has_value()) << mode.error().display();
    EXPECT_EQ(*mode, *compute_virtual_mode(laptop_request()));

    SizingRequest half_turn = laptop_request();
    half_turn.target = geometry(1080, 1920, DimensionsMm{193.59, 344.16}, Rotation::Deg180);
    auto const upright = compute_virtual_mode(half_turn);
    ASSERT_TRUE(upright.has_value()) << upright.error().display();
    EXPECT_EQ(upright->target_width, 1080U);
    EXPECT_EQ(upright->target_height, 1920U);
    EXPECT_EQ(upright->width * 16, upright->height * 9);
}

TEST(ComputeVirtualMode, ReferenceRotationTurnsItsDensity) {
    // 2560 pixels over 600 mm unturned (x = 1468.4); turned, 1440 pixels over 300 mm (x = 1651.968).
    SizingRequest request = laptop_request();
    request.reference = geometry(2560, 1440, DimensionsMm{600.0, 300.0});
    auto const upright = compute_virtual_mode(request);
    ASSERT_TRUE(upright.has_value()) << upright.error().display();
    EXPECT_EQ(upright->width, 1536U);
    EXPECT_EQ(upright->height, 864U);

    request.reference.rotation = Rotation::Deg90;
    auto const turned = compute_virtual_mode(request);
    ASSERT_TRUE(turned.has_value()) << turned.error().display();
    EXPECT_EQ(turned->width, 1664U);
    EXPECT_EQ(turned->height, 936U);
}

struct RefusalCase {
    std::string name;
    SizingRequest request;
    std::string message;
};

void PrintTo(RefusalCase const& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, FirstFailedCheckIsTheResult) {
    auto const mode = compute_virtual_mode(GetParam().request);
    ASSERT_FALSE(mode.has_value());
    EXPECT_EQ(mode.error().message, GetParam().message);
}

SizingRequest changed(auto change) {
    SizingRequest request = laptop_request();
    change(request);
    return request;
}

// Broken in every later check, so only the first one may speak.
SizingRequest broken_everywhere(std::uint32_t alignment) {
    SizingRequest request{geometry(0, 0, DiagonalMm{nan}), geometry(0, 1, DiagonalMm{1.0}), IntegerScale{0},
                          alignment, 0U};
    return request;
}

std::string const alignment_text = "alignment must be a power of two between 1 and 256";
std::string const display_pixels = "display pixel dimensions must be non-zero";

INSTANTIATE_TEST_SUITE_P(
    Checks, RefusalTest,
    testing::Values(
        RefusalCase{"AlignmentZero", broken_everywhere(0), alignment_text},
        RefusalCase{"AlignmentThree", broken_everywhere(3), alignment_text},
        RefusalCase{"Alignment512", broken_everywhere(512), alignment_text},
        RefusalCase{"RefreshZero", broken_everywhere(256), "preferred refresh must be non-zero when present"},
        RefusalCase{"ReferenceWithoutPixels",
                    changed([](SizingRequest& r) { r.reference.native_pixels.height = 0; }), display_pixels},
        RefusalCase{"TargetPixelsBeforeReferenceSize", changed([](SizingRequest& r) {
                        r.reference.physical = DiagonalMm{nan};
                        r.target.native_pixels.width = 0;
                    }),
                    display_pixels},
        RefusalCase{"ReferenceDiagonalBeforeTarget", changed([](SizingRequest& r) {
                        r.reference.physical = DiagonalMm{9.99};
                        r.target.physical = DimensionsMm{1.0, 1.0};
                    }),
                    "diagonal must be finite and between 10 and 10000 mm"},
        RefusalCase{"TargetWidth", changed([](SizingRequest& r) {
                        r.target.physical = DimensionsMm{inf, 100.0};
                    }),
                    "physical width must be finite and between 10 and 10000 mm"},
        RefusalCase{"TargetHeight", changed([](SizingRequest& r) {
                        r.target.physical = DimensionsMm{100.0, 10000.5};
                    }),
                    "physical height must be finite and between 10 and 10000 mm"},
        RefusalCase{"TurnedTargetSwapsMillimetres", changed([](SizingRequest& r) {
                        r.target.rotation = Rotation::Deg90;
                        r.target.physical = DimensionsMm{100.0, 5.0};
                    }),
                    "physical width must be finite and between 10 and 10000 mm"},
        RefusalCase{"ExtremeAspectDiagonal",
                    changed([](SizingRequest& r) { r.target = geometry(10000, 1, DiagonalMm{5000.0}); }),
                    "physical height must be finite and between 10 and 10000 mm"},
        RefusalCase{"MatchedWidthTooLarge", changed([](SizingRequest& r) {
                        r.reference = geometry(4294967295U, 4294967295U, DimensionsMm{10.0, 10.0});
                        r.target.physical = DimensionsMm{10000.0, 10000.0};
                        r.strategy = IntegerScale{9};
                    }),
                    "calculated dimension is outside the supported range"},
        RefusalCase{"MatchedSizeOverflows", changed([](SizingRequest& r) {
                        r.target = geometry(1, 4294967295U, DimensionsMm{100.0, 100.0});
                    }),
                    "calculated dimension overflowed"},
        RefusalCase{"MaxScaleZero", changed([](SizingRequest& r) { r.strategy = IntegerScale{0}; }),
                    "max integer scale must be between 1 and 8"},
        RefusalCase{"MaxScaleNine", changed([](SizingRequest& r) { r.strategy = IntegerScale{9}; }),
                    "max integer scale must be between 1 and 8"},
        RefusalCase{"NoAlignedMultiple", changed([](SizingRequest& r) {
                        r.target = geometry(1366, 768, DimensionsMm{344.0, 193.0});
                        r.alignment = 256;
                        r.strategy = IntegerScale{8};
                    }),
                    "no integer scale candidate"}),
    [](testing::TestParamInfo<RefusalCase> const& info) { return info.param.name; });

TEST(ComputeVirtualMode, PresentRefreshIsCopied) {
    SizingRequest request = laptop_request();
    request.preferred_refresh_millihz = 1;
    auto const mode = compute_virtual_mode(request);
    ASSERT_TRUE(mode.has_value()) << mode.error().display();
    EXPECT_EQ(mode->preferred_refresh_millihz, 1U);
}

TEST(OrientedPhysicalSize, SplitsTheDiagonalInThePixelAspect) {
    auto const size = oriented_physical_size_mm(geometry(2560, 1440, DiagonalMm{685.8}));
    ASSERT_TRUE(size.has_value()) << size.error().display();
    EXPECT_NEAR(size->width, 597.73, 0.005);
    EXPECT_NEAR(size->height, 336.22, 0.005);
    EXPECT_NEAR(std::hypot(size->width, size->height), 685.8, 1e-9);

    auto const turned = oriented_physical_size_mm(geometry(2560, 1440, DiagonalMm{685.8}, Rotation::Deg90));
    ASSERT_TRUE(turned.has_value());
    EXPECT_DOUBLE_EQ(turned->width, size->height);
    EXPECT_DOUBLE_EQ(turned->height, size->width);

    auto const dimensions =
        oriented_physical_size_mm(geometry(1, 1, DimensionsMm{600.0, 340.0}, Rotation::Deg270));
    ASSERT_TRUE(dimensions.has_value());
    EXPECT_EQ(dimensions->width, 340.0);
    EXPECT_EQ(dimensions->height, 600.0);
}

TEST(OrientedPhysicalSize, RangeTestIncludesItsBounds) {
    struct Case {
        PhysicalMeasurement physical;
        std::string error;  // empty: accepted
    };
    for (Case const& c : {
             Case{DiagonalMm{10000.0}, ""},
             Case{DimensionsMm{10.0, 10000.0}, ""},
             Case{DiagonalMm{10.0}, "physical width must be finite and between 10 and 10000 mm"},
             Case{DiagonalMm{9.99}, "diagonal must be finite and between 10 and 10000 mm"},
             Case{DiagonalMm{10000.001}, "diagonal must be finite and between 10 and 10000 mm"},
             Case{DiagonalMm{nan}, "diagonal must be finite and between 10 and 10000 mm"},
             Case{DiagonalMm{inf}, "diagonal must be finite and between 10 and 10000 mm"},
             Case{DimensionsMm{9.99, 100.0}, "physical width must be finite and between 10 and 10000 mm"},
             Case{DimensionsMm{100.0, nan}, "physical height must be finite and between 10 and 10000 mm"},
         }) {
        auto const size = oriented_physical_size_mm(geometry(1600, 900, c.physical));
        if (c.error.empty()) {
            EXPECT_TRUE(size.has_value()) << size.error().display();
        } else {
            ASSERT_FALSE(size.has_value());
            EXPECT_EQ(size.error().message, c.error);
        }
    }
    auto const no_pixels = oriented_physical_size_mm(geometry(0, 900, DiagonalMm{500.0}));
    ASSERT_FALSE(no_pixels.has_value());
    EXPECT_EQ(no_pixels.error().message, "display pixel dimensions must be non-zero");
}

TEST(AlignedDimensions, SmallestAlignedSizeInTheExactAspect) {
    struct Case {
        double min_width;
        std::uint32_t aspect_width;
        std::uint32_t aspect_height;
        std::uint32_t alignment;
        PixelSize expected;
    };
    for (Case const& c : {
             Case{1474.0, 1920, 1080, 8, PixelSize{1536, 864}},
             Case{1474.0, 1920, 1080, 1, PixelSize{1488, 837}},
             Case{1488.0, 1920, 1080, 1, PixelSize{1488, 837}},
             Case{1488.5, 1920, 1080, 1, PixelSize{1504, 846}},
             // A fraction below a half still needs the next step: 1488 pixels would fall short.
             Case{1488.3, 1920, 1080, 1, PixelSize{1504, 846}},
             Case{1.0, 1366, 768, 256, PixelSize{174848, 98304}},
             Case{1.0, 1, 1, 256, PixelSize{256, 256}},
             Case{1.0, 7, 0, 2, PixelSize{2, 0}},
             Case{4294967295.0, 1, 1, 1, PixelSize{4294967295U, 4294967295U}},
         }) {
        auto const size =
            aligned_dimensions_from_width(c.min_width, c.aspect_width, c.aspect_height, c.alignment);
        ASSERT_TRUE(size.has_value()) << size.error().display();
        EXPECT_EQ(*size, c.expected) << c.min_width << " " << c.aspect_width << ":" << c.aspect_height;
    }
}

TEST(AlignedDimensions, RefusesWidthsOutsideTheRangeAndOverflow) {
    std::string const range = "calculated dimension is outside the supported range";
    std::string const overflow = "calculated dimension overflowed";
    struct Case {
        double min_width;
        std::uint32_t aspect_width;
        std::uint32_t aspect_height;
        std::uint32_t alignment;
        std::string error;
    };
    for (Case const& c : {
             Case{0.999, 16, 9, 1, range},
             Case{4294967296.0, 1, 1, 1, range},
             Case{nan, 16, 9, 1, range},
             Case{inf, 16, 9, 1, range},
             Case{4294967295.0, 1, 1, 2, overflow},  // the next even width does not fit
             Case{4294967295.0, 1, 2, 1, overflow},
             Case{1.0, 1, 4294967295U, 256, overflow},
         }) {
        auto const size =
            aligned_dimensions_from_width(c.min_width, c.aspect_width, c.aspect_height, c.alignment);
        ASSERT_FALSE(size.has_value()) << c.min_width;
        EXPECT_EQ(size.error().message, c.error);
    }
}

TEST(BestIntegerScale, LowestScoreAndTheSmallerMultipleOnATie) {
    auto const laptop = best_integer_scale_mode(1920, 1080, 8, 4, 1536, 864);
    ASSERT_TRUE(laptop.has_value());
    EXPECT_EQ(*laptop, (PixelSize{1920, 1080}));

    auto const large = best_integer_scale_mode(1280, 720, 8, 8, 3800, 2140);
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(*large, (PixelSize{3840, 2160}));
    // The largest allowed multiple is a candidate too.
    auto const largest = best_integer_scale_mode(1280, 720, 8, 3, 3800, 2140);
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(*largest, (PixelSize{3840, 2160}));

    // Every score is infinite against a zero matched size: the first candidate stays.
    auto const tie = best_integer_scale_mode(10, 10, 1, 3, 0, 0);
    ASSERT_TRUE(tie.has_value());
    EXPECT_EQ(*tie, (PixelSize{10, 10}));

    // 1366 x i is a multiple of 256 for no i up to 8.
    EXPECT_FALSE(best_integer_scale_mode(1366, 768, 256, 8, 174848, 98304).has_value());
    EXPECT_FALSE(best_integer_scale_mode(1920, 1080, 8, 0, 1536, 864).has_value());
    // The double of 2^31 would match exactly but does not fit 32 bits.
    auto const fits = best_integer_scale_mode(2147483648U, 2, 2, 8, 4294967295U, 4);
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(*fits, (PixelSize{2147483648U, 2}));
}

TEST(VirtualModeChecks, NonZeroAndFixedTexts) {
    EXPECT_TRUE(check_virtual_mode_nonzero(1, 1).has_value());
    for (auto const& [w, h] : {std::pair{0U, 1U}, std::pair{1U, 0U}, std::pair{0U, 0U}}) {
        auto const checked = check_virtual_mode_nonzero(w, h);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().message, "calculated virtual mode pixel dimensions must be non-zero");
    }
    EXPECT_EQ(no_integer_scale_candidate_error().message, "no integer scale candidate");
    EXPECT_EQ(dimension_overflow_error().message, "calculated dimension overflowed");
}

}  // namespace
}  // namespace norv
