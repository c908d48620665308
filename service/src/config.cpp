/*
 * Builds the Service's Config from one table of options. Each row of options() pairs a name and
 * help text with a function that checks a text and stores it in Config. parse_config() runs these
 * functions first for the environment and then for the command line, and help_text() prints the
 * same rows, so a new setting needs a field and a row and gets its variable and help entry from
 * them. Parsing stops at the first error. The Config methods work out defaults that depend on
 * other fields when they are called.
 */
#include "config.hpp"

#include <cctype>
#include <charconv>

namespace quom::service {
namespace {

// One row of the option table. apply gets its text from a variable or an argument alike, and
// leaves Config untouched when it refuses the text.
struct Option {
    const char* name;      // without the leading dashes
    const char* argument;  // empty for a switch
    const char* help;
    std::function<Result<void>(Config&, const std::string&)> apply;
};

// from_chars() stops at the first character that is no digit and still reports success, so ptr
// must have reached the end: "12x" reads as 12 but is refused. A sign, a leading space and a
// number over 64 bits are refused too.
Result<uint64_t> parse_count(const std::string& text, const char* name) {
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
        return Error{std::string("--") + name + " needs a whole number, not \"" + text + "\""};
    }
    return value;
}

// Makes the apply function for a numeric option. The limits are in the option's own unit, before
// scaling: "--quota-mb 500" is checked as 500 and stored as 500 * 1048576 = 524288000 bytes.
template <class T>
std::function<Result<void>(Config&, const std::string&)> count_into(T Config::*field, const char* name,
                                                                    uint64_t minimum = 0, uint64_t scale = 1) {
    // Captures by copy, since the function outlives this call in the table. name is copied only as
    // a pointer, so it must point to text that lasts, such as a string literal.
    return [=](Config& config, const std::string& text) -> Result<void> {
        auto value = parse_count(text, name);
        if (!value) return Error{value.error()};
        // The cap of 2^40 also bounds the product below: with the MiB scale of 2^20 it is at most
        // 2^60, which fits uint64_t.
        if (*value < minimum || *value > (1ull << 40)) {
            return Error{std::string("--") + name + " is out of range"};
        }
        config.*field = static_cast<T>(*value * scale);
        return {};
    };
}

// Makes the apply function for a text option. It takes any text, so an empty argument clears what
// the environment set.
std::function<Result<void>(Config&, const std::string&)> text_into(std::string Config::*field) {
    return [=](Config& config, const std::string& text) -> Result<void> {
        config.*field = text;
        return {};
    };
}

// Built on first use and kept until the program ends, so parse_config() can hold pointers into it.
// The order matters: variables are applied from top to bottom, so max-upload-bytes must stay below
// max-upload-mb to override it, and quota-bytes below quota-mb.
const std::vector<Option>& options() {
    static const std::vector<Option> list = {
        {"listen", "HOST:PORT",
         "address to listen on (default 127.0.0.1:8787); keep it on loopback or a private network behind a TLS reverse "
         "proxy",
         [](Config& config, const std::string& text) -> Result<void> {
             // The last colon, so that an IPv6 host keeps its own: "[::1]:8787" splits into
             // "[::1]" and "8787".
             auto colon = text.rfind(':');
             if (colon == std::string::npos) return Error{"--listen needs HOST:PORT"};
             auto port = parse_count(text.substr(colon + 1), "listen");
             if (!port || *port > 65535) return Error{"--listen needs a port from 0 to 65535"};
             std::string host = text.substr(0, colon);
             // Stored without brackets; base_url() adds them again for a host that contains a
             // colon.
             if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
             config.listen_host = host;
             config.listen_port = static_cast<int>(*port);
             return {};
         }},
        {"data", "DIR", "data folder: database file, uploads, outbox (default ./quom-service-data)",
         [](Config& config, const std::string& text) -> Result<void> {
             config.data = text;
             return {};
         }},
        {"database", "URL",
         "sqlite:PATH (default sqlite:DATA/quom.sqlite3) or postgres:CONNINFO (a libpq connection string or "
         "postgresql:// URL)",
         text_into(&Config::database)},
        {"public-url", "URL",
         "the address users reach the Service at; share links start with it (default http://HOST:PORT)",
         text_into(&Config::public_url)},
        {"allowed-origin", "ORIGINS",
         "page origins allowed to call the API from a browser, comma-separated (default quom://localhost)",
         [](Config& config, const std::string& text) -> Result<void> {
             // A new list replaces the default or the environment's instead of adding to it, and
             // an empty text leaves no origins.
             config.allowed_origins.clear();
             size_t start = 0;
             // With "a," the second round starts at 2, the size, and finds an empty entry; start
             // then becomes 3 and the loop ends. An empty text ends after one round in the same
             // way.
             while (start <= text.size()) {
                 size_t end = text.find(',', start);
                 if (end == std::string::npos) end = text.size();
                 // "a, b" names b, not " b": spaces around each entry are no part of it.
                 size_t first = start;
                 size_t last = end;
                 while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
                 while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
                 // Drops empty entries, so "a,,b" gives just a and b.
                 if (last > first) config.allowed_origins.push_back(text.substr(first, last - first));
                 start = end + 1;
             }
             return {};
         }},
        {"blobs", "WHERE",
         "where upload bytes live: disk (DATA/blobs, the default) or s3://BUCKET, shared by every instance; S3 "
         "keys come from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY only",
         [](Config& config, const std::string& text) -> Result<void> {
             if (text == "disk") {
                 config.s3_bucket.clear();
                 return {};
             }
             if (!text.starts_with("s3://")) return Error{"--blobs needs disk or s3://BUCKET"};
             std::string bucket = text.substr(5);
             // Bucket names as S3 allows them, which also keeps them whole in a URL path.
             bool valid = bucket.size() >= 3 && bucket.size() <= 63;
             for (char c : bucket)
                 if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) valid = false;
             if (!valid) return Error{"--blobs needs a bucket name of 3 to 63 lower-case letters, digits, - and ."};
             config.s3_bucket = bucket;
             return {};
         }},
        {"s3-endpoint", "URL", "the S3 store's address, http://HOST:PORT or https://HOST, without a path",
         [](Config& config, const std::string& text) -> Result<void> {
             std::string rest;
             if (text.starts_with("http://")) rest = text.substr(7);
             if (text.starts_with("https://")) rest = text.substr(8);
             while (!rest.empty() && rest.back() == '/') rest.pop_back();
             // The characters /, ?, # and @ would bring in a path, a query, a fragment or a user
             // name, which a plain host and port cannot have.
             if (rest.empty() || rest.find_first_of("/?#@ ") != std::string::npos) {
                 return Error{"--s3-endpoint needs http://HOST:PORT or https://HOST"};
             }
             config.s3_endpoint = text;
             return {};
         }},
        {"s3-region", "NAME", "the region S3 requests are signed for (default us-east-1)",
         [](Config& config, const std::string& text) -> Result<void> {
             bool valid = !text.empty() && text.size() <= 64;
             for (char c : text)
                 if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) valid = false;
             if (!valid) return Error{"--s3-region needs a region name such as us-east-1"};
             config.s3_region = text;
             return {};
         }},
        {"releases", "DIR", "release manifests as DIR/TARGET/ARCH/*.json (default DATA/releases)",
         [](Config& config, const std::string& text) -> Result<void> {
             config.releases = text;
             return {};
         }},
        {"smtp-url", "URL",
         "mail server, smtp://host:587 (STARTTLS) or smtps://host:465; without it mail goes to DATA/outbox",
         text_into(&Config::smtp_url)},
        {"smtp-user", "NAME", "login name at the mail server", text_into(&Config::smtp_user)},
        {"smtp-password", "TEXT", "password at the mail server (prefer QUOM_SERVICE_SMTP_PASSWORD)",
         text_into(&Config::smtp_password)},
        {"mail-from", "ADDRESS", "sender address of sign-in codes (default no-reply@localhost)",
         text_into(&Config::mail_from)},
        {"discord-client-id", "ID", "Discord application id; with the secret it turns Discord sign-in on",
         text_into(&Config::discord_client_id)},
        {"discord-client-secret", "TEXT", "Discord application secret (prefer QUOM_SERVICE_DISCORD_CLIENT_SECRET)",
         text_into(&Config::discord_client_secret)},
        {"discord-base-url", "URL", "Discord's address for sign-in and its API (default https://discord.com)",
         text_into(&Config::discord_base_url)},
        {"discord-cdn-url", "URL", "where Discord serves avatar images (default https://cdn.discordapp.com)",
         text_into(&Config::discord_cdn_url)},
        {"max-upload-mb", "N", "largest upload in MiB (default 25)",
         count_into(&Config::max_upload_bytes, "max-upload-mb", 1, 1024 * 1024)},
        {"max-upload-bytes", "N", "largest upload in bytes (overrides --max-upload-mb)",
         count_into(&Config::max_upload_bytes, "max-upload-bytes", 1)},
        {"quota-mb", "N", "storage per account in MiB (default 500)",
         count_into(&Config::quota_bytes, "quota-mb", 0, 1024 * 1024)},
        {"quota-bytes", "N", "storage per account in bytes (overrides --quota-mb)",
         count_into(&Config::quota_bytes, "quota-bytes")},
        {"link-days", "N", "days a share link works; 0 keeps links for ever (default 30)",
         count_into(&Config::link_days, "link-days")},
        {"codes-per-email-hour", "N", "sign-in codes one address may ask for in an hour (default 5)",
         count_into(&Config::codes_per_email_hour, "codes-per-email-hour", 1)},
        {"codes-per-client-hour", "N", "sign-in codes one client address may ask for in an hour (default 20)",
         count_into(&Config::codes_per_client_hour, "codes-per-client-hour", 1)},
        {"auth-requests-per-minute", "N", "sign-in requests one client address may make in a minute (default 30)",
         count_into(&Config::auth_requests_per_minute, "auth-requests-per-minute", 1)},
        {"trust-proxy", "",
         "take the client address from the last X-Forwarded-For entry (only behind a proxy that sets it)",
         [](Config& config, const std::string&) -> Result<void> {
             // The text is not looked at: parse_config() has already skipped "" and "0" from the
             // environment and refuses a value on the command line.
             config.trust_proxy = true;
             return {};
         }},
        {"threads", "N", "HTTP worker threads started at once (default 8)", count_into(&Config::threads, "threads", 1)},
        {"max-threads", "N",
         "most HTTP worker threads, one per connection being served; connections past it wait their turn "
         "(default 256)",
         count_into(&Config::max_threads, "max-threads", 1)},
        {"header-seconds", "N",
         "time a client has to send a request's headers, from connecting or from the previous reply; also for "
         "the small body of an API call (default 10)",
         count_into(&Config::header_seconds, "header-seconds", 1)},
        {"body-seconds", "N", "time a client has to send an upload's body, from the end of its headers (default 120)",
         count_into(&Config::body_seconds, "body-seconds", 1)},
        {"database-connections", "N", "database connections kept open (default 8)",
         count_into(&Config::database_connections, "database-connections", 1)},
        {"janitor-seconds", "N", "how often expired links and codes are removed (default 60)",
         count_into(&Config::janitor_seconds, "janitor-seconds", 1)},
    };
    return list;
}

