/*
 * Renders the logo and samples single pixels to check its size, its shapes, its gold tone and the
 * direction of its gradient. Points are given in the logo's own 64 units, and pixel_at turns them
 * into an offset in the ARGB data.
 */
#include "quom_logo.hpp"

#include <gtest/gtest.h>

namespace quom::linux_platform {
namespace {

struct Pixel {
    int alpha, red, green, blue;
};

// A point given in the logo's 64 units, read from an image of any size.
Pixel pixel_at(const IconPixmap& icon, double x_units, double y_units) {
    const int x = static_cast<int>(x_units * icon.width / 64.0);
    const int y = static_cast<int>(y_units * icon.height / 64.0);
    // Rows follow one another without padding, four bytes to a pixel. At size 64 the point (32.5,
    // 8.5) is pixel (32, 8), at byte (8 * 64 + 32) * 4 = 2176. Units must stay below 64, or the
    // offset runs into the next row or past the end.
    const std::size_t at = (static_cast<std::size_t>(y) * icon.width + x) * 4;
    return {icon.argb[at], icon.argb[at + 1], icon.argb[at + 2], icon.argb[at + 3]};
}

TEST(QuomLogo, EveryTraySizeIsSquareArgb) {
    for (int size : tray_icon_sizes()) {
        IconPixmap icon = render_quom_logo(size);
        EXPECT_EQ(icon.width, size);
        EXPECT_EQ(icon.height, size);
        EXPECT_EQ(icon.argb.size(), static_cast<std::size_t>(size) * size * 4);
    }
}

TEST(QuomLogo, DrawsTheFrameAndFiveBarsInGold) {
    // At this size one unit is one pixel, so coordinates ending in .5 name pixel centres.
    const IconPixmap icon = render_quom_logo(64);
    struct Place {
        const char* what;
        double x, y;
        bool painted;
    };
    // Bars are centred on y = 32. The middle one, 42 tall, spans 11 to 53 and covers 12.5; the
    // first, 10 tall, spans 27 to 37 and leaves 24.5 empty.
    const Place places[] = {
        {"outside the frame", 0.5, 0.5, false},
        {"frame, left side", 3.5, 32.5, true},
        {"frame, top side", 32.5, 3.5, true},
        {"frame, right side", 60.5, 32.5, true},
        {"inside the frame, above the bars", 32.5, 8.5, false},
        {"middle bar, centre", 32.5, 32.5, true},
        {"middle bar, near its top (42 units tall)", 32.5, 12.5, true},
        {"gap between the first two bars", 17.5, 32.5, false},
        {"first bar, centre", 12.5, 32.5, true},
        {"first bar is short (10 units)", 12.5, 24.5, false},
        {"last bar, centre", 52.5, 32.5, true},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        Pixel pixel = pixel_at(icon, place.x, place.y);
        if (!place.painted) {
            // A fully transparent pixel has no colour worth checking.
            EXPECT_EQ(pixel.alpha, 0);
            continue;
        }
        EXPECT_EQ(pixel.alpha, 255);
        // Between #fff0c9 and #c39b53: warm, red over green over blue.
        EXPECT_GE(pixel.red, 0xc3);
        EXPECT_GT(pixel.red, pixel.green);
        EXPECT_GT(pixel.green, pixel.blue);
    }
}

TEST(QuomLogo, TheGradientRunsFromLightTopLeftToDarkBottomRight) {
    const IconPixmap icon = render_quom_logo(64);
    Pixel top_left = pixel_at(icon, 3.5, 3.5);
    Pixel bottom_right = pixel_at(icon, 60.5, 60.5);
    // Both corners lie on the frame, near the two ends of the gradient.
    EXPECT_GT(top_left.blue, bottom_right.blue);
    EXPECT_GT(top_left.green, bottom_right.green);
}

}  // namespace
}  // namespace quom::linux_platform
