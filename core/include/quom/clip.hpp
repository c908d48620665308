#pragma once

#include "quom/files.hpp"
#include "quom/json.hpp"
#include "quom/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quom {

// One saved clip as stored in its folder's clip.json.
struct Clip {
    std::string id;           // "c" + digits, the folder's name when created
    std::string title;        // empty when unnamed
    uint64_t created_at = 0;  // ms since 1970-01-01 UTC
    float seconds = 0.0F;
    std::string app;  // label of the voice source
    std::vector<uint8_t> peaks_voice;
    std::vector<uint8_t> peaks_mic;
    bool starred = false;
    std::optional<std::string> url;  // share link once uploaded
    std::string dir;                 // the folder it was read from; never read from the file

    bool operator==(const Clip&) const = default;
};

inline constexpr std::string_view kClipFileName = "clip.json";

// Keys in record order; `url` null when absent; `seconds` in its shortest form.
Json clip_to_json(const Clip& clip);

// The clip.json file form (pretty, no trailing newline).
std::string clip_file_text(const Clip& clip);

// Tolerant read of clip.json text: missing keys take defaults, unknown keys are ignored,
// `dir` is ignored. A wrong type, a peak above 255, a repeated key or trailing text gives nullopt.
std::optional<Clip> parse_clip_text(std::string_view text);

// "c" followed by zero or more ASCII digits.
bool is_valid_clip_id(std::string_view id);

// The clip folder of an id inside the clips folder, or "bad clip id".
Result<std::filesystem::path> clip_folder(const std::filesystem::path& clips_folder, std::string_view id);

// Reads `folder`/clip.json and sets `dir` to the folder; nullopt when it is no clip.
std::optional<Clip> read_clip(const std::filesystem::path& folder);

// Writes `folder`/clip.json whole or not at all (`write_file_atomic`).
Result<void> write_clip(const std::filesystem::path& folder, const Clip& clip,
                        Durability durability = Durability::Synced);

// Removes what a crash left in the clips folder: clip folders without clip.json that hold
// nothing but track files and temporary files of ours (a clip cut short), and our
// temporary files in the clips' `exports` folders. A folder holding anything else is
// the user's and stays. Returns the removed paths.
std::vector<std::filesystem::path> remove_crash_leftovers(const std::filesystem::path& clips_folder);

// Every readable clip in the clips folder, newest first (stable for equal times).
std::vector<Clip> list_clips(const std::filesystem::path& clips_folder);

// The changes `update_clip` applies; absent means no change.
struct ClipPatch {
    std::optional<std::string> title;
    std::optional<bool> starred;
    std::optional<std::string> url;
};

// Reads a patch object; a value of the wrong type fails with a text naming the key.
Result<ClipPatch> clip_patch_from_json(const Json& value);

// A title as stored: white-space runs collapsed to one space, first 80 characters.
std::string clean_clip_title(std::string_view title);

// "bad clip id", "clip not found", or the system's error text when the write fails.
Result<Clip> update_clip(const std::filesystem::path& clips_folder, std::string_view id, const ClipPatch& patch);

// A share link that has stopped working (its upload was deleted, or the Service no longer
// knows it): every clip holding exactly `url` loses its link, each clip.json rewritten
// whole or not at all. Returns the clips changed, newest first; the system's error text
// when a record could not be written (the others are still changed). An empty `url`
// changes nothing.
Result<std::vector<Clip>> forget_share_link(const std::filesystem::path& clips_folder, std::string_view url);

// Removes the clip folder with everything in it: "bad clip id", or the system's error text.
Result<void> delete_clip(const std::filesystem::path& clips_folder, std::string_view id);

}  // namespace quom
