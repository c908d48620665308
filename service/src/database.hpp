#pragma once

// Records live in one SQL database behind this small interface, so the embedded SQLite
// file and a shared PostgreSQL server run the same statements. Statements use `$1`, `$2`
// … placeholders and portable SQL only; every value comes back as text (or null).

#include "quom/result.hpp"

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quom::service {

using Param = std::variant<std::nullptr_t, int64_t, std::string>;
using Field = std::optional<std::string>;
using Row = std::vector<Field>;
using Rows = std::vector<Row>;

// A field read as a whole number; 0 for null or text that is no number.
int64_t as_int(const Field& field);
std::string as_text(const Field& field);

// One open connection. Not shared between threads: a Database lends it to one caller
// at a time.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Result<Rows> run(std::string_view sql, const std::vector<Param>& params = {}) = 0;
};

class Database {
public:
    virtual ~Database() = default;
    // "sqlite" or "postgres", for logs and benchmarks.
    virtual std::string kind() const = 0;

    // Runs `work` on a connection lent for the call. Inside a transaction when asked;
    // an Exclusive one also keeps every other writer (and every other Service instance)
    // out until it ends. A failed `work` rolls the transaction back.
    enum class Transaction { None, Normal, Exclusive };
    Result<void> with_connection(Transaction transaction, const std::function<Result<void>(Connection&)>& work);

    // One statement on a lent connection, without a transaction.
    Result<Rows> run(std::string_view sql, const std::vector<Param>& params = {});

    // Runs `work` on a connection of its own, opened for the call and closed after it,
    // outside the pool: for a session-long lock held while `work` uses the pool, which may
    // have one connection only.
    Result<void> with_own_connection(const std::function<Result<void>(Connection&)>& work);

protected:
    explicit Database(size_t max_connections) : max_connections_(max_connections) {}
    virtual Result<std::unique_ptr<Connection>> open() = 0;
    virtual std::vector<std::string> begin_statements(Transaction transaction) const = 0;

private:
    Result<std::unique_ptr<Connection>> borrow();
    void give_back(std::unique_ptr<Connection> connection);

    const size_t max_connections_;
    // pool_lock_ guards idle_ and opened_; pool_freed_ wakes a caller waiting for a
    // connection when one is given back.
    std::mutex pool_lock_;
    std::condition_variable pool_freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    size_t opened_ = 0;
};

}  // namespace quom::service
