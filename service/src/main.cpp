// quom-service: accounts, sign-in codes, Discord sign-in, uploads with share pages and
// the update endpoint, as one HTTP server.

#include "blob_store.hpp"
#include "config.hpp"
#include "database.hpp"
#include "open_database.hpp"
#include "mailer.hpp"
#include "secrets.hpp"
#include "service.hpp"

#include "quom/system_clock.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace quom::service;

// Prints the reason and returns the exit code, so main can end with it in a single return.
int fail(const std::string& text) {
    std::fprintf(stderr, "quom-service: %s\n", text.c_str());
    return 1;
}

}  // namespace

// Builds everything the service needs, in order, and ends with code 1 at the first step that
// fails. The database, blob store, mailer and clock are locals declared before the service that is
// given them, so they are destroyed after it.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // An unset variable gives nullopt and one set to nothing gives an empty string, so
    // parse_config can tell the two apart.
    auto parsed = parse_config(arguments, [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    });
    if (!parsed) return fail(parsed.error());
    if (parsed->action == ConfigAction::ShowHelp) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    Config config = parsed->config;
    if (auto ready = secrets_init(); !ready) return fail(ready.error());

    // The disk blobs and the outbox both live under this folder. One that already exists is no
    // error.
    std::error_code error;
    std::filesystem::create_directories(config.data, error);
    if (error) return fail("cannot create the data folder " + config.data.string() + ": " + error.message());

    auto database = open_database(config.database_url(), static_cast<size_t>(config.database_connections));
    if (!database) return fail(database.error());
    std::unique_ptr<BlobStore> blobs;
    if (config.s3_bucket.empty()) {
        blobs = make_disk_blob_store(config.data / "blobs");
    } else {
        if (config.s3_endpoint.empty()) return fail("--blobs s3://BUCKET needs --s3-endpoint");
        // The keys are read from the environment alone, so they appear in no command line.
        const char* access_key = std::getenv("AWS_ACCESS_KEY_ID");
        const char* secret_key = std::getenv("AWS_SECRET_ACCESS_KEY");
        // A variable set to nothing counts as missing. The pointer is tested before it is read,
        // since getenv gives null for an unset name.
        if (!access_key || !*access_key || !secret_key || !*secret_key) {
            return fail("--blobs s3://BUCKET needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY in the environment");
        }
        blobs = make_s3_blob_store(
            S3Location{config.s3_endpoint, config.s3_bucket, config.s3_region, access_key, secret_key});
        // A bucket that fails this check ends the start here, before a port is bound.
        if (auto reachable = blobs->check(); !reachable) return fail(reachable.error());
    }
    std::unique_ptr<Mailer> mailer;
    if (config.smtp_url.empty()) {
        mailer = make_outbox_mailer(config.data / "outbox", config.mail_from);
    } else {
        mailer =
            make_smtp_mailer(SmtpSettings{config.smtp_url, config.smtp_user, config.smtp_password, config.mail_from});
    }
    quom::SystemClock clock;

    // Stop on SIGINT/SIGTERM: a waiting thread takes the signal and stops the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit this mask, so the block must come before the threads below are created.
    // A thread with these signals unblocked could receive one and end the process by the default
    // action. A signal that comes before sigwait is reached stays pending for it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Service service(config, **database, *blobs, *mailer, clock);
    auto port = service.bind();
    if (!port) return fail(port.error());
    // Written back before the log line below asks config for the base URL.
    config.listen_port = *port;
    const std::string blob_place = config.s3_bucket.empty() ? "blobs on disk" : "blobs in s3://" + config.s3_bucket;
    std::fprintf(stderr, "quom-service: listening on %s:%d (%s, %s, %s, mail %s, Discord %s), links at %s\n",
                 config.listen_host.c_str(), *port, (*database)->kind().c_str(), config.data.c_str(),
                 blob_place.c_str(), config.smtp_url.empty() ? "to the outbox folder" : "over SMTP",
                 config.discord_enabled() ? "on" : "off", config.base_url().c_str());
    service.start_janitor();

    // signal_waiter ("signals") turns SIGINT/SIGTERM into an orderly stop.
    std::thread signal_waiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        service.stop();
    });
    service.serve();
    service.stop_janitor();
    // When serve() returns without a signal, the waiter still sits in sigwait and join() would
    // hang, so this wakes it. If it has already had its signal, this one stays blocked and changes
    // nothing.
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
    // The waiter uses the service and the signal set by reference, so it must end before they go
    // out of scope.
    signal_waiter.join();
    std::fprintf(stderr, "quom-service: stopped\n");
    return 0;
}
