#include "share_page.hpp"

#include <cstdio>

namespace quom::service {
namespace {

constexpr std::string_view kStyle = R"(
:root{color-scheme:dark}
*{box-sizing:border-box}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
background:#0d0d10;color:#f2efe8;font:16px/1.4 system-ui,sans-serif}
main{width:min(560px,100% - 32px);padding:28px;border:1px solid #2a2a31;border-radius:14px;background:#16161b}
.brand{margin:0 0 8px;font-size:12px;letter-spacing:.2em;text-transform:uppercase;color:#d9b45a}
h1{margin:0 0 4px;font-size:26px;line-height:1.15;overflow-wrap:anywhere}
.meta{margin:0 0 18px;color:#9b98a3;font:13px ui-monospace,monospace}
svg{display:block;width:100%;height:72px;margin-bottom:16px}
.bar{fill:#3a3944}.played{fill:#d9b45a}
audio{width:100%}
)";

void append_svg_bars(std::string& out, const std::vector<int>& peaks, const char* css_class) {
    const size_t count = peaks.empty() ? 1 : peaks.size();
    char rect[160];
    for (size_t i = 0; i < peaks.size(); ++i) {
        int peak = peaks[i] < 2 ? 2 : (peaks[i] > 100 ? 100 : peaks[i]);
        double height = peak * 0.4;
        std::snprintf(rect, sizeof rect, "<rect class=\"%s\" x=\"%.3f\" y=\"%.2f\" width=\"%.3f\" height=\"%.2f\"/>",
                      css_class, i * 120.0 / count + 0.15, 20 - height / 2, 120.0 / count - 0.3, height);
        out += rect;
    }
}

std::string head(const std::string& title, const std::string& nonce) {
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<meta name=\"referrer\" content=\"no-referrer\">"
           "<title>" +
           title + "</title><style nonce=\"" + nonce + "\">" + std::string(kStyle) + "</style>";
}

}  // namespace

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
    int64_t seconds = duration_ms < 0 ? 0 : (duration_ms + 500) / 1000;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

std::string share_page_policy(const std::string& nonce) {
    return "default-src 'none'; style-src 'nonce-" + nonce + "'; script-src 'nonce-" + nonce +
           "'; media-src 'self'; connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'";
}

std::string share_page_html(const SharedClip& clip, const std::string& base_url, const std::string& nonce) {
    const std::string title = html_escaped(clip.title.empty() ? "A QUOM clip" : clip.title);
    const std::string page_url = html_escaped(base_url + "/s/" + clip.id);
    const std::string audio_url = html_escaped(base_url + "/s/" + clip.id + ".mp3");
    const std::string length = clock_text(clip.duration_ms);
    std::string out = head(title + " · QUOM", nonce);
    auto meta = [&](const char* attribute, const char* key, const std::string& value) {
        out += std::string("<meta ") + attribute + "=\"" + key + "\" content=\"" + value + "\">";
    };
    meta("property", "og:site_name", "QUOM");
    meta("property", "og:type", "music.song");
    meta("property", "og:title", title);
    meta("property", "og:description", "A voice-chat clip shared with QUOM · " + length);
    meta("property", "og:url", page_url);
    meta("property", "og:audio", audio_url);
    if (base_url.starts_with("https://")) meta("property", "og:audio:secure_url", audio_url);
    meta("property", "og:audio:type", "audio/mpeg");
    meta("property", "music:duration", std::to_string((clip.duration_ms + 500) / 1000));
    meta("name", "twitter:card", "player");
    meta("name", "twitter:title", title);
    meta("name", "twitter:player", page_url);
    meta("name", "twitter:player:width", "480");
    meta("name", "twitter:player:height", "240");
    meta("name", "twitter:player:stream", audio_url);
    meta("name", "twitter:player:stream:content_type", "audio/mpeg");
    out += "</head><body><main><p class=\"brand\">QUOM · shared clip</p>";
    out += "<h1 id=\"title\">" + title + "</h1>";
    out += "<p class=\"meta\"><span id=\"length\">" + length + "</span> · <span id=\"plays\">" +
           std::to_string(clip.plays) + "</span> plays</p>";
    out +=
        "<svg viewBox=\"0 0 120 40\" preserveAspectRatio=\"none\" aria-hidden=\"true\">"
        "<defs><clipPath id=\"done\"><rect id=\"progress\" x=\"0\" y=\"0\" width=\"0\" "
        "height=\"40\"/></clipPath></defs><g>";
    append_svg_bars(out, clip.peaks, "bar");
    out += "</g><g clip-path=\"url(#done)\">";
    append_svg_bars(out, clip.peaks, "played");
    out += "</g></svg>";
    out += "<audio id=\"player\" controls preload=\"metadata\" src=\"/s/" + clip.id + ".mp3\"></audio>";
    out += "</main><script nonce=\"" + nonce +
           "\">\n(function () {\n"
           "  var player = document.getElementById('player');\n"
           "  var progress = document.getElementById('progress');\n"
           "  var counted = false;\n"
           "  // One play per page: pausing and playing on counts nothing more.\n"
           "  player.addEventListener('play', function () {\n"
           "    if (counted) return;\n"
           "    counted = true;\n"
           "    fetch('/s/" +
           clip.id +
           "/play', {method: 'POST'}).catch(function () {});\n"
           "  });\n"
           "  player.addEventListener('timeupdate', function () {\n"
           "    if (!player.duration) return;\n"
           "    progress.setAttribute('width', String(120 * player.currentTime / player.duration));\n"
           "  });\n"
           "  player.addEventListener('ended', function () { progress.setAttribute('width', '120'); });\n"
           "})();\n</script></body></html>\n";
    return out;
}

std::string gone_page_html(int status, const std::string& nonce) {
    const std::string text = status == 410 ? "This link has expired." : "There is no clip here.";
    return head("QUOM", nonce) + "</head><body><main><p class=\"brand\">QUOM</p><h1>" + text +
           "</h1><p class=\"meta\">Links to shared clips stop working when their owner deletes them or "
           "their time runs out.</p></main></body></html>\n";
}

}  // namespace quom::service
