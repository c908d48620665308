/*
 * Answers the pages' requests on three URI schemes: quom: serves the bundle, ipc: runs commands
 * and asset: reads files that the asset scope resolves. Handlers check who is asking before they
 * do any work, and each answer passes through finish, which must happen once per request. Commands
 * may answer later, so their callbacks hold a reference to the request. Until windows_ is set,
 * everything except a preflight on ipc: or asset: is refused with 403, so it has to be set before
 * the pages load.
 */
#include "uri_schemes.hpp"

#include "bundle.hpp"
#include "content_type.hpp"
#include "gtk_shell.hpp"
#include "http_range.hpp"
#include "ipc_route.hpp"
#include "page_policy.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quom::shell {

namespace {

// The most one partial answer carries; the audio element asks again for the rest.
constexpr uint64_t kMaxPartialBytes = 8U << 20U;

struct Header {
    std::string name;
    std::string value;
};

// Sent with errors too, because without this header a page on another origin could read neither
// the status nor the text.
std::vector<Header> cors_headers() { return {{"Access-Control-Allow-Origin", std::string(kPageOrigin)}}; }

// Finishes a request with a body stream of `length` bytes (-1 when unknown). The
// Content-Type goes into the header map: a separate content type would be dropped.
void finish(WebKitURISchemeRequest* request, int status, GInputStream* body, gint64 length,
            std::string_view content_type, const std::vector<Header>& headers) {
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    g_autoptr(SoupMessageHeaders) map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(map, "Content-Type", std::string(content_type).c_str());
    soup_message_headers_append(map, "Cache-Control", "no-store");
    for (const Header& header : headers) soup_message_headers_append(map, header.name.c_str(), header.value.c_str());
    // The response takes ownership of the map, so the pointer is stolen from the autoptr;
    // otherwise the headers would be freed twice.
    webkit_uri_scheme_response_set_http_headers(response, static_cast<SoupMessageHeaders*>(g_steal_pointer(&map)));
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_bytes(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* bytes,
                  const std::vector<Header>& headers) {
    // The stream holds its own reference to the bytes, so the caller may release its own as soon
    // as this returns.
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(request, status, stream, static_cast<gint64>(g_bytes_get_size(bytes)), content_type, headers);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string text,
                 const std::vector<Header>& headers) {
    // WebKit reads the body after this call has returned, so the text moves to the heap and is
    // deleted with the last reference to the bytes. The free function receives the string object,
    // not its character data.
    auto* owned = new std::string(std::move(text));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    finish_bytes(request, status, content_type, bytes, headers);
}

void finish_plain(WebKitURISchemeRequest* request, int status, std::string text) {
    finish_text(request, status, "text/plain; charset=utf-8", std::move(text), cors_headers());
}

// Gives nullopt both when the request has no headers and when this one is absent. The name is
// matched without regard to case.
std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The view points into the request's own string and is valid only while the request lives. A
// missing method counts as GET.
std::string_view method_of(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    return method != nullptr ? method : "GET";
}

// The answer to a CORS preflight from the pages' origin.
void finish_preflight(WebKitURISchemeRequest* request) {
    std::vector<Header> headers = cors_headers();
    headers.push_back({"Access-Control-Allow-Methods", "GET, POST, OPTIONS"});
    // Echoes back the header names the page asked for, so new request headers need no change here.
    headers.push_back(
        {"Access-Control-Allow-Headers", request_header(request, "Access-Control-Request-Headers").value_or("*")});
    // In seconds: WebKit may reuse this answer for up to ten minutes before it asks again.
    headers.push_back({"Access-Control-Max-Age", "600"});
    finish_text(request, 204, "text/plain; charset=utf-8", "", headers);
}

// Reads a request's whole body, then calls `done` on the main thread (nullopt on a read error).
struct BodyRead {
    // Keeps the request alive while the body is read, after the scheme handler has returned.
    GRef<WebKitURISchemeRequest> request;
    GRef<GOutputStream> sink;
    std::function<void(std::optional<std::string>)> done;
};

void body_spliced(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the object that read_body released into the callback data, so it is freed on both
    // paths, after done has run.
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    if (g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, nullptr) < 0) {
        read->done(std::nullopt);
        return;
    }
    // The bytes can be stolen only from a closed stream, which is why the splice is started with
    // CLOSE_TARGET.
    g_autoptr(GBytes) bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(read->sink.get()));
    gsize size = 0;
    // GLib gives a null pointer for empty bytes, and a string must not be built from null, so an
    // empty literal with size 0 takes its place.
    const auto* data_start = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    read->done(std::string(data_start != nullptr ? data_start : "", size));
}

// Calls done exactly once, but not always at the same moment: with no body stream it runs before
// this function returns, otherwise later from the main loop. Callers must be ready for both.
void read_body(GRef<WebKitURISchemeRequest> request, std::function<void(std::optional<std::string>)> done) {
    g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request.get());
    if (body == nullptr) {
        done(std::string());
        return;
    }
    auto* read = new BodyRead{std::move(request), GRef<GOutputStream>::adopt(g_memory_output_stream_new_resizable()),
                              std::move(done)};
    g_output_stream_splice_async(read->sink.get(), body,
                                 static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                       G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, nullptr, body_spliced, read);
}

