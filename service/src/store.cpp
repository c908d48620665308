#include "store.hpp"

namespace quom::service {

Result<std::optional<Account>> find_account(Database& database, const std::string& user_id) {
    auto rows =
        database.run("SELECT id, email, discord_id, name, avatar, storage_bytes FROM users WHERE id = $1", {user_id});
    if (!rows) return Error{rows.error()};
    if (rows->empty()) return std::optional<Account>();
    const Row& r = (*rows)[0];
    return std::optional<Account>(
        Account{as_text(r[0]), as_text(r[1]), r[2].has_value(), as_text(r[3]), as_text(r[4]), as_int(r[5])});
}

Result<void> rename_account(Database& database, const std::string& user_id, const std::string& name) {
    auto done = database.run("UPDATE users SET name = $2 WHERE id = $1", {user_id, name});
    if (!done) return Error{done.error()};
    return {};
}

Result<int64_t> count_live_uploads(Database& database, const std::string& user_id, int64_t now) {
    auto rows = database.run(
        "SELECT COUNT(*) FROM uploads WHERE user_id = $1 AND (expires_at IS NULL OR expires_at > $2)", {user_id, now});
    if (!rows) return Error{rows.error()};
    return as_int((*rows)[0][0]);
}

Result<std::vector<UploadRecord>> live_uploads(Database& database, const std::string& user_id, int64_t now) {
    auto rows = database.run(
        "SELECT id, title, bytes, plays, duration_ms, created_at, expires_at, peaks FROM uploads "
        "WHERE user_id = $1 AND (expires_at IS NULL OR expires_at > $2) "
        "ORDER BY created_at DESC, id DESC",
        {user_id, now});
    if (!rows) return Error{rows.error()};
    std::vector<UploadRecord> uploads;
    uploads.reserve(rows->size());
    for (const Row& r : *rows) {
        uploads.push_back(UploadRecord{as_text(r[0]), as_text(r[1]), as_int(r[2]), as_int(r[3]), as_int(r[4]),
                                       as_int(r[5]), r[6] ? std::optional<int64_t>(as_int(r[6])) : std::nullopt,
                                       as_text(r[7])});
    }
    return uploads;
}

Result<bool> add_upload(Database& database, const NewUpload& upload, int64_t quota_bytes) {
    bool over_quota = false;
    auto stored = database.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
        auto counted = c.run(
            "UPDATE users SET storage_bytes = storage_bytes + $2 "
            "WHERE id = $1 AND storage_bytes + $2 <= $3 RETURNING storage_bytes",
            {upload.user_id, upload.bytes, quota_bytes});
        if (!counted) return Error{counted.error()};
        if (counted->empty()) {
            over_quota = true;
            return Error{"over quota"};
        }
        auto inserted = c.run(
            "INSERT INTO uploads (id, user_id, title, blob, bytes, duration_ms, peaks, created_at, expires_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
            {upload.id, upload.user_id, upload.title, upload.blob, upload.bytes, upload.duration_ms, upload.peaks,
             upload.created_at, upload.expires_at ? Param{*upload.expires_at} : Param{nullptr}});
        if (!inserted) return Error{inserted.error()};
        return {};
    });
    if (over_quota) return false;
    if (!stored) return Error{stored.error()};
    return true;
}

Result<std::optional<std::string>> remove_upload(Database& database, const std::string& id,
                                                 const std::string& user_id) {
    std::optional<std::string> blob;
    auto done = database.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
        auto deleted = c.run("DELETE FROM uploads WHERE id = $1 AND user_id = $2 RETURNING blob, bytes", {id, user_id});
        if (!deleted) return Error{deleted.error()};
        if (deleted->empty()) return {};
        auto freed = c.run("UPDATE users SET storage_bytes = storage_bytes - $2 WHERE id = $1",
                           {user_id, as_int((*deleted)[0][1])});
        if (!freed) return Error{freed.error()};
        blob = as_text((*deleted)[0][0]);
        return {};
    });
    if (!done) return Error{done.error()};
    return blob;
}

Result<std::vector<ExpiredUpload>> expired_uploads(Database& database, int64_t now) {
    auto rows = database.run(
        "SELECT id, blob FROM uploads WHERE expires_at IS NOT NULL AND expires_at <= $1 ORDER BY expires_at LIMIT 500",
        {now});
    if (!rows) return Error{rows.error()};
    std::vector<ExpiredUpload> uploads;
    uploads.reserve(rows->size());
    for (const Row& r : *rows) uploads.push_back(ExpiredUpload{as_text(r[0]), as_text(r[1])});
    return uploads;
}

Result<bool> remove_any_upload(Database& database, const std::string& id) {
    bool gone = false;
    auto done = database.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
        auto deleted = c.run("DELETE FROM uploads WHERE id = $1 RETURNING user_id, bytes", {id});
        if (!deleted) return Error{deleted.error()};
        if (deleted->empty()) return {};
        gone = true;
        auto freed = c.run("UPDATE users SET storage_bytes = storage_bytes - $2 WHERE id = $1",
                           {as_text((*deleted)[0][0]), as_int((*deleted)[0][1])});
        if (!freed) return Error{freed.error()};
        return {};
    });
    if (!done) return Error{done.error()};
    return gone;
}

Result<std::optional<SharedUpload>> find_shared_upload(Database& database, const std::string& id) {
    auto rows = database.run(
        "SELECT title, duration_ms, peaks, plays, expires_at, blob, bytes FROM uploads WHERE id = $1", {id});
    if (!rows) return Error{rows.error()};
    if (rows->empty()) return std::optional<SharedUpload>();
    const Row& r = (*rows)[0];
    return std::optional<SharedUpload>(SharedUpload{as_text(r[0]), as_int(r[1]), as_text(r[2]), as_int(r[3]),
                                                    r[4] ? std::optional<int64_t>(as_int(r[4])) : std::nullopt,
                                                    as_text(r[5]), as_int(r[6])});
}

Result<bool> record_play(Database& database, const std::string& id, int64_t now, bool counts) {
    auto found = counts ? database.run(
                              "UPDATE uploads SET plays = plays + 1 WHERE id = $1 "
                              "AND (expires_at IS NULL OR expires_at > $2) RETURNING plays",
                              {id, now})
                        : database.run(
                              "SELECT plays FROM uploads WHERE id = $1 "
                              "AND (expires_at IS NULL OR expires_at > $2)",
                              {id, now});
    if (!found) return Error{found.error()};
    return !found->empty();
}

}  // namespace quom::service
