/*
 * Finds a newer release over HTTP and installs it by download, signature check, unpacking and a
 * link switch. check() yields the AvailableUpdate that download_and_install() takes; both build
 * their request with new_request() and receive headers and body through the callbacks here. An
 * install works under scratch names until its renames, and a cleanup object removes what an early
 * return leaves behind. Restarting is a separate call: an install only changes which version
 * starts next.
 */
#include "curl_updater.hpp"

#include "quom/minisign.hpp"
#include "quom/version.hpp"
#include "quom/version_order.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace quom::linux_platform {
namespace fs = std::filesystem;

namespace {

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct ArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The result of fclose is dropped, so a writer must flush and check before the handle goes.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Sets the options that the manifest request and the download share. The handle is null when
// libcurl cannot make one, so callers test it first. Global setup runs once even when two workers
// arrive together.
CurlHandle new_request(const std::string& url, const UpdaterConfig& config) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlHandle curl(curl_easy_init());
    if (!curl) return curl;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.connect_timeout.count()));
    // Under 1 byte per second for stall_timeout ends the transfer. No total limit is set here, so
    // a slow download that keeps moving may take as long as it needs.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(config.stall_timeout.count()));
    // Requests run on worker threads, where libcurl's signal-based timeouts must stay off.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, ("QUOM/" + std::string(kVersion)).c_str());
    return curl;
}

// The status line of the last response ("404 Not Found"), the redirects' replaced by it.
size_t keep_status_line(char* data, size_t size, size_t count, void* status_line) {
    // libcurl passes one header line per call, without a terminating null. "HTTP/1.1 404 Not
    // Found\r\n" is kept as "404 Not Found"; a status line with no space leaves the text empty,
    // and status_text() then uses the number.
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        std::string_view rest =
            line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
        *static_cast<std::string*>(status_line) = std::string(rest);
    }
    return size * count;
}

// 0 until a response has arrived, so a failed connection passes the callers' `>= 300` tests and is
// reported as a transfer error.
long response_code(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string status_text(CURL* curl, const std::string& status_line) {
    return status_line.empty() ? std::to_string(response_code(curl)) : status_line;
}

size_t append_text(char* data, size_t size, size_t count, void* body) {
    auto* text = static_cast<std::string*>(body);
    constexpr size_t kLargestManifest = 1 << 20;
    // A count other than the one given makes libcurl abort, so an oversized body ends as a failed
    // fetch instead of filling memory.
    if (text->size() + size * count > kLargestManifest) return 0;  // not a manifest
    text->append(data, size * count);
    return size * count;
}

// A name beside `target` that nobody else picks.
fs::path scratch_name(const fs::path& folder, const std::string& stem) {
    // The process id separates processes and the counter separates calls within one:
    // ".download.tmp-4120-0", then "-1". The leading dot matters too, since the sweep of old
    // versions skips such names.
    static std::atomic<unsigned> counter{0};
    return folder / ("." + stem + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Copies entries from the reader to the disk writer and stops at the first result that is not
// ARCHIVE_OK, warnings included. A failure leaves a partial tree in `into` for the caller to
// remove.
Result<void> unpack(const fs::path& tarball, const fs::path& into) {
    std::unique_ptr<archive, ArchiveReadFree> reader(archive_read_new());
    std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_disk_new());
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    // Entries stay inside the folder: no "..", no writing through links, and no absolute
    // names (refused below, since every entry is placed under `into` by its full path).
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    // The error text belongs to the archive object that failed, so each caller passes that one.
    auto failed = [](archive* a) {
        return Error{"The release could not be unpacked: " +
                     std::string(archive_error_string(a) ? archive_error_string(a) : "unknown error")};
    };
    if (archive_read_open_filename(reader.get(), tarball.c_str(), 1 << 16) != ARCHIVE_OK) return failed(reader.get());
    for (;;) {
        archive_entry* entry = nullptr;
        const int read = archive_read_next_header(reader.get(), &entry);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) return failed(reader.get());
        const char* name = archive_entry_pathname(entry);
        const char* link = archive_entry_hardlink(entry);
        // Joining paths drops the left side when the right is absolute: `into / "/etc/x"` is
        // "/etc/x", outside the folder.
        if (name == nullptr || name[0] == '/' || (link != nullptr && link[0] == '/')) {
            return Error{"The release could not be unpacked: Path is absolute"};
        }
        archive_entry_set_pathname(entry, (into / name).c_str());
        // A hard link names another entry of the archive, so it needs the same prefix; without it
        // the target would be looked up from the working directory.
        if (link != nullptr) archive_entry_set_hardlink(entry, (into / link).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return failed(writer.get());
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int data = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (data == ARCHIVE_EOF) break;
            if (data != ARCHIVE_OK) return failed(reader.get());
            // Each block carries its own offset, so the holes of a sparse file keep their place.
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return failed(writer.get());
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return failed(writer.get());
    }
    // Directory times and permissions are applied at close, after the contents are written, so an
    // error can still appear here.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return failed(writer.get());
    return {};
}

// What write_piece() needs, handed over through CURLOPT_WRITEDATA. The pointers are borrowed from
// download_signed() and must outlive the transfer. write_failed tells a disk error from a network
// one.
struct Download {
    std::FILE* file = nullptr;
    SignatureCheck* signature = nullptr;
    const DownloadProgress* progress = nullptr;
    CURL* curl = nullptr;
    bool write_failed = false;
};

size_t write_piece(char* data, size_t size, size_t count, void* target) {
    auto* download = static_cast<Download*>(target);
    const size_t length = size * count;
    // An error page is not written anywhere; the status is reported instead.
    if (response_code(download->curl) >= 300) return 0;
    if (std::fwrite(data, 1, length, download->file) != length) {
        download->write_failed = true;
        return 0;
    }
    // The signature sees the same bytes in the same order as the file, and only once they are
    // written.
    download->signature->add(data, length);
    // Stays -1 when the server announces no length, which becomes nullopt. Progress gets the
    // length of this piece, not a running sum.
    curl_off_t announced = -1;
    curl_easy_getinfo(download->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    (*download->progress)(length, announced >= 0 ? std::optional<uint64_t>(announced) : std::nullopt);
    return length;
}

}  // namespace

Result<void> download_signed(const std::string& url, const MinisignKey& key, const MinisignSignature& signature,
                             const fs::path& tarball, const DownloadProgress& progress, const UpdaterConfig& config) {
    // The "x" makes fopen fail if the name exists, so an existing file is never overwritten.
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(tarball.c_str(), "wbx"));
    if (!file) return Error{"Could not write " + tarball.string() + ": " + std::generic_category().message(errno)};
    CurlHandle curl = new_request(url, config);
    if (!curl) return Error{"Could not start the download"};
    SignatureCheck check(key, signature);
    std::string status_line;
    Download download{file.get(), &check, &progress, curl.get()};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_piece);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keep_status_line);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &status_line);
    const CURLcode done = curl_easy_perform(curl.get());
    const long code = response_code(curl.get());
    // The order of these tests picks the message. A 404 page makes write_piece() return 0, which
    // libcurl reports as a write error, so the status comes first, then the disk, then the
    // transfer itself.
    if (code >= 300) return Error{"Download request failed with status: " + status_text(curl.get(), status_line)};
    if (download.write_failed) return Error{"Could not write " + tarball.string()};
    if (done != CURLE_OK) return Error{"The download failed: " + std::string(curl_easy_strerror(done))};
    // Brings out errors for bytes still buffered, such as a full disk, which closing would hide.
    if (std::fflush(file.get()) != 0) return Error{"Could not write " + tarball.string()};
    // The verdict exists only now. On failure the file stays on disk, and the caller must remove
    // it unopened.
    return check.finish();
}

