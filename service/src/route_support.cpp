/*
 * Writes the log lines and JSON replies the route handlers share, and reads request headers.
 * Errors take the same path as other JSON replies, except when the request body was left unread:
 * that reply goes out through a content provider, which lets the connection end after it.
 */
#include "route_support.hpp"

#include <httplib.h>

#include <cstdio>
#include <memory>

namespace quom::service {

void log_line(const std::string& text) { std::fprintf(stderr, "quom-service: %s\n", text.c_str()); }

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(to_compact_text(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& code) {
    reply_json(res, status, Json{{"error", code}});
}

void reply_error_and_close(httplib::Response& res, int status, const std::string& code) {
    res.status = status;
    res.set_header("Connection", "close");
    // The library calls the provider after this function has returned, so the lambda shares
    // ownership of the text.
    auto text = std::make_shared<const std::string>(to_compact_text(Json{{"error", code}}));
    res.set_content_provider(text->size(), "application/json",
                             [text](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(text->data() + offset, length);
                                 // A provider that fails after the last byte is how the HTTP
                                 // library is told to close instead of reading on.
                                 return false;
                             });
}

std::string header_text(const httplib::Request& req, const char* name) {
    // A missing header and an empty one both come back as an empty string.
    auto found = req.headers.find(name);
    return found == req.headers.end() ? std::string() : found->second;
}

}  // namespace quom::service
