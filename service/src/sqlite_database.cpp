/*
 * Provides the SQLite form of Database and Connection. open() makes a connection and sets it up
 * through the connection's own run(), which prepares one statement, binds its parameters and
 * collects the rows as text. SQLite failures come back as Error values with SQLite's message.
 */
#include "sqlite_database.hpp"

#include <sqlite3.h>

namespace quom::service {
namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(DbHandle db) : db_(std::move(db)) {}

    Result<Rows> run(std::string_view sql, const std::vector<Param>& params) override {
        sqlite3_stmt* raw = nullptr;
        // The length is passed along, so the SQL need not end in a zero byte. Only the first
        // statement in the text is compiled.
        if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
            return Error{sqlite3_errmsg(db_.get())};
        }
        // From here on the handle finalizes the statement on every way out, early errors included.
        StatementHandle statement(raw);
        for (size_t i = 0; i < params.size(); ++i) {
            const std::string name = "$" + std::to_string(i + 1);
            // Parameters are looked up by name: params[0] belongs to "$1", params[1] to "$2". A
            // name used several times in the SQL is bound once, and index 0 means the SQL does not
            // use it.
            int index = sqlite3_bind_parameter_index(raw, name.c_str());
            if (index == 0) continue;
            int bound = SQLITE_OK;
            if (std::holds_alternative<int64_t>(params[i])) {
                bound = sqlite3_bind_int64(raw, index, std::get<int64_t>(params[i]));
            } else if (std::holds_alternative<std::string>(params[i])) {
                const auto& text = std::get<std::string>(params[i]);
                // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
                bound = sqlite3_bind_text(raw, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            } else {
                bound = sqlite3_bind_null(raw, index);
            }
            if (bound != SQLITE_OK) return Error{sqlite3_errmsg(db_.get())};
        }
        Rows rows;
        for (;;) {
            int step = sqlite3_step(raw);
            if (step == SQLITE_DONE) break;
            if (step != SQLITE_ROW) return Error{sqlite3_errmsg(db_.get())};
            Row row;
            int columns = sqlite3_column_count(raw);
            row.reserve(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                // Asked before the text is read, because reading may convert the value. It also
                // keeps NULL apart from an empty string.
                if (sqlite3_column_type(raw, c) == SQLITE_NULL) {
                    row.emplace_back(std::nullopt);
                    continue;
                }
                // Numbers arrive as text too, 42 as "42". The byte count is taken after this
                // conversion, so it fits the text and keeps any zero bytes inside it.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(raw, c))));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    DbHandle db_;
};

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(std::string path, size_t connections) : Database(connections), path_(std::move(path)) {}

    std::string kind() const override { return "sqlite"; }

protected:
    Result<std::unique_ptr<Connection>> open() override {
        sqlite3* raw = nullptr;
        // NOMUTEX drops SQLite's own lock on the connection, so two threads must not use one
        // connection at the same time.
        int opened = sqlite3_open_v2(path_.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        // Owned before the result is checked, since a failed open can still return a handle, which
        // holds the message and must be closed.
        DbHandle db(raw);
        if (opened != SQLITE_OK) {
            return Error{"cannot open " + path_ + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory")};
        }
        sqlite3_busy_timeout(raw, 10000);
        auto connection = std::make_unique<SqliteConnection>(std::move(db));
        // synchronous and foreign_keys apply to a single connection, so these run on each open.
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
            auto done = connection->run(pragma, {});
            if (!done) return Error{"cannot set up " + path_ + ": " + done.error()};
        }
        return std::unique_ptr<Connection>(std::move(connection));
    }

    std::vector<std::string> begin_statements(Transaction) const override {
        // Taking the write lock at the start means two writers never deadlock on an upgrade.
        return {"BEGIN IMMEDIATE"};
    }

private:
    const std::string path_;
};

}  // namespace

Result<std::unique_ptr<Database>> open_sqlite_database(const std::string& path, size_t connections) {
    auto database = std::make_unique<SqliteDatabase>(path, connections);
    // A first query makes a bad path or a failed setup show up here, before the database is handed
    // out.
    auto probe = database->run("SELECT 1");
    if (!probe) return Error{probe.error()};
    return std::unique_ptr<Database>(std::move(database));
}

}  // namespace quom::service
