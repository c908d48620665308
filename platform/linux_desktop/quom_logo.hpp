#pragma once

// QUOM's logo as tray icon images: a square outline around five vertical bars, filled with
// a diagonal gold gradient.

#include <cstdint>
#include <span>
#include <vector>

namespace quom::linux_platform {

// One square image as StatusNotifierItem hosts read it: ARGB32 pixels in network byte
// order, not premultiplied, rows top to bottom.
struct IconPixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
};

// The sizes hosts ask for most, in pixels.
std::span<const int> tray_icon_sizes();

IconPixmap render_quom_logo(int size);

}  // namespace quom::linux_platform
