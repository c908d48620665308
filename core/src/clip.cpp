/*
 * Stores each clip's record as JSON in a folder of its own and reads, lists, changes and deletes
 * those records. A reader gets a record only if its text parses and its known keys have the right
 * types; the folder it was found in then becomes its `dir`. Changes read the record, alter it in
 * memory and write it back whole. Operations that take an id go through `clip_folder`, which
 * checks it before a path is built. The startup-style cleanup relies on the record being written
 * last: a folder without one is a write that never finished.
 */
#include "quom/clip.hpp"

#include "quom/files.hpp"
#include "quom/json_reader.hpp"
#include "quom/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace quom {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxTitleChars = 80;

Json peaks_json(const std::vector<uint8_t>& peaks) {
    Json array = Json::array();
    for (uint8_t peak : peaks) array.push_back(peak);
    return array;
}

// A JSON number as the 32-bit float it is stored in. A value beyond the float range
// has no such float: it would turn infinite, be written back as null and make the clip
// unreadable after its next rename, so the file counts as no clip straight away.
std::optional<float> json_f32(const Json& value) {
    // Taken as a double first, so the range is checked before narrowing: 1e39 lies beyond the
    // largest float, about 3.4e38, and is refused here.
    double wide = value.get<double>();
    if (!std::isfinite(wide) || std::fabs(wide) > std::numeric_limits<float>::max()) return std::nullopt;
    return static_cast<float>(wide);
}

std::optional<std::vector<uint8_t>> read_peaks(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<uint8_t> peaks;
    peaks.reserve(value.size());
    for (const Json& element : value) {
        auto peak = json_u64(element);
        // One bad element, such as 256, rejects the whole array, and with it the record.
        if (!peak || *peak > 255) return std::nullopt;
        peaks.push_back(static_cast<uint8_t>(*peak));
    }
    return peaks;
}

// Applies one stored key to the record; false when its value has the wrong type.
bool read_clip_field(const std::string& key, const Json& value, Clip& clip) {
    if (key == "id" || key == "title" || key == "app") {
        if (!value.is_string()) return false;
        std::string& target = key == "id" ? clip.id : key == "title" ? clip.title : clip.app;
        target = value.get<std::string>();
        return true;
    }
    if (key == "created_at") {
        auto created_at = json_u64(value);
        if (!created_at) return false;
        clip.created_at = *created_at;
        return true;
    }
    if (key == "seconds") {
        if (!value.is_number()) return false;
        auto seconds = json_f32(value);
        if (!seconds) return false;
        clip.seconds = *seconds;
        return true;
    }
    if (key == "peaks_voice" || key == "peaks_mic") {
        auto peaks = read_peaks(value);
        if (!peaks) return false;
        (key == "peaks_voice" ? clip.peaks_voice : clip.peaks_mic) = std::move(*peaks);
        return true;
    }
    if (key == "starred") {
        if (!value.is_boolean()) return false;
        clip.starred = value.get<bool>();
        return true;
    }
    if (key == "url") {
        // Null is how `clip_to_json` writes a clip without a link, so it is a valid value here and
        // not a wrong type.
        if (value.is_null()) {
            clip.url.reset();
            return true;
        }
        if (!value.is_string()) return false;
        clip.url = value.get<std::string>();
        return true;
    }
    // `dir` only tells where the file once was; unknown keys come from other versions.
    return true;
}

}  // namespace

Json clip_to_json(const Clip& clip) {
    Json object = Json::object();
    object["id"] = clip.id;
    object["title"] = clip.title;
    object["created_at"] = clip.created_at;
    object["seconds"] = f32_json(clip.seconds);
    object["app"] = clip.app;
    object["peaks_voice"] = peaks_json(clip.peaks_voice);
    object["peaks_mic"] = peaks_json(clip.peaks_mic);
    object["starred"] = clip.starred;
    object["url"] = clip.url ? Json(*clip.url) : Json(nullptr);
    object["dir"] = clip.dir;
    return object;
}

std::string clip_file_text(const Clip& clip) { return to_pretty_text(clip_to_json(clip)); }

