#pragma once

// Outgoing mail: SMTP through libcurl when a server is configured, else each message
// written as a file to an outbox folder (for development and tests).

#include "quom/result.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace quom::service {

struct Mail {
    std::string to;
    std::string subject;
    std::string body;  // plain text
};

class Mailer {
public:
    virtual ~Mailer() = default;
    // Returns where the message went, for the log (never its contents).
    virtual Result<std::string> send(const Mail& mail) = 0;
};

struct SmtpSettings {
    std::string url;   // smtp://host:587 (STARTTLS required) or smtps://host:465
    std::string user;  // empty: no login
    std::string password;
    std::string from;  // the sender address
};

std::unique_ptr<Mailer> make_smtp_mailer(SmtpSettings settings);
// Messages as OUTBOX/<time>-<random>.eml, each written whole (temporary file + rename).
std::unique_ptr<Mailer> make_outbox_mailer(std::filesystem::path outbox, std::string from);

}  // namespace quom::service