// Maps a command's result to one of three answers: binary data as 200 with the command's own type,
// other values as 200 with JSON text, and a failure as 400 with the error as plain text.
void finish_result(WebKitURISchemeRequest* request, const Result<Json>& result, std::string_view bytes_type) {
    if (result.ok() && result->is_binary()) {
        const auto& bytes = result->get_binary();
        // The bytes are copied, since the result belongs to the caller and may be gone before
        // WebKit has read the body.
        finish_text(request, 200, bytes_type, std::string(bytes.begin(), bytes.end()), cors_headers());
        return;
    }
    if (result.ok()) {
        finish_text(request, 200, "application/json", to_compact_text(result.value()), cors_headers());
        return;
    }
    finish_plain(request, 400, result.error());
}

}  // namespace

UriSchemes::UriSchemes(WebKitWebContext* context, AssetScope& assets, CommandRunner& commands, std::string page_policy)
    : assets_(assets), commands_(commands), page_policy_(std::move(page_policy)) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The bundle is a secure context; the pages reach ipc: and asset: across origins.
    webkit_security_manager_register_uri_scheme_as_secure(security, "quom");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quom");
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
    // The three handlers get this object as a raw pointer with no destroy notice, so it must
    // neither move nor go away while the context can still deliver requests.
    webkit_web_context_register_uri_scheme(context, "quom", serve_bundle, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "ipc", serve_ipc, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", serve_asset, this, nullptr);
}

// Finds the window a request came from, and null means refuse. Knowing the view is not enough: the
// page it currently shows must be a shell page too, so a view that ended up elsewhere loses access
// to commands and files.
ShellWindow* UriSchemes::sender(WebKitURISchemeRequest* request) const {
    if (windows_ == nullptr) return nullptr;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    ShellWindow* window = windows_->find(view);
    if (window == nullptr) return nullptr;
    const char* page = webkit_web_view_get_uri(view);
    if (page == nullptr || !is_shell_page(page)) return nullptr;
    return window;
}

void UriSchemes::serve_bundle(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<UriSchemes*>(data);
    // Only the view is checked here, not the page it shows as in sender, because this handler is
    // what delivers that page in the first place.
    if (self->windows_ == nullptr || self->windows_->find(webkit_uri_scheme_request_get_web_view(request)) == nullptr) {
        finish_plain(request, 403, "forbidden");
        return;
    }
    const char* host_uri = webkit_uri_scheme_request_get_uri(request);
    // The path used below no longer carries the host, so the whole URI is tested first.
    if (host_uri == nullptr || !is_shell_page(host_uri)) {
        finish_plain(request, 404, "not found");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    BytesPtr file = bundle_file(path != nullptr ? path : "/");
    if (!file) {
        finish_plain(request, 404, "not found");
        return;
    }
    // "/" has no extension to derive a type from, so it is named as the index page; other paths
    // keep their own name.
    std::string_view name = path != nullptr && std::string_view(path) != "/" ? path : "/index.html";
    std::vector<Header> headers = cors_headers();
    headers.push_back({"Content-Security-Policy", self->page_policy_});
    finish_bytes(request, 200, content_type_for(name), file.get(), headers);
}

void UriSchemes::serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<UriSchemes*>(data);
    const std::string_view method = method_of(request);
    // Answered before the sender check, since a preflight runs no command; the request that
    // follows it is checked in full.
    if (method == "OPTIONS") {
        finish_preflight(request);
        return;
    }
    ShellWindow* window = self->sender(request);
    if (window == nullptr) {
        finish_plain(request, 403, "forbidden");
        return;
    }
    if (method != "POST") {
        finish_plain(request, 405, "commands are sent with POST");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string name = route_name(path != nullptr ? path : "");
    // Names are tried in a fixed order: window services, the sign-in, then the command table. A
    // command sharing a name with an earlier group would never be reached. A window service acts
    // on the window that sent the request and is answered with null without reading the body.
    if (auto service = window_service_named(name)) {
        self->commands_.window_service(*window, *service);
        finish_text(request, 200, "application/json", "null", cors_headers());
        return;
    }
    if (name == kDiscordSignInRoute) {
        if (window->label != WindowLabel::Main) {
            finish_plain(request, 403, "forbidden");
            return;
        }
        // The sign-in may finish long after this handler returns, so the callback holds its own
        // reference to the request.
        auto held = GRef<WebKitURISchemeRequest>::retain(request);
        self->commands_.discord_sign_in([held](Result<Json> result) { finish_result(held.get(), result, {}); });
        return;
    }
    // The pointer is used again once the body has arrived, so the entry it points to must outlast
    // this call.
    const CommandInfo* info = find_command(name);
    if (info == nullptr) {
        finish_plain(request, 404, unknown_command_text(name));
        return;
    }

    CommandRequest command;
    command.name = name;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        // libsoup takes a plain function pointer, so the lambda captures nothing and the map
        // travels as user data.
        soup_message_headers_foreach(
            headers,
            [](const char* header, const char* value, gpointer map) {
                add_header(*static_cast<std::map<std::string, std::string>*>(map), header, value);
            },
            &command.headers);
    }
    // The map's lookup is case-sensitive, so this relies on add_header storing names in lower
    // case. Without a content type the body is not treated as raw.
    auto content_type = command.headers.find("content-type");
    command.raw = content_type != command.headers.end() && is_raw_content_type(content_type->second);

    auto held = GRef<WebKitURISchemeRequest>::retain(request);
    // Mutable because the command is moved out again when the body arrives; that is fine since the
    // callback runs once.
    read_body(held, [self, held, info, command = std::move(command)](std::optional<std::string> body) mutable {
        if (!body) {
            finish_plain(held.get(), 400, "the request body could not be read");
            return;
        }
        command.body = std::move(*body);
        self->run_command(held, *info, std::move(command));
    });
}

