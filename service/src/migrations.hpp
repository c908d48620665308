#pragma once

#include "database.hpp"

namespace quom::service {

// Brings the schema up to date: every numbered migration not yet recorded in
// schema_migrations runs once, in order, each in its own exclusive transaction.
Result<void> apply_migrations(Database& database);

// The number of the newest migration this build knows.
int latest_migration();

}  // namespace quom::service
