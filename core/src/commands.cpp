/*
 * Turns a named request into a call on the app. A static table ties each command name to a run
 * mode, a body kind and a handler; run_command finds the entry, strictly parses the body of a JSON
 * command, wraps the object in CommandArguments and calls the handler. Handlers read and check
 * their arguments before they touch the app, so a malformed request changes nothing. They answer
 * with Json, or with an Error whose text goes back to the caller. Handlers that change stored
 * clips also emit "changed" to all windows, after the change has succeeded.
 */
#include "quom/commands.hpp"

#include "quom/actions.hpp"
#include "quom/clip.hpp"
#include "quom/clip_capture.hpp"
#include "quom/discovery.hpp"
#include "quom/exports.hpp"
#include "quom/hotkeys.hpp"
#include "quom/json_reader.hpp"
#include "quom/mp3.hpp"
#include "quom/update_manager.hpp"

#include <array>

namespace quom {

// Reads one command's arguments; every failure names the key and the command.
class CommandArguments {
public:
    // The command name is kept as a view, so its text must outlive this object; the names in the
    // command table are literals and do. The object is moved in and owned here.
    CommandArguments(std::string_view command, Json object) : command_(command), object_(std::move(object)) {}

    // With key "on", command "capture" and reason "missing required key" the text is: invalid args
    // `on` for command `capture`: missing required key.
    Error invalid(std::string_view key, std::string_view reason) const {
        return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                     "`: " + std::string(reason)};
    }

    // Null means the key is absent; a key holding JSON null gives a pointer to that null value, so
    // callers can tell the two apart. The pointer leads into object_ and is good only while this
    // object lives.
    const Json* find(std::string_view key) const {
        auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }

    // The required readers hand a JSON null to the converter like any other value; only the
    // optional readers treat null as absent.
    Result<bool> boolean(std::string_view key) const { return required(key, read_boolean); }

    Result<std::string> text(std::string_view key) const { return required(key, read_text); }

    Result<uint32_t> whole_number(std::string_view key) const { return required(key, read_u32); }

    // Absent or null is nullopt.
    Result<std::optional<std::string>> optional_text(std::string_view key) const {
        const Json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<std::string>();
        auto text = read_text(*value);
        // The converter's message names only the type it wants, so " or null" is added to say that
        // null would have been accepted too.
        if (!text) return invalid(key, text.error() + " or null");
        return std::optional<std::string>(std::move(text).value());
    }

    // Absent or null is 0.
    Result<uint32_t> optional_seconds(std::string_view key) const {
        // An omitted value and an explicit 0 come out the same, so the caller cannot tell them
        // apart.
        const Json* value = find(key);
        if (value == nullptr || value->is_null()) return 0U;
        auto seconds = read_u32(*value);
        if (!seconds) return invalid(key, seconds.error() + " or null");
        return *seconds;
    }

    // Hands back a copy of the nested object, which stays usable apart from these arguments.
    Result<Json> object(std::string_view key) const {
        const Json* value = find(key);
        if (value == nullptr) return invalid(key, "missing required key");
        if (!value->is_object()) return invalid(key, "expected an object");
        return *value;
    }

private:
    // T is deduced from the converter, so passing read_boolean makes this a Result<bool>. The
    // converter knows nothing of keys or commands; a failure is rewrapped here so that the message
    // names both.
    template <class T>
    Result<T> required(std::string_view key, Result<T> (*convert)(const Json&)) const {
        const Json* value = find(key);
        if (value == nullptr) return invalid(key, "missing required key");
        auto converted = convert(*value);
        if (!converted) return invalid(key, converted.error());
        return converted;
    }

    std::string_view command_;
    Json object_;
};

