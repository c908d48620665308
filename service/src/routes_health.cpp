// The health check a load balancer asks before it sends an instance traffic: 200 only
// while the database and the blob store both answer. Why one does not is logged, never
// told to the asker.

#include "route_support.hpp"
#include "service.hpp"
#include "store.hpp"

#include <httplib.h>

namespace quom::service {

void Service::get_health(const httplib::Request&, httplib::Response& res) {
    auto database = check_database(database_);
    if (!database) log_line("health: the database does not answer: " + database.error());
    auto blobs = blobs_.check();
    if (!blobs) log_line("health: the blob store does not answer: " + blobs.error());
    res.set_header("Cache-Control", "no-store");
    reply_json(res, database && blobs ? 200 : 503,
               Json{{"database", database ? "ok" : "down"}, {"blobs", blobs ? "ok" : "down"}});
}

}  // namespace quom::service
