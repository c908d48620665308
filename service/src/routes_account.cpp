// The signed-in account: who it is, what it stores, and its display name.

#include "json_bodies.hpp"
#include "route_support.hpp"
#include "service.hpp"

#include <httplib.h>

namespace quom::service {

void Service::get_account(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    auto row = must(
        database_.run("SELECT id, email, discord_id, name, avatar, storage_bytes FROM users WHERE id = $1", {user->id}),
        "reading an account");
    if (row.empty()) return reply_error(res, 401, "signed_out");
    auto count = must(
        database_.run("SELECT COUNT(*) FROM uploads WHERE user_id = $1 AND (expires_at IS NULL OR expires_at > $2)",
                      {user->id, clock_.now_ms()}),
        "counting uploads");
    const auto& r = row[0];
    reply_json(res, 200,
               Json{{"user", Json{{"id", as_text(r[0])},
                                  {"name", as_text(r[3])},
                                  {"email", as_text(r[1])},
                                  {"discord", r[2].has_value()},
                                  {"avatar", as_text(r[4])}}},
                    {"usage", Json{{"storage_bytes", as_int(r[5])}, {"uploads", as_int(count[0][0])}}}});
}

void Service::rename_account(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    auto name = read_name_body(req.body);
    if (!name.value) return reply_error(res, 400, std::string(name.error));
    must(database_.run("UPDATE users SET name = $2 WHERE id = $1", {user->id, *name.value}), "renaming an account");
    reply_json(res, 200, Json::object());
}

}  // namespace quom::service
