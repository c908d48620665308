#pragma once

#include "database.hpp"

namespace quom::service {

// A PostgreSQL server reached through libpq with a connection string ("host=… dbname=…"
// or a postgresql:// URL). Several Service instances may share it.
Result<std::unique_ptr<Database>> open_postgres_database(const std::string& conninfo, size_t connections);

}  // namespace quom::service
