/*
 * Runs the SQL for accounts, uploads, sign-ins and the shared cleanup on a Database the caller
 * passes in, keeping no state outside its tables. Where requests may race, a change mostly puts
 * its condition in the WHERE of a single statement, and a row from RETURNING tells the caller it
 * won. Work that needs several statements goes through with_connection instead. A missing row
 * comes back as false or an empty optional, apart from a database Error. users.storage_bytes is a
 * running total that add_upload raises and the two upload removals lower, so uploads rows must
 * come and go through them. Expiry is judged by the caller's clock, not the database's.
 */
#include "store.hpp"

namespace quom::service {
namespace {

// Sign-in requests are counted over the last minute.
constexpr int64_t kSignInWindow = 60 * 1000;
// The advisory lock the cleanup holds on PostgreSQL (the migrations' is 7243001).
constexpr int64_t kCleanupLockKey = 7243002;

}  // namespace

// Fields are filled by column position, so the SELECT list and the Account initializer must change
// together. Of discord_id only its presence is passed on, as the discord flag.
Result<std::optional<Account>> find_account(Database& database, const std::string& user_id) {
    auto rows =
        database.run("SELECT id, email, discord_id, name, avatar, storage_bytes FROM users WHERE id = $1", {user_id});
    if (!rows) return Error{rows.error()};
    if (rows->empty()) return std::optional<Account>();
    const Row& r = (*rows)[0];
    return std::optional<Account>(
        Account{as_text(r[0]), as_text(r[1]), r[2].has_value(), as_text(r[3]), as_text(r[4]), as_int(r[5])});
}

// An unknown user id still succeeds, because an UPDATE that matches no row is not an error.
Result<void> rename_account(Database& database, const std::string& user_id, const std::string& name) {
    auto done = database.run("UPDATE users SET name = $2 WHERE id = $1", {user_id, name});
    if (!done) return Error{done.error()};
    return {};
}

// An upload is live while expires_at is greater than now, or NULL. One expiring at 5000 is live at
// 4999 and expired at 5000, the exact complement of the test in expired_uploads, so an upload is
// never in both sets or in neither.
Result<int64_t> count_live_uploads(Database& database, const std::string& user_id, int64_t now) {
    auto rows = database.run(
        "SELECT COUNT(*) FROM uploads WHERE user_id = $1 AND (expires_at IS NULL OR expires_at > $2)", {user_id, now});
    if (!rows) return Error{rows.error()};
    // COUNT(*) without GROUP BY yields one row even when nothing matches, so the first row is
    // there to read.
    return as_int((*rows)[0][0]);
}

// Uses the same liveness condition as count_live_uploads; keep the two in step or the count and
// the list will disagree. Ordering by id after created_at gives uploads made in the same
// millisecond a stable order.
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
        // The quota check and the increase are one UPDATE, so two parallel uploads cannot both
        // pass on the same old total. With a quota of 100 and 70 stored, 30 bytes fit because 100
        // <= 100, while 31 match no row. A user id that does not exist matches no row either and
        // is reported the same way.
        auto counted = c.run(
            "UPDATE users SET storage_bytes = storage_bytes + $2 "
            "WHERE id = $1 AND storage_bytes + $2 <= $3 RETURNING storage_bytes",
            {upload.user_id, upload.bytes, quota_bytes});
        if (!counted) return Error{counted.error()};
        if (counted->empty()) {
            // The flag carries the refusal out of the lambda, since the Error returned next would
            // otherwise look like a database failure.
            over_quota = true;
            return Error{"over quota"};
        }
        // Runs after the bytes are counted and in the same transaction, so a failed insert must
        // return an Error for the increase to be undone with it.
        auto inserted = c.run(
            "INSERT INTO uploads (id, user_id, title, blob, bytes, duration_ms, peaks, created_at, expires_at, "
            "image_blob) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
            {upload.id, upload.user_id, upload.title, upload.blob, upload.bytes, upload.duration_ms, upload.peaks,
             upload.created_at, upload.expires_at ? Param{*upload.expires_at} : Param{nullptr},
             upload.image_blob ? Param{*upload.image_blob} : Param{nullptr}});
        if (!inserted) return Error{inserted.error()};
        return {};
    });
    // Has to be tested before stored, which also holds an error in this case.
    if (over_quota) return false;
    if (!stored) return Error{stored.error()};
    return true;
}

namespace {

// Reads two neighbouring columns starting at first, so a query that uses it must select blob and
// then image_blob. A NULL image becomes an empty optional.
UploadBlobs blobs_of(const Row& r, size_t first) {
    return UploadBlobs{as_text(r[first]),
                       r[first + 1] ? std::optional<std::string>(as_text(r[first + 1])) : std::nullopt};
}

}  // namespace

