/*
 * Draws a logo with Cairo at a requested pixel size and converts the result to the byte layout of
 * IconPixmap. The shapes are laid out once in a fixed unit square, and a scale on the context fits
 * them to the size, so no coordinate depends on it. Drawing ends before the pixels are read; each
 * is then divided by its alpha and written out byte by byte.
 */
#include "quom_logo.hpp"

#include <cairo.h>

#include <array>
#include <cstring>
#include <memory>

namespace quom::linux_platform {
namespace {

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct PatternDestroy {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};

// The drawing in units of a 64-unit square.
constexpr double kUnits = 64.0;
constexpr double kFrameSide = 58.0;
constexpr double kFrameStroke = 2.5;
constexpr std::array<double, 5> kBarHeights{10, 28, 42, 24, 12};
constexpr double kBarWidth = 6.0;
constexpr double kBarGap = 4.0;
constexpr double kBarRadius = 2.0;

// Cairo joins each arc to the one before with a straight line, which makes the sides. The radius
// must not exceed half the shorter side.
void rounded_rectangle(cairo_t* cairo, double x, double y, double width, double height, double radius) {
    constexpr double kQuarter = 1.5707963267948966;
    // Without a fresh sub-path, a line would run from the previous bar to this one.
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, x + width - radius, y + radius, radius, -kQuarter, 0);
    cairo_arc(cairo, x + width - radius, y + height - radius, radius, 0, kQuarter);
    cairo_arc(cairo, x + radius, y + height - radius, radius, kQuarter, 2 * kQuarter);
    cairo_arc(cairo, x + radius, y + radius, radius, 2 * kQuarter, 3 * kQuarter);
    cairo_close_path(cairo);
}

void draw_logo(cairo_t* cairo) {
    std::unique_ptr<cairo_pattern_t, PatternDestroy> gold(cairo_pattern_create_linear(0, 0, kUnits, kUnits));
    cairo_pattern_add_color_stop_rgb(gold.get(), 0, 0xff / 255.0, 0xf0 / 255.0, 0xc9 / 255.0);
    cairo_pattern_add_color_stop_rgb(gold.get(), 1, 0xc3 / 255.0, 0x9b / 255.0, 0x53 / 255.0);
    // The context takes its own reference, so the pattern may go out of scope on return.
    cairo_set_source(cairo, gold.get());

    const double frame_inset = (kUnits - kFrameSide) / 2;
    cairo_rectangle(cairo, frame_inset, frame_inset, kFrameSide, kFrameSide);
    cairo_set_line_width(cairo, kFrameStroke);
    // Stroking also clears the path, so the later fill covers the bars alone and not the square.
    cairo_stroke(cairo);

    // 5 * 6 + 4 * 4 = 46 units, so the first bar starts at x = 9 and the last ends at 55.
    const double bars_width = kBarHeights.size() * kBarWidth + (kBarHeights.size() - 1) * kBarGap;
    double x = (kUnits - bars_width) / 2;
    for (double height : kBarHeights) {
        rounded_rectangle(cairo, x, (kUnits - height) / 2, kBarWidth, height, kBarRadius);
        x += kBarWidth + kBarGap;
    }
    cairo_fill(cairo);
}

}  // namespace

std::span<const int> tray_icon_sizes() {
    // Static, because the returned span only points at the array.
    static constexpr std::array<int, 6> kSizes{16, 22, 24, 32, 48, 64};
    return kSizes;
}

IconPixmap render_quom_logo(int size) {
    IconPixmap icon{size, size, std::vector<uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    {
        std::unique_ptr<cairo_t, ContextDestroy> cairo(cairo_create(surface.get()));
        cairo_scale(cairo.get(), size / kUnits, size / kUnits);
        draw_logo(cairo.get());
    }
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface.get());

    // Cairo keeps premultiplied pixels in the machine's byte order.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::size_t out = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
            const uint32_t alpha = pixel >> 24;
            auto channel = [&](int shift) -> uint8_t {
                const uint32_t value = (pixel >> shift) & 0xFF;
                // Rounds to nearest: alpha 128 with a stored 64 gives (16320 + 64) / 128 = 128.
                // Alpha 0 would divide by zero.
                return alpha == 0 ? 0 : static_cast<uint8_t>((value * 255 + alpha / 2) / alpha);
            };
            icon.argb[out++] = static_cast<uint8_t>(alpha);
            icon.argb[out++] = channel(16);
            icon.argb[out++] = channel(8);
            icon.argb[out++] = channel(0);
        }
    }
    return icon;
}

}  // namespace quom::linux_platform