// The link is left unresolved, so the path leads to whichever version is current when it is
// opened.
fs::path current_program(const fs::path& install_root) { return install_root / "current" / "bin" / "quom"; }

CurlUpdater::CurlUpdater(UpdaterConfig config) : config_(std::move(config)) {}

bool CurlUpdater::updates_itself() const {
    // ROOT/versions/VERSION/bin/quom, in a folder this user may write to.
    std::error_code error;
    const fs::path program = fs::weakly_canonical(config_.running_executable, error);
    if (error) return false;
    // Both paths are resolved before comparing, so a start through `current` counts:
    // ROOT/current/bin/quom becomes ROOT/versions/1.4.0/bin/quom, and three parents up is
    // ROOT/versions.
    const fs::path versions = fs::weakly_canonical(config_.install_root / "versions", error);
    if (error || program.parent_path().parent_path().parent_path() != versions) return false;
    return access(program.parent_path().c_str(), W_OK) == 0 && access(versions.c_str(), W_OK) == 0;
}

Result<std::optional<AvailableUpdate>> CurlUpdater::check() {
    // The package manager updates the copy it installed.
    if (!updates_itself()) return std::optional<AvailableUpdate>();
    CurlHandle curl = new_request(config_.endpoint, config_);
    if (!curl) return Error{"Could not start the update check"};
    std::string body;
    std::string status_line;
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(config_.check_timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_text);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keep_status_line);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &status_line);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, nullptr);
    const CURLcode done = curl_easy_perform(curl.get());
    // Tested before the status, unlike in download_signed(): append_text() accepts error pages up
    // to its limit, so a 404 normally completes and reaches the status test.
    if (done != CURLE_OK) return Error{"Could not fetch the update manifest: " + std::string(curl_easy_strerror(done))};
    const long code = response_code(curl.get());
    // 204 is the server's answer for no update; any other status but 200 is an error.
    if (code == 204) return std::optional<AvailableUpdate>();
    if (code != 200) return Error{"Update check failed with status: " + status_text(curl.get(), status_line)};
    auto manifest = parse_json_strict(body);
    if (!manifest) return Error{"The update manifest is not valid JSON"};
    auto update = read_release_manifest(*manifest, kUpdatePlatformKey);
    if (!update) return update.pass_error();
    // Only a newer release is an update, whatever the server thinks.
    const auto offered = parse_release_version(update->version);
    const auto running = parse_release_version(kVersion);
    // An equal or older version, or one that does not parse, means no update rather than an error.
    if (!offered || !running || compare_versions(*offered, *running) <= 0) return std::optional<AvailableUpdate>();
    return std::optional<AvailableUpdate>(std::move(update).value());
}