// Keys missing from the text keep the defaults of `Clip`, while a single known key of the wrong
// type discards the whole record.
std::optional<Clip> parse_clip_text(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Clip clip;
    for (const auto& [key, value] : parsed->items()) {
        if (!read_clip_field(key, value, clip)) return std::nullopt;
    }
    return clip;
}

bool is_valid_clip_id(std::string_view id) {
    if (id.empty() || id.front() != 'c') return false;
    // Only digits may follow the "c", so no separator or dot gets through: "c12/x" and ".." are
    // refused, and the path `clip_folder` builds stays a direct child of the clips folder.
    return std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the form of the id only; whether the folder exists is left to the caller.
Result<fs::path> clip_folder(const fs::path& clips_folder, std::string_view id) {
    if (!is_valid_clip_id(id)) return Error{"bad clip id"};
    return clips_folder / fs::path(id);
}

std::optional<Clip> read_clip(const fs::path& folder) {
    auto text = read_whole_file(folder / kClipFileName);
    if (!text) return std::nullopt;
    auto clip = parse_clip_text(*text);
    if (!clip) return std::nullopt;
    // The stored `dir` is ignored on reading, so a clips folder that has been moved still gives
    // paths that match where it is now.
    clip->dir = path_text(folder);
    return clip;
}

Result<void> write_clip(const fs::path& folder, const Clip& clip, Durability durability) {
    return write_file_atomic(folder / kClipFileName, clip_file_text(clip), durability);
}

namespace {

// What a clip write puts in its folder before clip.json: the two tracks and the
// temporary files of the tracks and the record.
bool is_unfinished_clip_file(std::string_view name) {
    return name == "voice.wav" || name == "mic.wav" || is_temporary_name_of(name, "voice.wav") ||
           is_temporary_name_of(name, "mic.wav") || is_temporary_name_of(name, kClipFileName);
}

// A clip folder a crash or a failed write left: no record, and only files a clip write makes.
bool is_unfinished_clip_folder(const fs::path& folder) {
    std::error_code error;
    // `symlink_status` looks at the entry itself, so even a link with a missing target counts as a
    // record and keeps the folder.
    if (fs::exists(fs::symlink_status(folder / kClipFileName, error))) return false;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) return false;
        std::error_code ignored;
        // A subfolder or a link was not made by a clip write, so its presence keeps the folder.
        if (it->is_symlink(ignored) || !it->is_regular_file(ignored)) return false;
        if (!is_unfinished_clip_file(it->path().filename().string())) return false;
    }
    // An iterator that cannot open or advance becomes the end iterator, so leaving the loop does
    // not prove that all entries were seen; on an error the folder is kept. An empty folder does
    // count as unfinished, since a clip write creates the folder before its files.
    return !error;
}

}  // namespace

