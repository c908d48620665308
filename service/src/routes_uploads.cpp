// A signed-in user's uploads: taking one in, listing them, deleting one.

#include "json_bodies.hpp"
#include "mp3.hpp"
#include "route_support.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "share_page.hpp"
#include "share_paths.hpp"
#include "upload_headers.hpp"

#include <httplib.h>

namespace quom::service {

// Not wrapped like the other routes: it reads its own body, so it adds its CORS headers
// itself.
void Service::create_upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    add_cors(req, res);
    auto user = authenticate(req);
    // The body is read here, Content-Length or chunked, and never past the limit; a
    // signed-out client's is read only to be dropped.
    std::string body;
    size_t received = 0;
    bool too_large = false;
    const bool whole = reader([&](const char* data, size_t length) {
        received += length;
        if (received > config_.max_upload_bytes) {
            too_large = true;
            return false;
        }
        if (user) body.append(data, length);
        return true;
    });
    if (too_large) return reply_error_and_close(res, 413, "too_large");
    if (!whole) return reply_error_and_close(res, 400, "bad_request");
    if (!user) return reply_error(res, 401, "signed_out");
    auto read = read_upload_headers(header_text(req, "X-Title"), header_text(req, "X-Duration-Ms"),
                                    header_text(req, "X-Peaks"));
    if (!read.value) return reply_error(res, 400, std::string(read.error));
    const UploadHeaders& upload = *read.value;
    if (!is_mp3(body)) return reply_error(res, 415, "not_mp3");

    const int64_t now = clock_.now_ms();
    const int64_t bytes = static_cast<int64_t>(body.size());
    std::optional<int64_t> expires;
    if (config_.link_days > 0) expires = now + static_cast<int64_t>(config_.link_days) * kDay;
    // The bytes go to disk first, outside any transaction; a refused record removes them.
    const std::string blob = must(blobs_.put(body), "storing upload bytes");
    const std::string id = new_id(kShareIdLength);
    bool over_quota = false;
    auto stored = database_.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
        auto counted = c.run(
            "UPDATE users SET storage_bytes = storage_bytes + $2 "
            "WHERE id = $1 AND storage_bytes + $2 <= $3 RETURNING storage_bytes",
            {user->id, bytes, static_cast<int64_t>(config_.quota_bytes)});
        if (!counted) return Error{counted.error()};
        if (counted->empty()) {
            over_quota = true;
            return Error{"over quota"};
        }
        auto inserted = c.run(
            "INSERT INTO uploads (id, user_id, title, blob, bytes, duration_ms, peaks, created_at, expires_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
            {id, user->id, upload.title, blob, bytes, upload.duration_ms, peaks_text(upload.peaks), now,
             expires ? Param{*expires} : Param{nullptr}});
        if (!inserted) return Error{inserted.error()};
        return {};
    });
    if (!stored) {
        (void)blobs_.remove(blob);
        if (over_quota) return reply_error(res, 413, "quota_exceeded");
        throw std::runtime_error("storing an upload: " + stored.error());
    }
    reply_json(res, 200, Json{{"url", base_url_ + "/s/" + id}, {"id", id}});
}

void Service::list_uploads(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    auto rows =
        must(database_.run("SELECT id, title, bytes, plays, duration_ms, created_at, expires_at, peaks FROM uploads "
                           "WHERE user_id = $1 AND (expires_at IS NULL OR expires_at > $2) "
                           "ORDER BY created_at DESC, id DESC",
                           {user->id, clock_.now_ms()}),
             "listing uploads");
    Json items = Json::array();
    for (const auto& r : rows) {
        Json peaks = Json::array();
        for (int peak : stored_peaks(as_text(r[7]))) peaks.push_back(peak);
        items.push_back(Json{{"id", as_text(r[0])},
                             {"title", as_text(r[1])},
                             {"url", base_url_ + "/s/" + as_text(r[0])},
                             {"bytes", as_int(r[2])},
                             {"plays", as_int(r[3])},
                             {"duration_ms", as_int(r[4])},
                             {"created_at", as_int(r[5])},
                             {"expires_at", r[6] ? Json(as_int(r[6])) : Json(nullptr)},
                             {"peaks", peaks}});
    }
    reply_json(res, 200, Json{{"items", items}});
}

void Service::delete_upload(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    const std::string id = req.matches[1];
    std::string blob;
    auto done = database_.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
        auto deleted =
            c.run("DELETE FROM uploads WHERE id = $1 AND user_id = $2 RETURNING blob, bytes", {id, user->id});
        if (!deleted) return Error{deleted.error()};
        if (deleted->empty()) return {};
        blob = as_text((*deleted)[0][0]);
        auto freed = c.run("UPDATE users SET storage_bytes = storage_bytes - $2 WHERE id = $1",
                           {user->id, as_int((*deleted)[0][1])});
        if (!freed) return Error{freed.error()};
        return {};
    });
    if (!done) throw std::runtime_error("deleting an upload: " + done.error());
    if (blob.empty()) return reply_error(res, 404, "not_found");
    if (auto removed = blobs_.remove(blob); !removed) log_line("deleting upload bytes: " + removed.error());
    reply_json(res, 200, Json::object());
}

}  // namespace quom::service
