#pragma once

// The records of accounts, uploads and sign-ins as the routes use them: each query of one
// resource in one place, its rows read into structs. Times are milliseconds since 1970 (UTC).

#include "database.hpp"

#include <cstdint>
#include <functional>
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
    std::optional<std::string> image_blob;  // its link picture, when one was drawn
};

// Records the upload and counts its bytes against the account, in one transaction; false
// (and nothing recorded) when that would take the account past `quota_bytes`.
Result<bool> add_upload(Database& database, const NewUpload& upload, int64_t quota_bytes);

// The blobs an upload keeps: its audio, and its link picture when it has one.
struct UploadBlobs {
    std::string audio;
    std::optional<std::string> image;
};

// Deletes the account's upload and frees its bytes, in one transaction; returns its
// blobs, or none when the account has no such upload.
Result<std::optional<UploadBlobs>> remove_upload(Database& database, const std::string& id, const std::string& user_id);

// Uploads past their expiry by `now`, soonest expired first, at most 500 of them.
struct ExpiredUpload {
    std::string id;
    UploadBlobs blobs;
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
    std::optional<std::string> image_blob;  // none for uploads made before link pictures
};
Result<std::optional<SharedUpload>> find_shared_upload(Database& database, const std::string& id);
// Keeps a link picture drawn after the upload; false (and nothing changed) when the upload
// is gone or another request kept one first.
Result<bool> set_upload_image(Database& database, const std::string& id, const std::string& image_blob);
// A play of an upload that has not expired by `now`: counted when `counts`, else only
// looked up. False when there is no such upload.
Result<bool> record_play(Database& database, const std::string& id, int64_t now, bool counts);

// Sign-in codes. A code is kept as a salted hash; comparing it is the caller's, in
// constant time.
struct NewCode {
    std::string id;
    std::string email;
    std::string client;
    std::string salt;
    std::string hash;
    int64_t created_at = 0;
    int64_t expires_at = 0;
};
// Codes made after `since` for an address, and for a client.
Result<int64_t> count_codes_for_email(Database& database, const std::string& email, int64_t since);
Result<int64_t> count_codes_for_client(Database& database, const std::string& client, int64_t since);
// Marks the address's unused codes used: a new code replaces them.
Result<void> replace_codes(Database& database, const std::string& email);
Result<void> add_code(Database& database, const NewCode& code);

struct SignInCode {
    std::string id;
    std::string salt;
    std::string hash;
};
// The address's newest unused code, expired or not.
Result<std::optional<SignInCode>> latest_code(Database& database, const std::string& email);
// Counts a try of the code in one statement, so parallel guesses share the tries; false
// (and nothing counted) when it is used, expired by `now` or out of its `max_attempts`.
Result<bool> count_code_try(Database& database, const std::string& id, int64_t max_attempts, int64_t now);
// Marks the code used in one statement; false when it already was, so only one request
// uses it.
Result<bool> use_code(Database& database, const std::string& id);

// Makes an account for the address unless it has one.
Result<void> add_email_account(Database& database, const std::string& user_id, const std::string& email,
                               int64_t created_at);
// The id of the address's account, or none.
Result<std::optional<std::string>> find_account_id_by_email(Database& database, const std::string& email);

// Bearer tokens, kept as hashes. Comparing the hash found is the caller's, in constant time.
Result<void> add_token(Database& database, const std::string& hash, const std::string& user_id,
                       const std::string& device, int64_t created_at);
struct TokenRecord {
    std::string hash;
    std::string user_id;
};
// The token of that hash unless it is revoked, or none.
Result<std::optional<TokenRecord>> find_live_token(Database& database, const std::string& hash);
Result<void> revoke_token(Database& database, const std::string& hash, int64_t now);

// Discord sign-ins, kept by the hash of their state until they end or expire.
struct NewDiscordSignIn {
    std::string state_hash;
    int64_t port = 0;
    std::string challenge;
    int64_t expires_at = 0;
};
// Remembers a started sign-in; a state already started keeps its first one.
Result<void> add_discord_sign_in(Database& database, const NewDiscordSignIn& sign_in);
// Whether a sign-in of that state waits at `now`.
Result<bool> discord_sign_in_waits(Database& database, const std::string& state_hash, int64_t now);
struct DiscordSignIn {
    int64_t port = 0;
    std::string challenge;
};
// Ends the waiting sign-in in one statement and returns it; none when it expired or
// another request ended it first.
Result<std::optional<DiscordSignIn>> end_discord_sign_in(Database& database, const std::string& state_hash,
                                                         int64_t now);

// Grants a finished Discord sign-in hands its program, kept as hashes.
struct NewDiscordGrant {
    std::string grant_hash;
    std::string user_id;
    std::string challenge;
    int64_t expires_at = 0;
};
Result<void> add_discord_grant(Database& database, const NewDiscordGrant& grant);
struct DiscordGrant {
    std::string user_id;
    std::string challenge;
};
// Deletes the grant in one statement and returns it, so only one request takes it; none
// when it expired by `now` or was taken.
Result<std::optional<DiscordGrant>> take_discord_grant(Database& database, const std::string& grant_hash, int64_t now);

// Accounts by Discord.
struct NewDiscordAccount {
    std::string id;
    std::string discord_id;
    std::string name;
    std::string avatar;
    int64_t created_at = 0;
};
// The id of the account of that Discord user, or none.
Result<std::optional<std::string>> find_account_id_by_discord(Database& database, const std::string& discord_id);
// Links the Discord user to the account of the address unless that account has a Discord
// user already; returns the account's id, or none when nothing was linked.
Result<std::optional<std::string>> link_discord_by_email(Database& database, const std::string& discord_id,
                                                         const std::string& email);
// Makes an account for the Discord user unless it has one.
Result<void> add_discord_account(Database& database, const NewDiscordAccount& account);
Result<void> set_avatar(Database& database, const std::string& user_id, const std::string& avatar);

// Counts a sign-in request of the client at `now`, unless the client already made
// `per_minute` of them in the minute before; then false, and nothing is counted. Every
// instance on the database shares the count: the check and the count are one exclusive
// transaction.
Result<bool> count_sign_in_request(Database& database, const std::string& client, int64_t now, int64_t per_minute);

// Deletes codes made at or before `codes_until`, and Discord sign-ins and grants expired
// by `now`, and sign-in requests older than a minute; each step runs even when an earlier
// one fails, and the first failure is returned.
Result<void> remove_stale_sign_ins(Database& database, int64_t codes_until, int64_t now);

// Runs `work` while this instance (`holder`, unique to it) holds the cleanup lock, which
// one instance at a time may hold: on PostgreSQL a session advisory lock, which the server
// drops with the session should the instance die; on SQLite a lease row that lapses at
// `now` + `lease_ms`. False, without running `work`, when another instance holds it.
Result<bool> while_cleaning_alone(Database& database, const std::string& holder, int64_t now, int64_t lease_ms,
                                  const std::function<void()>& work);

// Whether the database answers a query now, for the health check.
Result<void> check_database(Database& database);

}  // namespace quom::service