Result<std::optional<UploadBlobs>> remove_upload(Database& database, const std::string& id,
                                                 const std::string& user_id) {
    std::optional<UploadBlobs> blobs;
    auto done = database.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
        // Matching user_id as well keeps one account from deleting another's upload. RETURNING is
        // the only chance to learn the size and blob names, as the row is gone afterwards.
        auto deleted = c.run("DELETE FROM uploads WHERE id = $1 AND user_id = $2 RETURNING bytes, blob, image_blob",
                             {id, user_id});
        if (!deleted) return Error{deleted.error()};
        // Nothing matched, so the storage total stays untouched and blobs stays empty, which the
        // caller sees as no such upload.
        if (deleted->empty()) return {};
        auto freed = c.run("UPDATE users SET storage_bytes = storage_bytes - $2 WHERE id = $1",
                           {user_id, as_int((*deleted)[0][0])});
        if (!freed) return Error{freed.error()};
        // Set only once both statements have worked. Column 0 holds bytes, so the blob pair starts
        // at 1.
        blobs = blobs_of((*deleted)[0], 1);
        return {};
    });
    if (!done) return Error{done.error()};
    return blobs;
}

// A longer backlog takes several calls, and the rows of one batch must be deleted before the next
// call or the same ones come back. The uploads are only listed here; remove_any_upload does the
// deleting.
Result<std::vector<ExpiredUpload>> expired_uploads(Database& database, int64_t now) {
    auto rows = database.run(
        "SELECT id, blob, image_blob FROM uploads WHERE expires_at IS NOT NULL AND expires_at <= $1 "
        "ORDER BY expires_at LIMIT 500",
        {now});
    if (!rows) return Error{rows.error()};
    std::vector<ExpiredUpload> uploads;
    uploads.reserve(rows->size());
    for (const Row& r : *rows) uploads.push_back(ExpiredUpload{as_text(r[0]), blobs_of(r, 1)});
    return uploads;
}

