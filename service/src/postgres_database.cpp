/*
 * Runs SQL on a PostgreSQL server through libpq. PostgresDatabase supplies what differs from other
 * backends: how a connection is opened and which statements begin a transaction. Each opened
 * connection is wrapped in a PostgresConnection, which sends parameters apart from the SQL and
 * copies the result into rows of text or null. Handles own the libpq objects, so early returns
 * free them too.
 */
#include "postgres_database.hpp"

#include <libpq-fe.h>

namespace quom::service {
namespace {

// libpq wants PQfinish even for a connection that failed to open, so open() can simply return its
// error.
struct FinishConnection {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ClearResult {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ConnectionHandle = std::unique_ptr<PGconn, FinishConnection>;
using ResultHandle = std::unique_ptr<PGresult, ClearResult>;

// Without a processor of its own, libpq prints server notices to stderr.
void ignore_notice(void*, const char*) {}

// libpq messages often run over several lines or end in a line break. Only the text before the
// first break is kept, and null gives an empty string.
std::string first_line(const char* message) {
    std::string text = message ? message : "";
    if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

class PostgresConnection final : public Connection {
public:
    explicit PostgresConnection(ConnectionHandle connection) : connection_(std::move(connection)) {}

    Result<Rows> run(std::string_view sql, const std::vector<Param>& params) override {
        // Sized once and never grown, because values holds pointers into these strings. Numbers
        // are written out here, strings are borrowed from params, and an entry left at nullptr is
        // sent as SQL NULL.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            if (std::holds_alternative<int64_t>(params[i])) {
                texts[i] = std::to_string(std::get<int64_t>(params[i]));
                values[i] = texts[i].c_str();
            } else if (std::holds_alternative<std::string>(params[i])) {
                values[i] = std::get<std::string>(params[i]).c_str();
            }
        }
        // libpq needs a terminating NUL, which a string_view does not promise.
        const std::string statement(sql);
        ResultHandle result(PQexecParams(connection_.get(), statement.c_str(), static_cast<int>(params.size()), nullptr,
                                         values.data(), nullptr, nullptr, 0));
        // Tested before the result. The statement is not tried again, as the server may have run
        // it before the connection broke, and a transaction open on the old connection is gone.
        if (PQstatus(connection_.get()) == CONNECTION_BAD) {
            // The server went away: reconnect now so the next caller gets a working connection.
            PQreset(connection_.get());
            return Error{"the database connection was lost"};
        }
        // A null result reads as a fatal error here, so it takes the error path as well.
        auto status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            return Error{first_line(PQresultErrorMessage(result.get()))};
        }
        Rows rows;
        int count = PQntuples(result.get());
        int columns = PQnfields(result.get());
        rows.reserve(static_cast<size_t>(count));
        for (int r = 0; r < count; ++r) {
            Row row;
            row.reserve(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                // PQgetvalue gives an empty string for NULL, so NULL has to be asked for
                // separately.
                if (PQgetisnull(result.get(), r, c)) {
                    row.emplace_back(std::nullopt);
                } else {
                    row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                                 static_cast<size_t>(PQgetlength(result.get(), r, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    ConnectionHandle connection_;
};

class PostgresDatabase final : public Database {
public:
    PostgresDatabase(std::string conninfo, size_t connections)
        : Database(connections), conninfo_(std::move(conninfo)) {}

    std::string kind() const override { return "postgres"; }

protected:
    Result<std::unique_ptr<Connection>> open() override {
        ConnectionHandle connection(PQconnectdb(conninfo_.c_str()));
        if (!connection) return Error{"out of memory"};
        if (PQstatus(connection.get()) != CONNECTION_OK) {
            return Error{"cannot reach PostgreSQL: " + first_line(PQerrorMessage(connection.get()))};
        }
        PQsetNoticeProcessor(connection.get(), ignore_notice, nullptr);
        return std::unique_ptr<Connection>(std::make_unique<PostgresConnection>(std::move(connection)));
    }

    // One command per string, since PQexecParams accepts no more than one at a time. The advisory
    // lock lasts until commit or rollback: a second instance waits on it, then finds the migration
    // recorded and skips it.
    std::vector<std::string> begin_statements(Transaction transaction) const override {
        if (transaction == Transaction::Exclusive) {
            // One lock number for the whole Service: instances starting together migrate in turn.
            return {"BEGIN", "SELECT pg_advisory_xact_lock(7243001)"};
        }
        return {"BEGIN"};
    }

private:
    const std::string conninfo_;
};

}  // namespace

Result<std::unique_ptr<Database>> open_postgres_database(const std::string& conninfo, size_t connections) {
    auto database = std::make_unique<PostgresDatabase>(conninfo, connections);
    // The constructor only stores its settings, so this query makes a wrong address or login fail
    // here instead of at the caller's first real query.
    auto probe = database->run("SELECT 1");
    if (!probe) return Error{probe.error()};
    return std::unique_ptr<Database>(std::move(database));
}

}  // namespace quom::service
