#pragma once

// Opening the Service's database by its location: the one place that knows every kind of
// database and the migrations, so that none of them needs to know the others.

#include "database.hpp"

#include "quom/result.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace quom::service {

// "sqlite:PATH" or "postgres:CONNINFO" (or a postgresql:// URL). Opens the database,
// then applies every migration it has not seen yet, in number order.
Result<std::unique_ptr<Database>> open_database(std::string_view location, size_t connections);

}  // namespace quom::service
