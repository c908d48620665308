/*
 * Builds the HTML of the share page and of the page for dead links by joining strings, and
 * supplies the escaping, the clock format and the content policy they need. share_page_html
 * escapes the title and the addresses first and then reuses those copies, because the helpers that
 * write tags insert their text as it is. Both pages start with head(), and the waveform is written
 * into the share page as SVG from the clip's peaks.
 */
#include "share_page.hpp"

#include "share_assets.hpp"
#include "share_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quom::service {
namespace {

// The waveform's drawing box: one bar per peak across 120 units, mirrored about the
// centre line of a 40-unit height.
constexpr double kWaveWidth = 120;
constexpr double kWaveCentre = 20;

// The program's rule for small waveforms: quiet clips are magnified (at most 12.5 times)
// and heights follow the peaks to the power 0.8. Silent bars keep a sliver, so the whole
// length shows where to press.
void append_svg_bars(std::string& out, const std::vector<int>& peaks, const char* css_class) {
    // Counting at least one bar avoids a division by zero when there are no peaks; the group is
    // then left empty.
    const size_t count = std::max<size_t>(1, peaks.size());
    // The floor of 8 is what limits the magnification to 100 / 8 = 12.5 times.
    int loudest = 8;
    for (int peak : peaks) loudest = std::max(loudest, std::clamp(peak, 0, 100));
    const double pitch = kWaveWidth / static_cast<double>(count);
    char rect[192];
    out += std::string("<g class=\"") + css_class + "\">";
    for (size_t i = 0; i < peaks.size(); ++i) {
        const double level = std::clamp(peaks[i], 0, 100) / static_cast<double>(loudest);
        // A silent bar reaches 0.4 each way, so it runs from 19.6 to 20.4. The loudest bar of a
        // clip that peaks at 8 or more reaches 19 each way, from 1 to 39, which leaves a unit free
        // at both edges.
        const double half = std::max(0.4, std::pow(level, 0.8) * (kWaveCentre - 1));
        // Each bar takes 0.64 of its pitch, centred: with 120 peaks the pitch is 1, and the first
        // bar starts at 0.18 and is 0.64 wide.
        std::snprintf(rect, sizeof rect, "<rect x=\"%.3f\" y=\"%.3f\" width=\"%.3f\" height=\"%.3f\"/>",
                      static_cast<double>(i) * pitch + 0.18 * pitch, kWaveCentre - half, 0.64 * pitch, 2 * half);
        out += rect;
    }
    out += "</g>";
}

// The title must already be escaped. The head element is left open, so callers can add tags of
// their own and must close it themselves.
std::string head(const std::string& title) {
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<meta name=\"referrer\" content=\"no-referrer\">"
           "<meta name=\"theme-color\" content=\"#0d100e\">"
           "<title>" +
           title + "</title><link rel=\"icon\" type=\"image/svg+xml\" href=\"" + static_path("quom.svg") +
           "\"><link rel=\"stylesheet\" href=\"" + static_path("share.css") + "\">";
}

constexpr const char* kPlayIcon =
    "<svg class=\"icon play-icon\" viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path d=\"M7 4.5v15l12.5-7.5z\"/></svg>"
    "<svg class=\"icon pause-icon\" viewBox=\"0 0 24 24\" aria-hidden=\"true\"><rect x=\"6\" y=\"4.5\" width=\"4\" "
    "height=\"15\" rx=\"1\"/><rect x=\"14\" y=\"4.5\" width=\"4\" height=\"15\" rx=\"1\"/></svg>";

}  // namespace