// Run this only while no clip is being written: a folder still being filled has no record yet and
// looks just like a leftover. Returns the paths that were removed.
std::vector<fs::path> remove_crash_leftovers(const fs::path& clips_folder) {
    std::vector<fs::path> removed;
    std::error_code error;
    for (fs::directory_iterator it(clips_folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path folder = it->path();
        std::error_code ignored;
        // `is_directory` follows links, so links are ruled out separately and only real folders
        // are searched.
        if (!is_valid_clip_id(folder.filename().string()) || it->is_symlink(ignored) || !it->is_directory(ignored)) {
            continue;
        }
        if (is_unfinished_clip_folder(folder)) {
            std::error_code removal;
            fs::remove_all(folder, removal);
            // A folder that could not be removed completely is not reported.
            if (!removal) removed.push_back(folder);
            continue;
        }
        const fs::path exports = folder / "exports";
        // A finished clip loses only the temporary files of its exports, and a linked `exports` is
        // not entered.
        if (fs::is_directory(fs::symlink_status(exports, ignored))) {
            for (fs::path& file : remove_temporary_files(exports)) removed.push_back(std::move(file));
        }
    }
    return removed;
}

std::vector<Clip> list_clips(const fs::path& clips_folder) {
    std::vector<Clip> clips;
    std::error_code error;
    fs::directory_iterator entry(clips_folder, error);
    if (error) return clips;
    for (; entry != fs::directory_iterator(); entry.increment(error)) {
        // A listing that fails midway returns the clips found so far.
        if (error) break;
        if (auto clip = read_clip(entry->path())) clips.push_back(std::move(*clip));
    }
    // Stable, so clips taken in the same millisecond keep the order the folder gave.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip& a, const Clip& b) { return a.created_at > b.created_at; });
    return clips;
}

Result<ClipPatch> clip_patch_from_json(const Json& value) {
    if (!value.is_object()) return Error{"invalid type: expected a patch object"};
    ClipPatch patch;
    for (const auto& [key, field] : value.items()) {
        // Null means the same as an absent key: leave the field unchanged. It therefore does not
        // clear a link; `forget_share_link` does that. Unknown keys are ignored too.
        if (field.is_null()) continue;
        if (key == "title" || key == "url") {
            auto text = read_text(field);
            if (!text) return Error{invalid_type_text(key, text.error())};
            (key == "title" ? patch.title : patch.url) = std::move(text).value();
        } else if (key == "starred") {
            auto starred = read_boolean(field);
            if (!starred) return Error{invalid_type_text(key, starred.error())};
            patch.starred = *starred;
        }
    }
    return patch;
}

std::string clean_clip_title(std::string_view title) { return collapse_white_space(title, kMaxTitleChars); }

// Fields the patch leaves unset keep their stored values, and the returned clip is the record as
// written, with its title already cleaned.
Result<Clip> update_clip(const fs::path& clips_folder, std::string_view id, const ClipPatch& patch) {
    auto folder = clip_folder(clips_folder, id);
    if (!folder) return folder.pass_error();
    auto clip = read_clip(*folder);
    if (!clip) return Error{"clip not found"};
    if (patch.title) clip->title = clean_clip_title(*patch.title);
    if (patch.starred) clip->starred = *patch.starred;
    if (patch.url) clip->url = *patch.url;
    // Written through a temporary file, so a failed write leaves the old record whole.
    if (auto written = write_clip(*folder, *clip); !written) return written.pass_error();
    return std::move(*clip);
}

// Clears the link from the clips that carry this exact `url` and returns them, newest first.
Result<std::vector<Clip>> forget_share_link(const fs::path& clips_folder, std::string_view url) {
    std::vector<Clip> changed;
    if (url.empty()) return changed;
    std::optional<Error> failure;
    std::error_code error;
    fs::directory_iterator entry(clips_folder, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::optional<Clip> clip = read_clip(entry->path());
        // A clip without a link compares unequal to any text, so it is skipped here as well.
        if (!clip || clip->url != url) continue;
        clip->url.reset();
        // Through a temporary file: a failed write leaves the old record whole.
        if (auto written = write_clip(entry->path(), *clip); !written) {
            // The first failure is kept and the loop goes on, so one unwritable record does not
            // stop the others from losing the link.
            if (!failure) failure = Error{written.error()};
            continue;
        }
        changed.push_back(std::move(*clip));
    }
    // An error here does not mean nothing changed: records rewritten before or after the failed
    // one stay rewritten, though the caller gets only the error.
    if (failure) return *failure;
    std::stable_sort(changed.begin(), changed.end(),
                     [](const Clip& a, const Clip& b) { return a.created_at > b.created_at; });
    return changed;
}

Result<void> delete_clip(const fs::path& clips_folder, std::string_view id) {
    auto folder = clip_folder(clips_folder, id);
    if (!folder) return folder.pass_error();
    std::error_code error;
    // remove_all counts a missing folder as nothing to do; the user asked for a clip that is not there.
    if (!fs::exists(fs::symlink_status(*folder, error))) {
        // The lookup may report a missing path without setting an error code, so one is supplied
        // to give the message a text.
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        return Error{system_error_text(error)};
    }
    fs::remove_all(*folder, error);
    if (error) return Error{system_error_text(error)};
    return {};
}

}  // namespace quom
