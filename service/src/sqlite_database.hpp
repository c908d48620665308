#pragma once

#include "database.hpp"

namespace quom::service {

// One SQLite file in write-ahead-log mode; the folder must exist. Writers wait for each
// other (busy timeout) rather than fail.
Result<std::unique_ptr<Database>> open_sqlite_database(const std::string& path, size_t connections);

}  // namespace quom::service