Result<bool> remove_any_upload(Database& database, const std::string& id) {
    bool gone = false;
    auto done = database.with_connection(Database::Transaction::Normal, [&](Connection& c) -> Result<void> {
        // The owner is not known to the caller, so it is taken from the deleted row to find whose
        // total to lower. When two cleanups meet on one upload, only the one whose DELETE returns
        // the row frees the bytes, so they are not subtracted twice.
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

// Expiry is not filtered here but returned in expires_at, which leaves the caller to decide what
// an expired link shows.
Result<std::optional<SharedUpload>> find_shared_upload(Database& database, const std::string& id) {
    auto rows = database.run(
        "SELECT title, duration_ms, peaks, plays, expires_at, blob, bytes, image_blob FROM uploads WHERE id = $1",
        {id});
    if (!rows) return Error{rows.error()};
    if (rows->empty()) return std::optional<SharedUpload>();
    const Row& r = (*rows)[0];
    return std::optional<SharedUpload>(SharedUpload{as_text(r[0]), as_int(r[1]), as_text(r[2]), as_int(r[3]),
                                                    r[4] ? std::optional<int64_t>(as_int(r[4])) : std::nullopt,
                                                    as_text(r[5]), as_int(r[6]),
                                                    r[7] ? std::optional<std::string>(as_text(r[7])) : std::nullopt});
}

// The image_blob IS NULL condition lets only the first writer through. After a false result, the
// upload does not refer to the blob the caller passed.
Result<bool> set_upload_image(Database& database, const std::string& id, const std::string& image_blob) {
    auto rows = database.run("UPDATE uploads SET image_blob = $2 WHERE id = $1 AND image_blob IS NULL RETURNING id",
                             {id, image_blob});
    if (!rows) return Error{rows.error()};
    return !rows->empty();
}

// Both branches share the liveness condition and return a row only for a live upload, so the
// answer is the same whether or not the play is counted. Adding 1 inside the UPDATE keeps parallel
// plays from overwriting each other.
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

namespace {

// For statements whose rows do not matter: keeps the error and drops the rest, so a statement that
// changed nothing counts as success.
Result<void> done_or_error(const Result<Rows>& rows) {
    if (!rows) return Error{rows.error()};
    return {};
}

// Turns a lookup of one text column into three outcomes: an error, an empty optional for no row,
// or the first row's value.
Result<std::optional<std::string>> first_text(const Result<Rows>& rows) {
    if (!rows) return Error{rows.error()};
    if (rows->empty()) return std::optional<std::string>();
    return std::optional<std::string>(as_text((*rows)[0][0]));
}

}  // namespace

// Used and replaced codes count too, because replace_codes only marks rows and leaves them in the
// table. Asking for a new code therefore does not reset the count.
Result<int64_t> count_codes_for_email(Database& database, const std::string& email, int64_t since) {
    auto rows = database.run("SELECT COUNT(*) FROM codes WHERE email = $1 AND created_at > $2", {email, since});
    if (!rows) return Error{rows.error()};
    return as_int((*rows)[0][0]);
}

Result<int64_t> count_codes_for_client(Database& database, const std::string& client, int64_t since) {
    auto rows = database.run("SELECT COUNT(*) FROM codes WHERE client = $1 AND created_at > $2", {client, since});
    if (!rows) return Error{rows.error()};
    return as_int((*rows)[0][0]);
}

// Must run before add_code when a code is replaced, since it marks every unused code of the
// address, including one just added.
Result<void> replace_codes(Database& database, const std::string& email) {
    return done_or_error(database.run("UPDATE codes SET used = 1 WHERE email = $1 AND used = 0", {email}));
}

Result<void> add_code(Database& database, const NewCode& code) {
    return done_or_error(
        database.run("INSERT INTO codes (id, email, client, salt, hash, created_at, expires_at) "
                     "VALUES ($1, $2, $3, $4, $5, $6, $7)",
                     {code.id, code.email, code.client, code.salt, code.hash, code.created_at, code.expires_at}));
}

// Neither expiry nor the number of tries is looked at here; count_code_try applies both to the id
// returned.
Result<std::optional<SignInCode>> latest_code(Database& database, const std::string& email) {
    auto rows = database.run(
        "SELECT id, salt, hash FROM codes WHERE email = $1 AND used = 0 "
        "ORDER BY created_at DESC, id DESC LIMIT 1",
        {email});
    if (!rows) return Error{rows.error()};
    if (rows->empty()) return std::optional<SignInCode>();
    const Row& r = (*rows)[0];
    return std::optional<SignInCode>(SignInCode{as_text(r[0]), as_text(r[1]), as_text(r[2])});
}

// With max_attempts 5, a code at 4 attempts goes to 5 and returns true, and the next call matches
// no row. The limit is tested in the same UPDATE that raises the count, so parallel requests
// cannot exceed it.
Result<bool> count_code_try(Database& database, const std::string& id, int64_t max_attempts, int64_t now) {
    auto rows = database.run(
        "UPDATE codes SET attempts = attempts + 1 "
        "WHERE id = $1 AND used = 0 AND attempts < $2 AND expires_at > $3 RETURNING attempts",
        {id, max_attempts, now});
    if (!rows) return Error{rows.error()};
    return !rows->empty();
}

// The used = 0 condition decides between parallel requests: the first flips the flag and gets the
// id back, a later one gets no row.
Result<bool> use_code(Database& database, const std::string& id) {
    auto rows = database.run("UPDATE codes SET used = 1 WHERE id = $1 AND used = 0 RETURNING id", {id});
    if (!rows) return Error{rows.error()};
    return !rows->empty();
}

// Success does not mean user_id was stored: when the address is already present, the existing
// account keeps its own id. Look the id up with find_account_id_by_email afterwards. Only a clash
// on email is passed over; other constraint failures are still errors.
Result<void> add_email_account(Database& database, const std::string& user_id, const std::string& email,
                               int64_t created_at) {
    return done_or_error(
        database.run("INSERT INTO users (id, email, created_at) VALUES ($1, $2, $3) ON CONFLICT (email) DO NOTHING",
                     {user_id, email, created_at}));
}

Result<std::optional<std::string>> find_account_id_by_email(Database& database, const std::string& email) {
    return first_text(database.run("SELECT id FROM users WHERE email = $1", {email}));
}

Result<void> add_token(Database& database, const std::string& hash, const std::string& user_id,
                       const std::string& device, int64_t created_at) {
    return done_or_error(database.run("INSERT INTO tokens (hash, user_id, device, created_at) VALUES ($1, $2, $3, $4)",
                                      {hash, user_id, device, created_at}));
}

// A revoked token and an unknown one give the same empty result. Revoking sets revoked_at and
// keeps the row, so this condition is what stops a revoked token from being found.
Result<std::optional<TokenRecord>> find_live_token(Database& database, const std::string& hash) {
    auto rows = database.run("SELECT hash, user_id FROM tokens WHERE hash = $1 AND revoked_at IS NULL", {hash});
    if (!rows) return Error{rows.error()};
    if (rows->empty()) return std::optional<TokenRecord>();
    const Row& r = (*rows)[0];
    return std::optional<TokenRecord>(TokenRecord{as_text(r[0]), as_text(r[1])});
}

// Succeeds for an unknown hash as well, and revoking again overwrites the earlier time.
Result<void> revoke_token(Database& database, const std::string& hash, int64_t now) {
    return done_or_error(database.run("UPDATE tokens SET revoked_at = $2 WHERE hash = $1", {hash, now}));
}

Result<void> add_discord_sign_in(Database& database, const NewDiscordSignIn& sign_in) {
    return done_or_error(
        database.run("INSERT INTO discord_sign_ins (state_hash, port, challenge, expires_at) "
                     "VALUES ($1, $2, $3, $4) ON CONFLICT (state_hash) DO NOTHING",
                     {sign_in.state_hash, sign_in.port, sign_in.challenge, sign_in.expires_at}));
}

// Only looks, so the sign-in may still expire or be ended by another request before
// end_discord_sign_in runs; that call's result is the one to act on.
Result<bool> discord_sign_in_waits(Database& database, const std::string& state_hash, int64_t now) {
    auto rows =
        database.run("SELECT port FROM discord_sign_ins WHERE state_hash = $1 AND expires_at > $2", {state_hash, now});
    if (!rows) return Error{rows.error()};
    return !rows->empty();
}

// Deleting and reading in one statement makes the state usable once. An expired row does not match
// and stays until remove_stale_sign_ins deletes it.
Result<std::optional<DiscordSignIn>> end_discord_sign_in(Database& database, const std::string& state_hash,
                                                         int64_t now) {
    auto rows = database.run(
        "DELETE FROM discord_sign_ins WHERE state_hash = $1 AND expires_at > $2 "
        "RETURNING port, challenge",
        {state_hash, now});
    if (!rows) return Error{rows.error()};
    if (rows->empty()) return std::optional<DiscordSignIn>();
    const Row& r = (*rows)[0];
    return std::optional<DiscordSignIn>(DiscordSignIn{as_int(r[0]), as_text(r[1])});
}

Result<void> add_discord_grant(Database& database, const NewDiscordGrant& grant) {
    return done_or_error(
        database.run("INSERT INTO discord_grants (grant_hash, user_id, challenge, expires_at) "
                     "VALUES ($1, $2, $3, $4)",
                     {grant.grant_hash, grant.user_id, grant.challenge, grant.expires_at}));
}

// Works like end_discord_sign_in: the request whose DELETE returns the row owns the grant, and an
// expired grant is left for the cleanup.
Result<std::optional<DiscordGrant>> take_discord_grant(Database& database, const std::string& grant_hash, int64_t now) {
    auto rows = database.run(
        "DELETE FROM discord_grants WHERE grant_hash = $1 AND expires_at > $2 "
        "RETURNING user_id, challenge",
        {grant_hash, now});
    if (!rows) return Error{rows.error()};
    if (rows->empty()) return std::optional<DiscordGrant>();
    const Row& r = (*rows)[0];
    return std::optional<DiscordGrant>(DiscordGrant{as_text(r[0]), as_text(r[1])});
}

Result<std::optional<std::string>> find_account_id_by_discord(Database& database, const std::string& discord_id) {
    return first_text(database.run("SELECT id FROM users WHERE discord_id = $1", {discord_id}));
}

// The discord_id IS NULL condition keeps an existing link from being replaced. Since discord_id is
// unique, as the ON CONFLICT in add_discord_account requires, linking a Discord user who already
// belongs to another account gives an Error, not an empty result.
Result<std::optional<std::string>> link_discord_by_email(Database& database, const std::string& discord_id,
                                                         const std::string& email) {
    return first_text(database.run(
        "UPDATE users SET discord_id = $1 WHERE email = $2 AND discord_id IS NULL RETURNING id", {discord_id, email}));
}

// As with add_email_account, an existing account keeps its own id, so read the id back with
// find_account_id_by_discord. No email is stored here.
Result<void> add_discord_account(Database& database, const NewDiscordAccount& account) {
    return done_or_error(
        database.run("INSERT INTO users (id, discord_id, name, avatar, created_at) VALUES ($1, $2, $3, $4, $5) "
                     "ON CONFLICT (discord_id) DO NOTHING",
                     {account.id, account.discord_id, account.name, account.avatar, account.created_at}));
}

Result<void> set_avatar(Database& database, const std::string& user_id, const std::string& avatar) {
    return done_or_error(database.run("UPDATE users SET avatar = $2 WHERE id = $1", {user_id, avatar}));
}

Result<bool> count_sign_in_request(Database& database, const std::string& client, int64_t now, int64_t per_minute) {
    bool allowed = false;
    // Counting and inserting are separate statements, so they need the exclusive transaction:
    // otherwise two requests could both read a count just under the limit and both be let in.
    auto done = database.with_connection(Database::Transaction::Exclusive, [&](Connection& c) -> Result<void> {
        auto counted =
            c.run("SELECT COUNT(*) FROM auth_requests WHERE client = $1 AND at > $2", {client, now - kSignInWindow});
        if (!counted) return Error{counted.error()};
        // With per_minute 10, nine earlier requests let this one in as the tenth, and ten refuse
        // it. A refused request adds no row, so repeated refusals do not lengthen the wait.
        if (as_int((*counted)[0][0]) >= per_minute) return {};
        auto noted = c.run("INSERT INTO auth_requests (client, at) VALUES ($1, $2)", {client, now});
        if (!noted) return Error{noted.error()};
        allowed = true;
        return {};
    });
    if (!done) return Error{done.error()};
    return allowed;
}

// The four deletes are separate statements, not one transaction, so what the others removed stays
// removed when one fails.
Result<void> remove_stale_sign_ins(Database& database, int64_t codes_until, int64_t now) {
    auto codes = database.run("DELETE FROM codes WHERE created_at <= $1", {codes_until});
    auto sign_ins = database.run("DELETE FROM discord_sign_ins WHERE expires_at <= $1", {now});
    auto grants = database.run("DELETE FROM discord_grants WHERE expires_at <= $1", {now});
    // Removes exactly the rows count_sign_in_request no longer counts: at now = 100000 it deletes
    // those at or before 40000, while the count takes those after 40000. Both must use the same
    // window.
    auto requests = database.run("DELETE FROM auth_requests WHERE at <= $1", {now - kSignInWindow});
    // Holds pointers so that the results are not copied; their order decides which failure is
    // reported.
    for (const auto* done : {&codes, &sign_ins, &grants, &requests})
        if (!*done) return Error{done->error()};
    return {};
}

Result<bool> while_cleaning_alone(Database& database, const std::string& holder, int64_t now, int64_t lease_ms,
                                  const std::function<void()>& work) {
    if (database.kind() == "postgres") {
        // A session lock on a connection of its own, held while `work` uses the pool.
        bool held = false;
        // An advisory lock belongs to the session that took it, so taking and releasing it must
        // happen on this same connection.
        auto done = database.with_own_connection([&](Connection& c) -> Result<void> {
            // The try form returns at once instead of waiting for the holder. Advisory lock keys
            // are shared across the whole database, so this one must differ from any other in use
            // there.
            auto taken = c.run("SELECT pg_try_advisory_lock($1)", {kCleanupLockKey});
            if (!taken) return Error{taken.error()};
            // PostgreSQL writes a boolean as t or f in text form. Anything but t leaves held
            // false, and work is skipped.
            if (as_text((*taken)[0][0]) != "t") return {};
            held = true;
            work();
            // Closing the connection would drop the lock too; unlocking says so plainly.
            (void)c.run("SELECT pg_advisory_unlock($1)", {kCleanupLockKey});
            return {};
        });
        if (!done) return Error{done.error()};
        return held;
    }
    // Taken when no one holds it, or the holder's lease has lapsed.
    auto taken = database.run(
        "INSERT INTO leases (name, holder, expires_at) VALUES ('cleanup', $1, $2) "
        "ON CONFLICT (name) DO UPDATE SET holder = excluded.holder, expires_at = excluded.expires_at "
        "WHERE leases.expires_at <= $3 RETURNING holder",
        {holder, now + lease_ms, now});
    if (!taken) return Error{taken.error()};
    if (taken->empty()) return false;
    work();
    // Matching the holder keeps this from deleting the lease of another instance that took over
    // after a lapse. If the delete itself fails, the caller gets an Error although work has
    // already run, and the row blocks others until it lapses.
    auto released = database.run("DELETE FROM leases WHERE name = 'cleanup' AND holder = $1", {holder});
    if (!released) return Error{released.error()};
    return true;
}

// Reads no table, so it tests that a query gets through and says nothing about the schema.
Result<void> check_database(Database& database) {
    auto rows = database.run("SELECT 1");
    if (!rows) return Error{rows.error()};
    return {};
}

}  // namespace quom::service
