#pragma once

// The share page: the clip's title over a player whose waveform shows how far it has
// played and seeks where it is pressed, in the program's colours and type faces, and the
// Open Graph and Twitter tags (with the link picture) that chat apps unfurl. Its script,
// style sheet and fonts are files of their own (share_assets.hpp): the page has no
// inline script or style.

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

std::string share_page_html(const SharedClip& clip, const std::string& base_url);
// The page for a link that is gone: status 404 (never was or deleted) or 410 (expired).
std::string gone_page_html(int status);
// The content security policy of both pages: only the Service's own files run or style them.
std::string share_page_policy();
// "0:07", "1:05", "1:02:03"
std::string clock_text(int64_t duration_ms);

}  // namespace quom::service
