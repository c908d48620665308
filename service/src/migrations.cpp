#include "migrations.hpp"

namespace quom::service {
namespace {

struct Migration {
    int number;
    std::vector<const char*> statements;
};

// Append only: a migration that has shipped is never edited, a change is a new number.
// Times are milliseconds since 1970; secrets are stored only as hashes.
const std::vector<Migration>& migrations() {
    static const std::vector<Migration> list = {
        {1,
         {
             "CREATE TABLE users ("
             " id TEXT PRIMARY KEY,"
             " email TEXT UNIQUE,"
             " discord_id TEXT UNIQUE,"
             " name TEXT NOT NULL DEFAULT '',"
             " avatar TEXT NOT NULL DEFAULT '',"
             " storage_bytes BIGINT NOT NULL DEFAULT 0,"
             " created_at BIGINT NOT NULL)",
             "CREATE TABLE tokens ("
             " hash TEXT PRIMARY KEY,"
             " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
             " device TEXT NOT NULL DEFAULT '',"
             " created_at BIGINT NOT NULL,"
             " revoked_at BIGINT)",
             "CREATE INDEX tokens_user ON tokens(user_id)",
             "CREATE TABLE codes ("
             " id TEXT PRIMARY KEY,"
             " email TEXT NOT NULL,"
             " client TEXT NOT NULL,"
             " salt TEXT NOT NULL,"
             " hash TEXT NOT NULL,"
             " created_at BIGINT NOT NULL,"
             " expires_at BIGINT NOT NULL,"
             " attempts INTEGER NOT NULL DEFAULT 0,"
             " used INTEGER NOT NULL DEFAULT 0)",
             "CREATE INDEX codes_email ON codes(email, created_at)",
             "CREATE INDEX codes_client ON codes(client, created_at)",
             "CREATE TABLE parked_tokens ("
             " state_hash TEXT PRIMARY KEY,"
             " sealed TEXT NOT NULL,"
             " expires_at BIGINT NOT NULL)",
             "CREATE TABLE uploads ("
             " id TEXT PRIMARY KEY,"
             " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
             " title TEXT NOT NULL,"
             " blob TEXT NOT NULL,"
             " bytes BIGINT NOT NULL,"
             " duration_ms BIGINT NOT NULL,"
             " peaks TEXT NOT NULL,"
             " plays BIGINT NOT NULL DEFAULT 0,"
             " created_at BIGINT NOT NULL,"
             " expires_at BIGINT)",
             "CREATE INDEX uploads_user ON uploads(user_id, created_at)",
             "CREATE INDEX uploads_expiry ON uploads(expires_at)",
         }},
        // Discord sign-ins go back to the program that started them: a sign-in remembers the
        // program's loopback port and challenge, and ends in a one-time grant that only the
        // program's verifier turns into a token. Tokens are no longer parked for a state.
        {2,
         {
             "DROP TABLE parked_tokens",
             "CREATE TABLE discord_sign_ins ("
             " state_hash TEXT PRIMARY KEY,"
             " port INTEGER NOT NULL,"
             " challenge TEXT NOT NULL,"
             " expires_at BIGINT NOT NULL)",
             "CREATE INDEX discord_sign_ins_expiry ON discord_sign_ins(expires_at)",
             "CREATE TABLE discord_grants ("
             " grant_hash TEXT PRIMARY KEY,"
             " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
             " challenge TEXT NOT NULL,"
             " expires_at BIGINT NOT NULL)",
             "CREATE INDEX discord_grants_expiry ON discord_grants(expires_at)",
         }},
        // Several instances share one database: the sign-in requests of each client are
        // counted here, not in each instance's memory, and one instance at a time cleans up
        // (on SQLite under a lease kept in `leases`; PostgreSQL uses an advisory lock).
        {3,
         {
             "CREATE TABLE auth_requests ("
             " client TEXT NOT NULL,"
             " at BIGINT NOT NULL)",
             "CREATE INDEX auth_requests_client ON auth_requests(client, at)",
             "CREATE INDEX auth_requests_at ON auth_requests(at)",
             "CREATE TABLE leases ("
             " name TEXT PRIMARY KEY,"
             " holder TEXT NOT NULL,"
             " expires_at BIGINT NOT NULL)",
         }},
        // Each upload keeps the picture its share link unfurls with, beside its audio;
        // uploads from before have none until their picture is first asked for.
        {4,
         {
             "ALTER TABLE uploads ADD COLUMN image_blob TEXT",
         }},
    };
    return list;
}

}  // namespace

int latest_migration() { return migrations().back().number; }

Result<void> apply_migrations(Database& database) {
    auto created =
        database.run("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT)");
    if (!created) return Error{created.error()};
    for (const auto& migration : migrations()) {
        auto done =
            database.with_connection(Database::Transaction::Exclusive, [&](Connection& connection) -> Result<void> {
                auto seen = connection.run("SELECT version FROM schema_migrations WHERE version = $1",
                                           {int64_t{migration.number}});
                if (!seen) return Error{seen.error()};
                if (!seen->empty()) return {};
                for (const char* statement : migration.statements) {
                    auto ran = connection.run(statement);
                    if (!ran) return Error{"migration " + std::to_string(migration.number) + ": " + ran.error()};
                }
                auto noted = connection.run("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
                                            {int64_t{migration.number}, int64_t{0}});
                if (!noted) return Error{noted.error()};
                return {};
            });
        if (!done) return done;
    }
    return {};
}

}  // namespace quom::service
