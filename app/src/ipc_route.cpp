/*
 * Stateless text helpers that bring the parts of an ipc request into one comparable form: a path
 * without its slash, header names and media types in lower case.
 */
#include "ipc_route.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace quom::shell {

// The match is exact, case included: "window.hide" is found, "/window.hide" is not.
std::optional<WindowService> window_service_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, WindowService>, 4> kServices = {{
        {"window.minimize", WindowService::Minimize},
        {"window.toggle_maximize", WindowService::ToggleMaximize},
        {"window.hide", WindowService::Hide},
        {"window.start_drag", WindowService::StartDrag},
    }};
    for (const auto& [known, service] : kServices) {
        if (known == name) return service;
    }
    return std::nullopt;
}

std::string route_name(std::string_view url_path) {
    // Only one slash goes: "//a" gives "/a".
    if (url_path.starts_with('/')) url_path.remove_prefix(1);
    return std::string(url_path);
}

std::string lower_case(std::string_view text) {
    std::string out(text);
    // `std::tolower` is undefined for negative values, which a plain char may hold for non-ASCII
    // bytes.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_raw_content_type(std::string_view content_type) {
    const size_t end = content_type.find(';');
    // Without a ';', `end` is npos and the whole text is taken.
    std::string_view media = content_type.substr(0, end);
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    while (!media.empty() && media.front() == ' ') media.remove_prefix(1);
    return lower_case(media) == "application/octet-stream";
}

void add_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value) {
    // An existing value stays untouched here, so "A: x" then "a: y" ends as "x, y".
    auto [slot, inserted] = headers.try_emplace(lower_case(name), value);
    if (!inserted) {
        slot->second += ", ";
        slot->second += value;
    }
}

}  // namespace quom::shell
