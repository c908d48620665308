#pragma once

// The Service's settings: defaults, then QUOM_SERVICE_* environment variables, then
// command-line options (the last word wins).

#include "quom/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quom::service {

struct Config {
    std::string listen_host = "127.0.0.1";
    int listen_port = 8787;
    std::filesystem::path data = "quom-service-data";
    std::string database;    // empty: sqlite:DATA/quom.sqlite3
    std::string public_url;  // empty: http://HOST:PORT
    std::vector<std::string> allowed_origins = {"quom://localhost"};
    std::filesystem::path releases;  // empty: DATA/releases
    std::string s3_bucket;           // empty: blobs in DATA/blobs; else in this S3 bucket
    std::string s3_endpoint;         // http://HOST:PORT or https://HOST of the S3 store
    std::string s3_region = "us-east-1";

    std::string smtp_url;  // empty: messages go to DATA/outbox
    std::string smtp_user;
    std::string smtp_password;
    std::string mail_from = "no-reply@localhost";

    std::string discord_client_id;  // Discord sign-in is offered only with id and secret
    std::string discord_client_secret;
    std::string discord_base_url = "https://discord.com";
    std::string discord_cdn_url = "https://cdn.discordapp.com";

    uint64_t max_upload_bytes = 25ull * 1024 * 1024;
    uint64_t quota_bytes = 500ull * 1024 * 1024;
    uint64_t link_days = 30;  // 0: links never expire
    int codes_per_email_hour = 5;
    int codes_per_client_hour = 20;
    int auth_requests_per_minute = 30;
    bool trust_proxy = false;  // read the client address from X-Forwarded-For
    int threads = 8;           // HTTP worker threads started at once
    int max_threads = 256;     // most HTTP worker threads; connections past it wait their turn
    int header_seconds = 10;   // for a request's headers, from the connection or the previous reply
    int body_seconds = 120;    // for an upload's body, from the end of its headers to the reply
    int database_connections = 8;
    int janitor_seconds = 60;

    bool discord_enabled() const { return !discord_client_id.empty() && !discord_client_secret.empty(); }
    std::string database_url() const;
    std::filesystem::path releases_folder() const;
    std::string base_url() const;  // public URL without a trailing slash
};

enum class ConfigAction { Run, ShowHelp };
struct ParsedConfig {
    ConfigAction action = ConfigAction::Run;
    Config config;
};

// `environment` looks a variable up (nothing when unset).
Result<ParsedConfig> parse_config(const std::vector<std::string>& arguments,
                                  const std::function<std::optional<std::string>(const std::string&)>& environment);

std::string help_text();

}  // namespace quom::service
