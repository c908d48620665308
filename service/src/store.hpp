#pragma once

// The records of accounts and uploads as the routes use them: each query of one resource
// in one place, its rows read into structs. Times are milliseconds since 1970 (UTC).

#include "database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quom::service {

struct Account {
    std::string id;
    std::string email;  // empty for an account made by Discord without one
    bool discord = false;
    std::string name;
    std::string avatar;
    int64_t storage_bytes = 0;
};

Result<std::optional<Account>> find_account(Database& database, const std::string& user_id);
Result<void> rename_account(Database& database, const std::string& user_id, const std::string& name);

struct UploadRecord {
    std::string id;
    std::string title;
    int64_t bytes = 0;
    int64_t plays = 0;
    int64_t duration_ms = 0;
    int64_t created_at = 0;
    std::optional<int64_t> expires_at;  // none: never expires
    std::string peaks;                  // as stored
};

// An account's uploads that have not expired by `now`: how many, and each, newest first.
Result<int64_t> count_live_uploads(Database& database, const std::string& user_id, int64_t now);
Result<std::vector<UploadRecord>> live_uploads(Database& database, const std::string& user_id, int64_t now);

struct NewUpload {
    std::string id;
    std::string user_id;
    std::string title;
    std::string blob;
    int64_t bytes = 0;
    int64_t duration_ms = 0;
    std::string peaks;
    int64_t created_at = 0;
    std::optional<int64_t> expires_at;
};

// Records the upload and counts its bytes against the account, in one transaction; false
// (and nothing recorded) when that would take the account past `quota_bytes`.
Result<bool> add_upload(Database& database, const NewUpload& upload, int64_t quota_bytes);

// Deletes the account's upload and frees its bytes, in one transaction; returns the blob
// of its bytes, or none when the account has no such upload.
Result<std::optional<std::string>> remove_upload(Database& database, const std::string& id, const std::string& user_id);

// Uploads past their expiry by `now`, soonest expired first, at most 500 of them.
struct ExpiredUpload {
    std::string id;
    std::string blob;
};
Result<std::vector<ExpiredUpload>> expired_uploads(Database& database, int64_t now);
// Deletes an upload whoever owns it and frees its bytes, in one transaction; false when
// it was already gone.
Result<bool> remove_any_upload(Database& database, const std::string& id);

// An upload as its share link shows it, expired or not.
struct SharedUpload {
    std::string title;
    int64_t duration_ms = 0;
    std::string peaks;  // as stored
    int64_t plays = 0;
    std::optional<int64_t> expires_at;
    std::string blob;
    int64_t bytes = 0;
};
Result<std::optional<SharedUpload>> find_shared_upload(Database& database, const std::string& id);
// A play of an upload that has not expired by `now`: counted when `counts`, else only
// looked up. False when there is no such upload.
Result<bool> record_play(Database& database, const std::string& id, int64_t now, bool counts);

}  // namespace quom::service
