#pragma once

// The picture a share link unfurls with in chat apps: the clip's title and length over
// its waveform, drawn from its peaks in the share page's colours, as a PNG.

#include "quom/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quom::service {

// The size Open Graph readers show large without cropping.
inline constexpr int kShareImageWidth = 1200;
inline constexpr int kShareImageHeight = 630;

// Where the waveform lies: one bar per peak from left to right, drawn up from the centre
// line and mirrored below it, at most `half` pixels each way.
struct ShareImageWave {
    double left = 72;
    double right = 1128;
    double centre = 440;
    double half = 140;
};
inline constexpr ShareImageWave kShareImageWave{};

// PNG bytes of the picture. Peaks run from 0 to 100; the title's characters that the
// program's type face lacks are left out.
Result<std::string> draw_share_image(std::string_view title, int64_t duration_ms, const std::vector<int>& peaks);

}  // namespace quom::service
