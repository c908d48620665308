// Program updates: the newest release for a platform, channel and version, if newer.

#include "releases.hpp"
#include "route_support.hpp"
#include "service.hpp"

#include <httplib.h>

#include <vector>

namespace quom::service {

// The three parts of the path go to find_update as they came; it judges them and reports a bad one
// as BadRequest.
void Service::get_update(const httplib::Request& req, httplib::Response& res) {
    std::vector<std::string> skipped;
    auto reply = find_update(config_.releases_folder(), req.matches[1].str(), req.matches[2].str(),
                             req.matches[3].str(), &skipped);
    // Logged before the answer is looked at, so unreadable manifests show up even when the reply
    // is 204 or 400.
    for (const auto& name : skipped) log_line("release manifest without a readable version: " + name);
    if (reply.answer == UpdateAnswer::BadRequest) return reply_error(res, 400, "bad_request");
    if (reply.answer == UpdateAnswer::UpToDate) {
        res.status = 204;
        return;
    }
    // Caches may keep the reply but must ask again before using it, so a newer release is not
    // hidden.
    res.set_header("Cache-Control", "no-cache");
    reply_json(res, 200, reply.manifest);
}

}  // namespace quom::service