// "max-upload-mb" becomes QUOM_SERVICE_MAX_UPLOAD_MB, so renaming an option renames its variable
// too.
std::string environment_name(const char* option) {
    std::string name = "QUOM_SERVICE_";
    for (const char* p = option; *p; ++p) name += *p == '-' ? '_' : static_cast<char>(std::toupper(*p));
    return name;
}

}  // namespace

// Worked out at each call, not while parsing, so the default follows the final data folder
// wherever --data stands among the arguments.
std::string Config::database_url() const {
    if (!database.empty()) return database;
    return "sqlite:" + (data / "quom.sqlite3").string();
}

std::filesystem::path Config::releases_folder() const { return releases.empty() ? data / "releases" : releases; }

std::string Config::base_url() const {
    std::string url = public_url;
    if (url.empty()) {
        const bool v6 = listen_host.find(':') != std::string::npos;
        url = "http://" + (v6 ? "[" + listen_host + "]" : listen_host) + ":" + std::to_string(listen_port);
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Both passes write to the same Config, so a later value overwrites an earlier one. A variable
// that apply refuses is an error even if an argument would replace it, because the environment
// comes first.
Result<ParsedConfig> parse_config(const std::vector<std::string>& arguments,
                                  const std::function<std::optional<std::string>(const std::string&)>& environment) {
    ParsedConfig parsed;
    for (const auto& option : options()) {
        auto value = environment(environment_name(option.name));
        if (!value) continue;
        // A switch ignores its text, so "" and "0" must be sorted out here; any other text turns
        // it on. For the other options an empty variable goes on to apply, where it clears a text
        // setting but fails for a number.
        if (!*option.argument && (*value == "" || *value == "0")) continue;
        auto applied = option.apply(parsed.config, *value);
        if (!applied) return Error{environment_name(option.name) + ": " + applied.error()};
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Ends parsing at once, so the words after it are not checked, while an error in an
        // earlier word is still reported.
        if (word == "--help" || word == "-h") {
            parsed.action = ConfigAction::ShowHelp;
            return parsed;
        }
        if (!word.starts_with("--")) return Error{"unexpected argument \"" + word + "\" (see --help)"};
        std::string name = word.substr(2);
        std::optional<std::string> value;
        // Splits at the first equals sign only, so "--database=postgres:host=db" keeps
        // "postgres:host=db" as its value. The value is copied before resize() cuts it off the
        // name.
        if (auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const Option* match = nullptr;
        for (const auto& option : options())
            if (name == option.name) match = &option;
        if (!match) return Error{"unknown option --" + name + " (see --help)"};
        if (*match->argument) {
            // Without an equals sign the next word is the value whatever it looks like, dashes
            // included, and ++i keeps the loop from reading it as an option. "--smtp-url=" has a
            // value, the empty one, and leaves the next word alone.
            if (!value) {
                if (i + 1 >= arguments.size()) return Error{"--" + name + " needs " + match->argument};
                value = arguments[++i];
            }
        } else if (value) {
            // "--trust-proxy=1" ends here, although the environment variable accepts 1.
            return Error{"--" + name + " takes no value"};
        }
        auto applied = match->apply(parsed.config, value.value_or(""));
        // The messages from apply already name the option, so nothing is put in front as it is for
        // a variable.
        if (!applied) return Error{applied.error()};
    }
    return parsed;
}

std::string help_text() {
    std::string text =
        "Usage: quom-service [OPTION]...\n"
        "The QUOM Service: accounts and sign-in codes, Discord sign-in, uploads with share\n"
        "pages, and the update endpoint. Serves plain HTTP; put it behind a TLS reverse proxy.\n\n"
        "Options (each can also be set in the environment variable shown):\n";
    for (const auto& option : options()) {
        std::string head = std::string("  --") + option.name;
        if (*option.argument) head += std::string(" ") + option.argument;
        text += head + "\n      " + option.help + "\n      [" + environment_name(option.name) + "]\n";
    }
    // Added by hand, because parse_config() handles --help outside the table; it has no
    // environment variable.
    text += "  --help\n      show this text\n";
    return text;
}

}  // namespace quom::service