namespace {

using Arguments = CommandArguments;

Result<Json> run_get_state(App& app, const Arguments&, const CommandRequest&) { return state_snapshot(app); }

Result<Json> run_save_settings(App& app, const Arguments& args, const CommandRequest&) {
    auto object = args.object("settings");
    if (!object) return object.pass_error();
    auto settings = settings_from_json(*object);
    // An error inside the settings is reported under the one key `settings`, with the parser's own
    // reason after it.
    if (!settings) return args.invalid("settings", settings.error());
    return save_settings(app, std::move(settings).value());
}

Result<Json> run_capture(App& app, const Arguments& args, const CommandRequest&) {
    auto on = args.boolean("on");
    if (!on) return on.pass_error();
    set_capture(app, *on ? Capture::On : Capture::Off);
    return Json(nullptr);
}

Result<Json> run_pause_hotkeys(App& app, const Arguments& args, const CommandRequest&) {
    auto paused = args.boolean("paused");
    if (!paused) return paused.pass_error();
    pause_hotkeys(app, *paused);
    return Json(nullptr);
}

// The main window says how many level readings a second its pictures need.
Result<Json> run_watch_levels(App& app, const Arguments& args, const CommandRequest&) {
    auto per_second = args.whole_number("per_second");
    if (!per_second) return per_second.pass_error();
    // Any other rate is refused before level_demand is touched: 20 gives an error and the earlier
    // demand stays in force. 0 asks for no readings.
    if (*per_second != 0 && *per_second != 10 && *per_second != 15 && *per_second != 30) {
        return args.invalid("per_second", "expected 0, 10, 15 or 30");
    }
    app.level_demand.set_page(*per_second);
    return Json(nullptr);
}

Result<Json> run_clip_now(App& app, const Arguments& args, const CommandRequest&) {
    // Leaving out "seconds" passes 0 on to clip.
    auto seconds = args.optional_seconds("seconds");
    if (!seconds) return seconds.pass_error();
    auto saved = clip(app, *seconds);
    if (!saved) return saved.pass_error();
    return clip_to_json(*saved);
}

Result<Json> run_list_clips(App& app, const Arguments&, const CommandRequest&) {
    // Starting from an array rather than a default value makes an empty list come out as [] and
    // not null.
    Json out = Json::array();
    for (const Clip& clip : list_clips(app.clips_folder())) out.push_back(clip_to_json(clip));
    return out;
}

Result<Json> run_update_clip(App& app, const Arguments& args, const CommandRequest&) {
    auto id = args.text("id");
    if (!id) return id.pass_error();
    // The id and the patch are both checked before update_clip runs, so a bad patch cannot leave a
    // clip half changed.
    auto patch_object = args.object("patch");
    if (!patch_object) return patch_object.pass_error();
    auto patch = clip_patch_from_json(*patch_object);
    if (!patch) return args.invalid("patch", patch.error());
    auto updated = update_clip(app.clips_folder(), *id, *patch);
    if (!updated) return updated.pass_error();
    // Sent only after the update succeeded, and to all windows, so views other than the calling
    // one can follow the change.
    app.platform.shell.emit("changed", nullptr, EventTarget::AllWindows);
    return clip_to_json(*updated);
}

// A share link whose upload is gone: the clips that hold it stop showing as shared.
Result<Json> run_forget_link(App& app, const Arguments& args, const CommandRequest&) {
    auto url = args.text("url");
    if (!url) return url.pass_error();
    auto changed = forget_share_link(app.clips_folder(), *url);
    if (!changed) return changed.pass_error();
    Json out = Json::array();
    for (const Clip& clip : *changed) out.push_back(clip_to_json(clip));
    // No clip holding the link is still a success: the answer is [] and no event goes out, since
    // nothing changed.
    if (!changed->empty()) app.platform.shell.emit("changed", nullptr, EventTarget::AllWindows);
    return out;
}

Result<Json> run_delete_clip(App& app, const Arguments& args, const CommandRequest&) {
    auto id = args.text("id");
    if (!id) return id.pass_error();
    auto deleted = delete_clip(app.clips_folder(), *id);
    if (!deleted) return deleted.pass_error();
    app.platform.shell.emit("changed", nullptr, EventTarget::AllWindows);
    return Json(nullptr);
}

// Tells a missing header (nullopt) from one that is present but empty. The view points into the
// request's own storage, so it must not outlive the request.
std::optional<std::string_view> header(const CommandRequest& request, const std::string& name) {
    auto found = request.headers.find(name);
    if (found == request.headers.end()) return std::nullopt;
    return std::string_view(found->second);
}

// A raw command gets an empty argument object, so the clip and the file name travel in headers and
// the body is purely the file's bytes. The span views the request body without copying it. Absent
// headers are passed on as nullopt for save_export to deal with.
Result<Json> run_save_export(App& app, const Arguments&, const CommandRequest& request) {
    if (!request.raw) return Error{"expected raw bytes"};
    auto body = std::as_bytes(std::span(request.body.data(), request.body.size()));
    auto saved = save_export(app.clips_folder(), header(request, "x-clip"), header(request, "x-name"), body);
    if (!saved) return saved.pass_error();
    return Json(*saved);
}

// Checks run from cheap to costly: the bit rate header, the raw flag, the body size, then the
// encoding itself. A request with several problems therefore reports the header first.
Result<Json> run_encode_mp3(App&, const Arguments&, const CommandRequest& request) {
    const std::string invalid_header = "invalid header `x-bitrate` for command `encode_mp3`: ";
    const std::string invalid_body = "invalid body for command `encode_mp3`: ";
    auto rate_text = header(request, "x-bitrate");
    if (!rate_text) return Error{invalid_header + "missing required header"};
    auto rate = mp3_bit_rate(*rate_text);
    if (!rate) return Error{invalid_header + "expected 128 or 192"};
    if (!request.raw) return Error{invalid_body + "expected raw bytes"};
    if (auto problem = mp3_body_problem(request.body.size())) return Error{invalid_body + *problem};
    auto encoded = encode_mp3(std::as_bytes(std::span(request.body.data(), request.body.size())), *rate);
    if (!encoded) return encoded.pass_error();
    // The MP3 bytes travel as a binary Json value rather than as text; this command's table entry
    // carries the matching media type, "audio/mpeg".
    return Json::binary(std::move(encoded).value());
}

Result<Json> run_copy_file(App& app, const Arguments& args, const CommandRequest&) {
    auto path = args.text("path");
    if (!path) return path.pass_error();
    auto copied = app.platform.clipboard.put_file(std::filesystem::path(*path));
    if (!copied) return copied.pass_error();
    return Json(nullptr);
}

Result<Json> run_copy_text(App& app, const Arguments& args, const CommandRequest&) {
    auto text = args.text("text");
    if (!text) return text.pass_error();
    auto copied = app.platform.clipboard.put_text(*text);
    if (!copied) return copied.pass_error();
    return Json(nullptr);
}

Result<Json> run_reveal(App& app, const Arguments& args, const CommandRequest&) {
    auto path = args.text("path");
    if (!path) return path.pass_error();
    // The outcome of reveal is not looked at, so once the path argument is read the answer is
    // null.
    app.platform.file_manager.reveal(std::filesystem::path(*path));
    return Json(nullptr);
}

Result<Json> run_name_clip(App& app, const Arguments& args, const CommandRequest&) {
    // A missing or null id is valid here and reaches name_clip as nullopt.
    auto id = args.optional_text("id");
    if (!id) return id.pass_error();
    name_clip(app, *id);
    return Json(nullptr);
}

Result<Json> run_voice_apps(App& app, const Arguments&, const CommandRequest&) {
    // The two lists are read one after the other, so a process may start or end in between.
    // assemble_voice_apps copes by dropping stream owners that the process list does not hold.
    auto processes = app.platform.processes.snapshot();
    auto owners = app.platform.audio.audio_stream_owners();
    return voice_apps_json(assemble_voice_apps(processes, owners));
}

Result<Json> run_mics(App& app, const Arguments&, const CommandRequest&) {
    return mics_json(app.platform.audio.microphones());
}

// The scheme test is case-sensitive and looks only at the start of the text. An ignored address
// also answers null, so the page cannot tell it from an opened one.
Result<Json> run_open_url(App& app, const Arguments& args, const CommandRequest&) {
    auto url = args.text("url");
    if (!url) return url.pass_error();
    // Only web links reach the desktop's opener; any other scheme is ignored.
    if (url->starts_with("https://") || url->starts_with("http://")) app.platform.url_opener.open(*url);
    return Json(nullptr);
}

// The Service token: the page holds it in memory only and keeps it here between runs.
Result<Json> run_get_token(App& app, const Arguments&, const CommandRequest&) {
    // There are three outcomes: a failed read is an error, a successful read with nothing stored
    // is null, and otherwise the token text is returned. The double dereference goes through the
    // Result and then the optional.
    auto token = app.platform.tokens.read_token();
    if (!token) return token.pass_error();
    if (!*token) return Json(nullptr);
    return Json(**token);
}

Result<Json> run_store_token(App& app, const Arguments& args, const CommandRequest&) {
    auto token = args.text("token");
    if (!token) return token.pass_error();
    // An empty token is refused; removing one is the job of forget_token.
    if (token->empty()) return args.invalid("token", "expected a non-empty string");
    auto stored = app.platform.tokens.store_token(*token);
    if (!stored) return stored.pass_error();
    return Json(nullptr);
}

Result<Json> run_forget_token(App& app, const Arguments&, const CommandRequest&) {
    auto forgotten = app.platform.tokens.forget_token();
    if (!forgotten) return forgotten.pass_error();
    return Json(nullptr);
}

// A build without an updater is never offered an update.
Result<Json> run_check_update(App& app, const Arguments&, const CommandRequest&) {
    // The updater is optional on a platform, so it must be tested before it is dereferenced.
    // check_update and install_update are handed the same app.pending_update, which links the two
    // commands.
    if (app.platform.updater == nullptr) return Json(nullptr);
    return check_update(*app.platform.updater, app.pending_update, kApplicationIdentifier);
}

Result<Json> run_install_update(App& app, const Arguments&, const CommandRequest&) {
    if (app.platform.updater == nullptr) return Error{"No update is waiting"};
    return install_update(*app.platform.updater, app.pending_update, app.platform.shell);
}

// The array size must match the number of rows: too many fail to compile, while too few would
// leave blank entries at the end. A new command needs its handler above, a row here and the size
// raised.
const std::array<CommandInfo, 24>& command_table() {
    using enum CommandMode;
    // Being static, the table is built once on first use and lives until the program ends, so
    // pointers and spans into it stay valid.
    static const std::array<CommandInfo, 24> table = {{
        {"get_state", Direct, CommandBody::JsonObject, run_get_state},
        {"save_settings", Direct, CommandBody::JsonObject, run_save_settings},
        {"capture", Direct, CommandBody::JsonObject, run_capture},
        {"pause_hotkeys", Direct, CommandBody::JsonObject, run_pause_hotkeys},
        {"watch_levels", Direct, CommandBody::JsonObject, run_watch_levels},
        {"clip_now", Task, CommandBody::JsonObject, run_clip_now},
        {"list_clips", Direct, CommandBody::JsonObject, run_list_clips},
        {"update_clip", Direct, CommandBody::JsonObject, run_update_clip},
        {"delete_clip", Direct, CommandBody::JsonObject, run_delete_clip},
        {"forget_link", Direct, CommandBody::JsonObject, run_forget_link},
        {"save_export", Direct, CommandBody::Raw, run_save_export},
        {"encode_mp3", Task, CommandBody::Raw, run_encode_mp3, "audio/mpeg"},
        {"copy_file", Direct, CommandBody::JsonObject, run_copy_file},
        {"copy_text", Direct, CommandBody::JsonObject, run_copy_text},
        {"reveal", Direct, CommandBody::JsonObject, run_reveal},
        {"name_clip", Direct, CommandBody::JsonObject, run_name_clip},
        {"voice_apps", Task, CommandBody::JsonObject, run_voice_apps},
        {"mics", Task, CommandBody::JsonObject, run_mics},
        {"open_url", Direct, CommandBody::JsonObject, run_open_url},
        {"check_update", Task, CommandBody::JsonObject, run_check_update},
        {"install_update", Task, CommandBody::JsonObject, run_install_update},
        // The desktop's secret store may take a moment to answer.
        {"get_token", Task, CommandBody::JsonObject, run_get_token},
        {"store_token", Task, CommandBody::JsonObject, run_store_token},
        {"forget_token", Task, CommandBody::JsonObject, run_forget_token},
    }};
    return table;
}

// True for empty text too, since nothing is found. These four characters are the whitespace JSON
// allows, so a body of "" or " \n" counts as no arguments.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

std::span<const CommandInfo> all_commands() { return command_table(); }

// Names are compared exactly and the first match wins. The pointer leads into the static table, so
// callers may keep it; null means there is no such command.
const CommandInfo* find_command(std::string_view name) {
    for (const CommandInfo& command : all_commands()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

std::string unknown_command_text(std::string_view name) { return "command `" + std::string(name) + "` not found"; }

// Runs the handler on the calling thread whatever the entry's mode says; acting on Direct or Task
// is up to the caller.
Result<Json> run_command(App& app, const CommandInfo& command, const CommandRequest& request) {
    // A Raw body is never parsed here, and the raw flag is not checked either; the handler has to
    // test request.raw itself.
    if (command.body == CommandBody::Raw)
        return command.run(app, CommandArguments(command.name, Json::object()), request);

    Json object = Json::object();
    // A blank body, or raw bytes sent to a JSON command, count as an empty object. Commands
    // without required keys then still run, while `capture` fails with "missing required key" for
    // `on`.
    if (!request.raw && !is_blank(request.body)) {
        auto parsed = parse_json_strict(request.body);
        // Valid JSON that is not an object, such as [] or 5, is refused here, so CommandArguments
        // can look up keys without checking the type.
        if (!parsed || !parsed->is_object()) {
            return Error{"invalid args for command `" + std::string(command.name) +
                         "`: expected one JSON object without repeated keys"};
        }
        object = std::move(*parsed);
    }
    return command.run(app, CommandArguments(command.name, std::move(object)), request);
}

Result<Json> run_command(App& app, const CommandRequest& request) {
    const CommandInfo* command = find_command(request.name);
    if (command == nullptr) return Error{unknown_command_text(request.name)};
    return run_command(app, *command, request);
}

}  // namespace quom
