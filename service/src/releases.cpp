#include "releases.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace quom::service {
namespace {

bool is_number(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<uint64_t> parse_core_number(std::string_view text) {
    if (!is_number(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool valid_identifier(std::string_view part) {
    if (part.empty()) return false;
    for (char c : part)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

std::optional<std::filesystem::path> child_named(const std::filesystem::path& folder, std::string_view name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_directory(error) && entry.path().filename().string() == name) return entry.path();
    }
    return std::nullopt;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!valid_identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!valid_identifier(part)) return std::nullopt;
            if (is_number(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = parse_core_number(core[0]);
    auto minor = parse_core_number(core[1]);
    auto patch = parse_core_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    if (a.prerelease.empty() || b.prerelease.empty()) {
        return a.prerelease.empty() <=> b.prerelease.empty();
    }
    for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const auto& x = a.prerelease[i];
        const auto& y = b.prerelease[i];
        const bool x_number = is_number(x);
        const bool y_number = is_number(y);
        if (x_number && y_number) {
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto c = x <=> y; c != 0) return c;
        } else if (x_number != y_number) {
            // Numeric identifiers sort before alphanumeric ones.
            return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    return a.prerelease.size() <=> b.prerelease.size();
}

UpdateReply find_update(const std::filesystem::path& releases, std::string_view target, std::string_view arch,
                        std::string_view current, std::vector<std::string>* skipped) {
    auto running = parse_version(current);
    if (!running) return {UpdateAnswer::BadRequest, {}};
    auto target_folder = child_named(releases, target);
    if (!target_folder) return {};
    auto arch_folder = child_named(*target_folder, arch);
    if (!arch_folder) return {};

    UpdateReply best;
    std::optional<Version> best_version;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(*arch_folder, error)) {
        if (!entry.is_regular_file(error) || entry.path().extension() != ".json") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        auto manifest = parse_json_strict(text.str());
        std::optional<Version> version;
        if (manifest && manifest->is_object() && manifest->contains("version") && (*manifest)["version"].is_string()) {
            version = parse_version((*manifest)["version"].get<std::string>());
        }
        if (!version) {
            if (skipped) skipped->push_back(entry.path().filename().string());
            continue;
        }
        if (compare_versions(*version, *running) <= 0) continue;
        if (best_version && compare_versions(*version, *best_version) <= 0) continue;
        best_version = version;
        best = {UpdateAnswer::Offer, std::move(*manifest)};
    }
    return best;
}

}  // namespace quom::service