Result<void> CurlUpdater::download_and_install(const AvailableUpdate& update, const DownloadProgress& progress) {
    // Key and signature are parsed before the disk or network is touched, so a malformed one costs
    // no download.
    auto key = parse_minisign_key(config_.public_key);
    if (!key) return key.pass_error();
    auto signature = parse_minisign_signature(update.signature);
    if (!signature) return signature.pass_error();
    // The version names a folder: only a version's own characters, never a path.
    if (!parse_release_version(update.version) || update.version.find('/') != std::string::npos) {
        return Error{"The release manifest has no valid `version`"};
    }

    const fs::path root = config_.install_root;
    const fs::path versions = root / "versions";
    std::error_code error;
    fs::create_directories(versions, error);
    if (error) return Error{"Could not create " + versions.string() + ": " + error.message()};

    // 1. Download into a hidden file, checking the signature as the bytes arrive.
    const fs::path tarball = scratch_name(root, "download");
    // Runs on every return, success included, which is how the tarball goes away after a good
    // install.
    struct Cleanup {
        std::vector<fs::path> paths;
        ~Cleanup() {
            for (const fs::path& path : paths) remove_quietly(path);
        }
    } cleanup{{tarball}};
    if (auto downloaded = download_signed(update.url, *key, *signature, tarball, progress, config_); !downloaded) {
        return downloaded;
    }

    // 2. Unpack beside the running version, under a hidden name until it is whole.
    const fs::path unpacking = scratch_name(versions, update.version);
    // Listed before it is created, so a half-unpacked tree is removed as well.
    cleanup.paths.push_back(unpacking);
    fs::create_directory(unpacking, error);
    if (error) return Error{"Could not create " + unpacking.string() + ": " + error.message()};
    if (auto unpacked = unpack(tarball, unpacking); !unpacked) return unpacked;
    // Checked while the release is still hidden, so a tarball without the program changes nothing
    // visible.
    if (access((unpacking / "bin" / "quom").c_str(), X_OK) != 0) return Error{"The release does not hold the program"};
    const fs::path installed = versions / update.version;
    // On a first install there is no link: `error` is set and `previous` stays empty. The test
    // below still reads this `error`, so no call between may reset it.
    const fs::path previous = fs::read_symlink(root / "current", error);
    if (fs::exists(fs::symlink_status(installed))) {
        // A folder of this version that is not the one starting: an earlier, unfinished try.
        if (!error && previous.filename() == installed.filename())
            return Error{"QUOM " + update.version + " is already installed"};
        remove_quietly(installed);
    }
    fs::rename(unpacking, installed, error);
    if (error) return Error{"Could not install " + installed.string() + ": " + error.message()};
    // The tree now lives under its real name, so the cleanup entry is emptied.
    cleanup.paths.back() = fs::path();

    // 3. Switch: a new link renamed over `current` is one step that cannot be half done.
    const fs::path link = scratch_name(root, "current");
    // The target is relative to the link's own folder, so the link still holds if ROOT is moved.
    fs::create_symlink(fs::path("versions") / update.version, link, error);
    if (!error) fs::rename(link, root / "current", error);
    // `current` still points where it did, so the new folder is not in use and can go.
    if (error) {
        remove_quietly(link);
        remove_quietly(installed);
        return Error{"Could not switch to the new version: " + error.message()};
    }

    // 4. Keep the new version and the one before it.
    std::set<std::string> keep{update.version, previous.filename().string()};
    const fs::path running = fs::weakly_canonical(config_.running_executable, error);
    if (!error && running.parent_path().parent_path().parent_path() == fs::weakly_canonical(versions, error)) {
        // An update installed without a restart leaves this process in an older folder than
        // `current`. Running 1.3.0 with 1.4.0 current and installing 1.5.0 keeps all three and
        // removes 1.2.0.
        keep.insert(running.parent_path().parent_path().filename().string());
    }
    // If the folder cannot be opened the loop has no entries, and the install still succeeds: the
    // switch is already done.
    for (const auto& entry : fs::directory_iterator(versions, error)) {
        // Hidden names are other installs still unpacking.
        if (entry.path().filename().string().starts_with(".")) continue;
        if (!keep.contains(entry.path().filename().string())) remove_quietly(entry.path());
    }
    return {};
}

void CurlUpdater::restart() {
    // Calling an empty std::function throws, so without a hook this does nothing.
    if (config_.restart) config_.restart();
}

}  // namespace quom::linux_platform
