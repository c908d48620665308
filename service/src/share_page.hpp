#pragma once

// The share page: a small self-contained HTML page with the clip's title, length,
// waveform and a player, and the Open Graph and Twitter tags chat apps unfurl.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quom::service {

struct SharedClip {
    std::string id;
    std::string title;
    int64_t duration_ms = 0;
    std::vector<int> peaks;  // 0 to 100
    int64_t plays = 0;
};

// Text safe inside HTML element content and quoted attribute values.
std::string html_escaped(std::string_view text);

// `nonce` marks the page's own style and script for its content security policy.
std::string share_page_html(const SharedClip& clip, const std::string& base_url, const std::string& nonce);
// The page for a link that is gone: status 404 (never was or deleted) or 410 (expired).
std::string gone_page_html(int status, const std::string& nonce);
// The content security policy that goes with a page made with `nonce`.
std::string share_page_policy(const std::string& nonce);
// "0:07", "1:05", "1:02:03"
std::string clock_text(int64_t duration_ms);

}  // namespace quom::service
