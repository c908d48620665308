/*
 * Turns a location string into a database that is ready to use: the prefix picks the backend, the
 * rest goes to that backend, and the migrations run before the caller gets it.
 */
#include "open_database.hpp"

#include "migrations.hpp"
#include "postgres_database.hpp"
#include "sqlite_database.hpp"

#include <string>
#include <utility>

namespace quom::service {

Result<std::unique_ptr<Database>> open_database(std::string_view location, size_t connections) {
    std::unique_ptr<Database> database;
    if (location.starts_with("sqlite:")) {
        auto opened = open_sqlite_database(std::string(location.substr(7)), connections);
        if (!opened) return Error{opened.error()};
        database = std::move(*opened);
    } else if (location.starts_with("postgres:") || location.starts_with("postgresql://") ||
               location.starts_with("postgres://")) {
        // Only the one-colon form loses its prefix: postgres:host=db passes on host=db, while a
        // URL stays whole because libpq reads it as it is.
        std::string conninfo(
            location.starts_with("postgres:") && !location.starts_with("postgres://") ? location.substr(9) : location);
        auto opened = open_postgres_database(conninfo, connections);
        if (!opened) return Error{opened.error()};
        database = std::move(*opened);
    } else {
        return Error{"the database must be sqlite:PATH or postgres:CONNINFO"};
    }
    auto migrated = apply_migrations(*database);
    // Returning here also destroys the opened database, so no caller gets one with a half-updated
    // schema.
    if (!migrated) return Error{"migrating the database failed: " + migrated.error()};
    return database;
}

}  // namespace quom::service