void UriSchemes::run_command(GRef<WebKitURISchemeRequest> request, const CommandInfo& info, CommandRequest command) {
    // Only the view of the type is captured, not the info itself, so its characters must stay
    // valid until the command answers.
    const std::string_view bytes_type = info.bytes_type;
    commands_.run(info, std::move(command),
                  [request, bytes_type](Result<Json> result) { finish_result(request.get(), result, bytes_type); });
}

void UriSchemes::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<UriSchemes*>(data);
    const std::string_view method = method_of(request);
    if (method == "OPTIONS") {
        finish_preflight(request);
        return;
    }
    // Only the null test matters here: both windows may read files, and which one asked makes no
    // difference.
    if (self->sender(request) == nullptr) {
        finish_plain(request, 403, "forbidden");
        return;
    }
    if (method != "GET" && method != "HEAD") {
        finish_plain(request, 405, "files are read with GET");
        return;
    }
    const char* url_path = webkit_uri_scheme_request_get_path(request);
    auto requested = asset_path_from_url_path(url_path != nullptr ? url_path : "");
    // A path that cannot be taken from the URL and one that the scope does not resolve end in the
    // same 403. From here on only the resolved path is used.
    auto real = requested ? self->assets_.resolve(*requested) : std::nullopt;
    if (!real) {
        finish_plain(request, 403, "forbidden");
        return;
    }
    struct stat info {};
    // Folders, devices and pipes are turned away before the open below, which could block on a
    // pipe.
    if (::stat(real->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        finish_plain(request, 404, "not found");
        return;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    const std::string_view type = content_type_for(real->filename().string());
    g_autoptr(GFile) file = g_file_new_for_path(real->c_str());
    g_autoptr(GFileInputStream) stream = g_file_read(file, nullptr, nullptr);
    if (stream == nullptr) {
        finish_plain(request, 404, "not found");
        return;
    }

    std::vector<Header> headers = cors_headers();
    headers.push_back({"Accept-Ranges", "bytes"});
    headers.push_back({"Access-Control-Expose-Headers", "Accept-Ranges, Content-Range, Content-Length"});
    const RangeAnswer range = answer_range(request_header(request, "Range"), size);
    // A whole file is streamed from disk as WebKit reads it, while a partial answer is read into
    // memory right here, which is why its size is capped.
    switch (range.kind) {
        case RangeAnswer::Kind::Whole:
            finish(request, 200, G_INPUT_STREAM(stream), static_cast<gint64>(size), type, headers);
            return;
        case RangeAnswer::Kind::Unsatisfiable:
            headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
            finish_text(request, 416, "text/plain; charset=utf-8", "", headers);
            return;
        case RangeAnswer::Kind::Partial: break;
    }
    // With first 0 and length 20971520, the cap leaves 8388608 bytes, answered as "bytes
    // 0-8388607/20971520"; the total tells the player that there is more to ask for.
    const uint64_t length = range.length < kMaxPartialBytes ? range.length : kMaxPartialBytes;
    std::string bytes(length, '\0');
    gsize got = 0;
    // Reaching the end of the file early is not an error for read_all: it succeeds with a smaller
    // count, which the steps below handle.
    if (!g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(range.first), G_SEEK_SET, nullptr, nullptr) ||
        !g_input_stream_read_all(G_INPUT_STREAM(stream), bytes.data(), length, &got, nullptr, nullptr)) {
        finish_plain(request, 404, "not found");
        return;
    }
    if (got == 0) {
        // The file shrank since it was measured.
        headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
        finish_text(request, 416, "text/plain; charset=utf-8", "", headers);
        return;
    }
    // Drops the zero bytes left after a short read, so that the body matches the range announced
    // below.
    bytes.resize(got);
    // The end is inclusive: first 100 with 50 bytes read gives "bytes 100-149". With nothing read,
    // the end would fall before the start, so that case has to be answered earlier.
    headers.push_back({"Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.first + got - 1) + "/" + std::to_string(size)});
    finish_text(request, 206, type, std::move(bytes), headers);
}

}  // namespace quom::shell
