// The signed-in account: who it is, what it stores, and its display name.

#include "json_bodies.hpp"
#include "route_support.hpp"
#include "service.hpp"
#include "store.hpp"

#include <httplib.h>

namespace quom::service {

void Service::get_account(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    // A token can still be found while its account is not; that request is answered like one
    // without a token.
    auto account = must(find_account(database_, user->id), "reading an account");
    if (!account) return reply_error(res, 401, "signed_out");
    // The count is taken at the current time, while the storage figure comes from the account row
    // read above.
    const int64_t uploads = must(count_live_uploads(database_, user->id, clock_.now_ms()), "counting uploads");
    reply_json(res, 200,
               Json{{"user", Json{{"id", account->id},
                                  {"name", account->name},
                                  {"email", account->email},
                                  {"discord", account->discord},
                                  {"avatar", account->avatar}}},
                    {"usage", Json{{"storage_bytes", account->storage_bytes}, {"uploads", uploads}}}});
}

void Service::rename_account(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req);
    if (!user) return reply_error(res, 401, "signed_out");
    auto name = read_name_body(req.body);
    // The reader's own error code goes to the client as it stands; nothing has been written yet.
    if (!name.value) return reply_error(res, 400, std::string(name.error));
    // The service:: prefix is needed: inside this member the bare name means
    // Service::rename_account, which hides the store's function.
    must(service::rename_account(database_, user->id, *name.value), "renaming an account");
    reply_json(res, 200, Json::object());
}

}  // namespace quom::service
