// A signed-in user's uploads: taking one in, listing them, deleting one.

#include "json_bodies.hpp"
#include "mp3.hpp"
#include "route_support.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "store.hpp"
#include "share_image.hpp"
#include "share_page.hpp"
#include "share_paths.hpp"
#include "upload_headers.hpp"

#include <httplib.h>

namespace quom::service {

// Not wrapped like the other routes: it reads its own body, so it adds its CORS headers
// itself.
void Service::create_upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    // Set before anything can be refused, so the error replies below carry the headers too and a
    // page in a browser can read them.
    add_cors(req, res);
    // The user is looked up before the body arrives, but the 401 waits until the body has been
    // read.
    auto user = authenticate(req);
    // The body is read here, Content-Length or chunked, and never past the limit; a
    // signed-out client's is read only to be dropped.
    std::string body;
    size_t received = 0;
    bool too_large = false;
    const bool whole = reader([&](const char* data, size_t length) {
        received += length;
        // Checked before the append, so the body in memory never passes the limit. A body of
        // exactly the limit is accepted: with 1000, chunks of 600 and 400 pass and one more byte
        // stops the reading.
        if (received > config_.max_upload_bytes) {
            too_large = true;
            return false;
        }
        if (user) body.append(data, length);
        return true;
    });
    // Stopping the reader also makes whole false, so this test must come first or a large body
    // would be answered as bad_request. Both replies close the connection because part of the body
    // may be unread.
    if (too_large) return reply_error_and_close(res, 413, "too_large");
    if (!whole) return reply_error_and_close(res, 400, "bad_request");
    // The whole body has been read by now, so an ordinary reply will do and the connection can
    // serve another request.
    if (!user) return reply_error(res, 401, "signed_out");
    auto read = read_upload_headers(header_text(req, "X-Title"), header_text(req, "X-Duration-Ms"),
                                    header_text(req, "X-Peaks"));
    if (!read.value) return reply_error(res, 400, std::string(read.error));
    const UploadHeaders& upload = *read.value;
    if (!is_mp3(body)) return reply_error(res, 415, "not_mp3");

    const int64_t now = clock_.now_ms();
    const int64_t bytes = static_cast<int64_t>(body.size());
    std::optional<int64_t> expires;
    // With link_days at 0 or below the link has no expiry. 7 days give 7 * 86400000 = 604800000
    // ms, which is added to now.
    if (config_.link_days > 0) expires = now + static_cast<int64_t>(config_.link_days) * kDay;
    // The bytes go to disk first, outside any transaction; a refused record removes them.
    const std::string blob = must(blobs_.put(body), "storing upload bytes");
    // A link without its picture still plays; the picture is drawn again when first asked for.
    std::optional<std::string> image;
    auto png = draw_share_image(upload.title, upload.duration_ms, upload.peaks);
    // A failed drawing is turned into the same kind of result as a failed write, so one branch
    // below logs either.
    auto kept = png ? keep_share_image(*png) : Result<std::string>(Error{png.error()});
    if (kept) {
        image = *kept;
    } else {
        log_line("link picture: " + kept.error());
    }
    const std::string id = new_id(kShareIdLength);
    // Three outcomes: an error, false when the quota refuses the upload, or true when it is
    // stored.
    auto stored = add_upload(database_,
                             NewUpload{id, user->id, upload.title, blob, bytes, upload.duration_ms,
                                       peaks_text(upload.peaks), now, expires, image},
                             static_cast<int64_t>(config_.quota_bytes));
    if (!stored || !*stored) {
        (void)blobs_.remove(blob);
        // Both blobs are removed before the throw below, since after it nothing would refer to
        // them.
        if (image) (void)blobs_.remove(*image);
        if (!stored) throw std::runtime_error("storing an upload: " + stored.error());
        return reply_error(res, 413, "quota_exceeded");
    }
    reply_json(res, 200, Json{{"url", base_url_ + "/s/" + id}, {"id", id}});
}

// Lists the uploads that are live at the current time; a user without any gets an empty items
// array.
void Service::list_uploads(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    auto uploads = must(live_uploads(database_, user->id, clock_.now_ms()), "listing uploads");
    Json items = Json::array();
    for (const auto& upload : uploads) {
        Json peaks = Json::array();
        // Peaks are stored as text and go out as an array of numbers.
        for (int peak : stored_peaks(upload.peaks)) peaks.push_back(peak);
        // The url is built from base_url_ at each listing and not stored, so a changed base
        // address applies to older uploads as well. An upload without an expiry has expires_at
        // null.
        items.push_back(Json{{"id", upload.id},
                             {"title", upload.title},
                             {"url", base_url_ + "/s/" + upload.id},
                             {"bytes", upload.bytes},
                             {"plays", upload.plays},
                             {"duration_ms", upload.duration_ms},
                             {"created_at", upload.created_at},
                             {"expires_at", upload.expires_at ? Json(*upload.expires_at) : Json(nullptr)},
                             {"peaks", peaks}});
    }
    reply_json(res, 200, Json{{"items", items}});
}

void Service::delete_upload(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    const std::string id = req.matches[1];
    // The user's id goes along with the upload's, and the record is removed before its blobs. A
    // failure here throws while the blobs are still in place.
    auto removed = remove_upload(database_, id, user->id);
    if (!removed) throw std::runtime_error("deleting an upload: " + removed.error());
    const std::optional<UploadBlobs>& blobs = *removed;
    if (!blobs) return reply_error(res, 404, "not_found");
    // The record is already gone, so a blob that cannot be removed is logged and the client still
    // gets 200.
    if (auto dropped = blobs_.remove(blobs->audio); !dropped) log_line("deleting upload bytes: " + dropped.error());
    // There is no picture if it could not be drawn or kept at upload and none has been stored
    // since.
    if (blobs->image) {
        if (auto dropped = blobs_.remove(*blobs->image); !dropped)
            log_line("deleting a link picture: " + dropped.error());
    }
    reply_json(res, 200, Json::object());
}

}  // namespace quom::service