// Works byte by byte: the bytes of longer UTF-8 characters never equal these five ASCII ones, so
// they pass unchanged. Escape a text once only, since a second pass would escape the ampersands
// that the first one wrote.
std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string clock_text(int64_t duration_ms) {
    // Rounding to the nearest second comes before the split into minutes, so 59,600 ms reads
    // "1:00" and not "0:60". Negative lengths count as 0.
    int64_t seconds = duration_ms < 0 ? 0 : (duration_ms + 500) / 1000;
    char text[32];
    // The hours part appears only from 3600 rounded seconds on: 3,599,500 ms already gives
    // "1:00:00".
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

// Kinds of content not listed here fall back to 'none', so a page that starts to load something
// new needs an entry for it. Inline script and style are refused as well.
std::string share_page_policy() {
    return "default-src 'none'; style-src 'self'; script-src 'self'; font-src 'self'; img-src 'self'; "
           "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'";
}

std::string share_page_html(const SharedClip& clip, const std::string& base_url) {
    const std::string title = html_escaped(clip.title.empty() ? "A QUOM clip" : clip.title);
    // Link previews are fetched from outside the page, so these addresses are absolute. base_url
    // must not end in a slash, or the path would start with two.
    const std::string page_url = html_escaped(base_url + "/s/" + clip.id);
    const std::string audio_url = html_escaped(base_url + "/s/" + clip.id + ".mp3");
    const std::string image_url = html_escaped(base_url + "/s/" + clip.id + ".png");
    const bool secure = base_url.starts_with("https://");
    const std::string length = clock_text(clip.duration_ms);
    const std::string description = "A voice-chat clip shared with QUOM · " + length;
    std::string out = head(title + " · QUOM");
    out += "<script src=\"" + static_path("share.js") + "\" defer></script>";
    // Writes the value unescaped, so pass only text that is already escaped or needs no escaping.
    auto meta = [&](const char* attribute, const char* key, const std::string& value) {
        out += std::string("<meta ") + attribute + "=\"" + key + "\" content=\"" + value + "\">";
    };
    meta("name", "description", description);
    meta("property", "og:site_name", "QUOM");
    meta("property", "og:type", "music.song");
    meta("property", "og:title", title);
    meta("property", "og:description", description);
    meta("property", "og:url", page_url);
    meta("property", "og:image", image_url);
    if (secure) meta("property", "og:image:secure_url", image_url);
    meta("property", "og:image:type", "image/png");
    meta("property", "og:image:width", std::to_string(kShareImageWidth));
    meta("property", "og:image:height", std::to_string(kShareImageHeight));
    meta("property", "og:image:alt", "Waveform of " + title);
    meta("property", "og:audio", audio_url);
    if (secure) meta("property", "og:audio:secure_url", audio_url);
    meta("property", "og:audio:type", "audio/mpeg");
    meta("property", "music:duration", std::to_string((clip.duration_ms + 500) / 1000));
    meta("name", "twitter:card", "summary_large_image");
    meta("name", "twitter:title", title);
    meta("name", "twitter:description", description);
    meta("name", "twitter:image", image_url);
    meta("name", "twitter:image:alt", "Waveform of " + title);
    // The id goes into attributes as it is, which relies on ids made of digits and small letters
    // only.
    out += "</head><body><main class=\"card\" data-clip=\"" + clip.id + "\" data-duration-ms=\"" +
           std::to_string(std::max<int64_t>(0, clip.duration_ms)) + "\">";
    out += "<p class=\"brand\"><span class=\"mark\">QUOM</span> · shared clip</p>";
    out += "<h1 id=\"title\">" + title + "</h1>";
    out += "<div class=\"player\"><button id=\"play\" class=\"play\" type=\"button\" aria-label=\"Play\">";
    out += kPlayIcon;
    // The slider's range is in whole seconds from 0 to the clip's length, with a spoken form such
    // as "0:00 of 1:05" for screen readers.
    out +=
        "</button><div id=\"wave\" class=\"wave\" role=\"slider\" tabindex=\"0\" aria-label=\"Seek\" "
        "aria-valuemin=\"0\" aria-valuemax=\"" +
        std::to_string((clip.duration_ms + 500) / 1000) + "\" aria-valuenow=\"0\" aria-valuetext=\"0:00 of " + length +
        "\">";
    // The drawing stretches to whatever box it is given, as its aspect ratio is not kept. The
    // progress rectangle starts 0 wide, so nothing counts as played at first.
    out +=
        "<svg viewBox=\"0 0 120 40\" preserveAspectRatio=\"none\" aria-hidden=\"true\"><defs>"
        "<linearGradient id=\"gold\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"#fff0c9\"/>"
        "<stop offset=\"0.5\" stop-color=\"#d9ba7c\"/><stop offset=\"1\" stop-color=\"#c39b53\"/></linearGradient>"
        "<clipPath id=\"done\"><rect id=\"progress\" x=\"0\" y=\"0\" width=\"0\" height=\"40\"/></clipPath></defs>";
    out += "<rect class=\"centre\" x=\"0\" y=\"19.9\" width=\"120\" height=\"0.2\"/>";
    append_svg_bars(out, clip.peaks, "bars");
    // A second copy of the same bars lies exactly over the first and shows only inside the
    // progress rectangle: at a width of 60 of the 120 units, the left half appears as played.
    out += "<g clip-path=\"url(#done)\">";
    append_svg_bars(out, clip.peaks, "played");
    out += "</g><rect id=\"head\" class=\"head\" x=\"0\" y=\"0\" width=\"0.35\" height=\"40\"/></svg></div>";
    out += "<p class=\"time\"><span id=\"now\">0:00</span><span class=\"of\"> / </span><span id=\"length\">" + length +
           "</span></p></div>";
    out += "<p class=\"meta\"><span id=\"plays\">" + std::to_string(clip.plays) + "</span> plays</p>";
    // This path has no host, unlike the og:audio address, so the sound comes from wherever the
    // page was loaded and satisfies media-src 'self'.
    out += "<audio id=\"player\" preload=\"metadata\" src=\"/s/" + clip.id + ".mp3\"></audio>";
    out += "</main></body></html>\n";
    return out;
}

std::string gone_page_html(int status) {
    // Any status other than 410 gets the text for a clip that is not there.
    const std::string text = status == 410 ? "This link has expired." : "There is no clip here.";
    return head("QUOM") +
           "</head><body><main class=\"card\"><p class=\"brand\"><span class=\"mark\">QUOM</span></p><h1>" + text +
           "</h1><p class=\"meta\">Links to shared clips stop working when their owner deletes them or "
           "their time runs out.</p></main></body></html>\n";
}

}  // namespace quom::service
