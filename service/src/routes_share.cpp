// Share links: the page, its audio (whole or one byte range), its picture and its play
// count, and the files the page loads. A link that never was, or was deleted, is 404; an
// expired one 410.

#include "byte_range.hpp"
#include "route_support.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "share_assets.hpp"
#include "share_image.hpp"
#include "share_page.hpp"
#include "share_paths.hpp"
#include "store.hpp"
#include "upload_headers.hpp"

#include <httplib.h>

#include <algorithm>
#include <optional>

namespace quom::service {
namespace {

// The shared clip, with status 200; or none, with status 404 or 410.
std::optional<SharedUpload> share_lookup(Database& database, const WallClock& clock, const std::string& id,
                                         int& status) {
    auto upload = must(find_shared_upload(database, id), "finding a shared clip");
    if (!upload) {
        status = 404;
        return std::nullopt;
    }
    if (upload->expires_at && *upload->expires_at <= clock.now_ms()) {
        status = 410;
        return std::nullopt;
    }
    status = 200;
    return upload;
}

void page_headers(httplib::Response& res) {
    res.set_header("Content-Security-Policy", share_page_policy());
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-cache");
}

}  // namespace

void Service::get_share_page(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    page_headers(res);
    int status = 200;
    auto upload = share_lookup(database_, clock_, id, status);
    res.status = status;
    if (!upload) return res.set_content(gone_page_html(status), "text/html; charset=utf-8");
    SharedClip clip{id, upload->title, upload->duration_ms, stored_peaks(upload->peaks), upload->plays};
    res.set_content(share_page_html(clip, base_url_), "text/html; charset=utf-8");
}

// Link pictures are blobs beside their audio; these two are where they are written and read.
Result<std::string> Service::keep_share_image(std::string_view png) { return blobs_.put(png); }

Result<std::string> Service::read_share_image(const std::string& blob) {
    auto size = blobs_.size(blob);
    if (!size) return Error{size.error()};
    return blobs_.read(blob, 0, *size);
}

// The link picture. Uploads from before link pictures have none stored: theirs is drawn
// at its first request and kept.
void Service::get_share_image(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    int status = 200;
    auto upload = share_lookup(database_, clock_, id, status);
    if (!upload) {
        res.status = status;
        return res.set_content(status == 410 ? "This link has expired.\n" : "There is no clip here.\n", "text/plain");
    }
    std::string png;
    if (upload->image_blob) {
        png = must(read_share_image(*upload->image_blob), "reading a link picture");
    } else {
        png = must(draw_share_image(upload->title, upload->duration_ms, stored_peaks(upload->peaks)),
                   "drawing a link picture");
        if (auto kept = keep_share_image(png); !kept) {
            log_line("keeping a link picture: " + kept.error());
        } else if (!must(set_upload_image(database_, id, *kept), "keeping a link picture")) {
            // Deleted meanwhile, or another request kept its picture first.
            (void)blobs_.remove(*kept);
        }
    }
    res.status = 200;
    res.set_header("Cache-Control", "public, max-age=86400");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(png), "image/png");
}

// Files named by their content never change: browsers keep them for a year.
void Service::get_static_file(const httplib::Request& req, httplib::Response& res) {
    const StaticFile* file = find_static_file(req.path);
    res.set_header("X-Content-Type-Options", "nosniff");
    if (!file) {
        res.status = 404;
        return res.set_content("There is no such file.\n", "text/plain");
    }
    res.status = 200;
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    res.set_content(file->bytes, file->content_type);
}

void Service::get_share_audio(const httplib::Request& req, httplib::Response& res) {
    serve_share_audio(req.matches[1], req, res);
}

// The audio of a share link, whole or one byte range of it.
void Service::serve_share_audio(const std::string& id, const httplib::Request& req, httplib::Response& res) {
    // The HTTP library cuts replies by its own reading of Range, which overruns the file
    // for ranges past its end; the Service answers ranges itself and leaves it none.
    const_cast<httplib::Request&>(req).ranges.clear();
    int status = 200;
    auto upload = share_lookup(database_, clock_, id, status);
    if (!upload) {
        res.status = status;
        return res.set_content(status == 410 ? "This link has expired.\n" : "There is no clip here.\n", "text/plain");
    }
    const std::string blob = upload->blob;
    auto size = blobs_.size(blob);
    if (!size) throw std::runtime_error("shared clip bytes are missing: " + size.error());
    res.set_header("Cache-Control", "public, max-age=300");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Accept-Ranges", "bytes");
    const uint64_t total = *size;
    RangeAnswer range;
    // Two Range headers are no request for one range: both are ignored.
    if (req.get_header_value_count("Range") == 1) range = answer_range(req.get_header_value("Range"), total);
    if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(total));
        return res.set_content("That part of the clip does not exist.\n", "text/plain");
    }
    uint64_t first = 0;
    uint64_t length = total;
    res.status = 200;
    if (range.kind == RangeAnswer::Kind::Part) {
        first = range.first;
        length = range.last - range.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                            "/" + std::to_string(total));
    }
    res.set_content_provider(length, "audio/mpeg",
                             [this, blob, first](size_t offset, size_t wanted, httplib::DataSink& sink) {
                                 auto bytes = blobs_.read(blob, first + offset, std::min<size_t>(wanted, 256 * 1024));
                                 if (!bytes || bytes->empty()) return false;
                                 return sink.write(bytes->data(), bytes->size());
                             });
}

// A play counts once per client and upload in the window; a repeat only learns
// whether the link works, with a read and no write.
void Service::count_share_play(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    const bool counts = play_counter_.first_in_window(client_of(req), id);
    const bool found = must(record_play(database_, id, clock_.now_ms(), counts), "counting a play");
    if (!found) {
        // Links that never were take no room among the plays remembered.
        if (counts) play_counter_.forget(client_of(req), id);
        res.status = 404;
        return res.set_content("", "text/plain");
    }
    res.status = 204;
}

}  // namespace quom::service
