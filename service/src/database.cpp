/*
 * Lends out database connections from a pool that never has more than max_connections_ open.
 * with_connection borrows one, runs the work on it, wraps it in a transaction when asked and gives
 * it back; run is the single-statement form of the same path. with_own_connection goes around the
 * pool and its limit. Each successful borrow must be matched by one give_back, because opened_
 * counts lent and idle connections alike.
 */
#include "database.hpp"

#include <charconv>

namespace quom::service {

// The whole text has to be one number that fits: "12" gives 12, while "12a", " 12" and a value
// past 64 bits give 0.
int64_t as_int(const Field& field) {
    if (!field) return 0;
    int64_t value = 0;
    const char* end = field->data() + field->size();
    auto [ptr, ec] = std::from_chars(field->data(), end, value);
    if (ec != std::errc() || ptr != end) return 0;
    return value;
}

std::string as_text(const Field& field) { return field.value_or(std::string()); }

Result<std::unique_ptr<Connection>> Database::borrow() {
    {
        std::unique_lock lock(pool_lock_);
        pool_freed_.wait(lock, [&] { return !idle_.empty() || opened_ < max_connections_; });
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
        // Claims the slot before the lock is released, so callers opening at the same time cannot
        // pass the limit together; a failed open hands it back below.
        ++opened_;
    }
    // Opened outside the lock: a slow server must not hold up callers of idle connections.
    auto connection = open();
    if (!connection) {
        std::lock_guard lock(pool_lock_);
        --opened_;
        pool_freed_.notify_one();
    }
    return connection;
}

void Database::give_back(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(pool_lock_);
    if (connection) {
        idle_.push_back(std::move(connection));
    } else {
        // A null connection was dropped by its borrower; freeing its slot lets a later borrow open
        // a fresh one.
        --opened_;
    }
    pool_freed_.notify_one();
}

Result<void> Database::with_connection(Transaction transaction, const std::function<Result<void>(Connection&)>& work) {
    auto borrowed = borrow();
    if (!borrowed) return Error{borrowed.error()};
    std::unique_ptr<Connection> connection = std::move(*borrowed);
    Result<void> result;
    if (transaction == Transaction::None) {
        result = work(*connection);
    } else {
        for (const auto& statement : begin_statements(transaction)) {
            auto begun = connection->run(statement);
            if (!begun) {
                (void)connection->run("ROLLBACK");
                give_back(std::move(connection));
                return Error{begun.error()};
            }
        }
        result = work(*connection);
        if (result) {
            auto committed = connection->run("COMMIT");
            // A failed commit becomes the result, so the rollback below runs for it as well.
            if (!committed) result = Error{committed.error()};
        }
        if (!result) {
            // A connection that cannot even roll back is broken: drop it from the pool.
            if (!connection->run("ROLLBACK")) connection.reset();
        }
    }
    give_back(std::move(connection));
    return result;
}

Result<void> Database::with_own_connection(const std::function<Result<void>(Connection&)>& work) {
    auto opened = open();
    if (!opened) return Error{opened.error()};
    return work(**opened);
}

Result<Rows> Database::run(std::string_view sql, const std::vector<Param>& params) {
    Rows rows;
    auto done = with_connection(Transaction::None, [&](Connection& connection) -> Result<void> {
        auto result = connection.run(sql, params);
        if (!result) return Error{result.error()};
        rows = std::move(*result);
        return {};
    });
    if (!done) return Error{done.error()};
    return rows;
}

}  // namespace quom::service
