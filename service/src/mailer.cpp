/*
 * Sends a plain-text mail either through an SMTP server with libcurl or into a directory as a
 * file. Both mailers refuse line breaks in the recipient and subject, build the message with
 * message_text, and return a short text saying where the mail went. SmtpMailer keeps only constant
 * settings between sends, while OutboxMailer has an atomic counter so that file names differ
 * across threads.
 */
#include "mailer.hpp"

#include "secrets.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace quom::service {
namespace {

// A line break inside a header value would end that header and let the rest of the value pass as
// further headers or body.
bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string rfc5322_date() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

std::string domain_of(const std::string& address) {
    auto at = address.rfind('@');
    return at == std::string::npos ? "localhost" : address.substr(at + 1);
}

std::string message_text(const Mail& mail, const std::string& from) {
    std::string body;
    // Lines end in CRLF on the wire.
    for (char c : mail.body) {
        // Carriage returns are dropped and each newline writes a full pair, so "a\r\nb\nc" becomes
        // "a\r\nb\r\nc" with nothing doubled.
        if (c == '\n')
            body += "\r\n";
        else if (c != '\r')
            body += c;
    }
    // The empty line after the last header separates headers from body; a header added here has to
    // go before it.
    return "Date: " + rfc5322_date() + "\r\n" + "From: QUOM <" + from + ">\r\n" + "To: " + mail.to + "\r\n" +
           "Subject: " + mail.subject + "\r\n" + "Message-ID: <" + random_hex(16) + "@" + domain_of(from) + ">\r\n" +
           "MIME-Version: 1.0\r\n" + "Content-Type: text/plain; charset=utf-8\r\n" +
           "Content-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n";
}

// Holds a pointer, not a copy: the text has to outlive the transfer.
struct Upload {
    const std::string* text;
    size_t sent = 0;
};

// libcurl calls this until it returns 0, which ends the message. With 100 bytes of text and room
// for 64, the calls return 64, 36 and 0.
size_t read_message(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    size_t room = size * count;
    size_t left = upload->text->size() - upload->sent;
    size_t n = left < room ? left : room;
    upload->text->copy(buffer, n, upload->sent);
    upload->sent += n;
    return n;
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Compares the parsed host, so a name that merely begins with localhost does not match. A URL that
// cannot be parsed counts as remote, which makes send insist on TLS.
bool is_loopback_host(const std::string& url) {
    std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    // libcurl allocated the host, so it is copied and then released with curl_free.
    std::string name = host;
    curl_free(host);
    return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

class SmtpMailer final : public Mailer {
public:
    explicit SmtpMailer(SmtpSettings settings) : settings_(std::move(settings)) {}

    Result<std::string> send(const Mail& mail) override {
        if (has_line_break(mail.to) || has_line_break(mail.subject)) return Error{"bad mail header"};
        std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
        if (!curl) return Error{"cannot start the mail client"};
        const std::string text = message_text(mail, settings_.from);
        Upload upload{&text};
        // libcurl keeps only the pointer to this list, so it has to live until curl_easy_perform
        // is done.
        std::unique_ptr<curl_slist, SlistCleanup> recipients(curl_slist_append(nullptr, mail.to.c_str()));
        const std::string from = "<" + settings_.from + ">";
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, settings_.url.c_str());
        // Mail leaves the machine only over TLS; a relay on loopback may speak plain SMTP.
        curl_easy_setopt(c, CURLOPT_USE_SSL, is_loopback_host(settings_.url) ? CURLUSESSL_TRY : CURLUSESSL_ALL);
        if (!settings_.user.empty()) {
            curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.c_str());
            curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
        }
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
        curl_easy_setopt(c, CURLOPT_READFUNCTION, read_message);
        curl_easy_setopt(c, CURLOPT_READDATA, &upload);
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
        // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        CURLcode sent = curl_easy_perform(c);
        if (sent != CURLE_OK) return Error{std::string("SMTP: ") + curl_easy_strerror(sent)};
        return std::string("SMTP");
    }

private:
    const SmtpSettings settings_;
};

class OutboxMailer final : public Mailer {
public:
    OutboxMailer(std::filesystem::path outbox, std::string from) : outbox_(std::move(outbox)), from_(std::move(from)) {}

    Result<std::string> send(const Mail& mail) override {
        if (has_line_break(mail.to) || has_line_break(mail.subject)) return Error{"bad mail header"};
        std::error_code error;
        std::filesystem::create_directories(outbox_, error);
        if (error) return Error{"cannot create " + outbox_.string() + ": " + error.message()};
        const auto stamp =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        char sequence[16];
        // Padding to eight digits keeps 9 before 10 in name order within one millisecond.
        std::snprintf(sequence, sizeof sequence, "%08llu", static_cast<unsigned long long>(++sent_));
        // Names sort in the order the messages were written.
        const std::string name = std::to_string(stamp) + "-" + sequence + "-" + random_hex(4);
        // Written under a hidden name in the same directory, then renamed, so whoever picks up
        // .eml files never sees a half-written one.
        const auto temp = outbox_ / ("." + name + ".part");
        const auto final_path = outbox_ / (name + ".eml");
        {
            std::ofstream file(temp, std::ios::binary | std::ios::trunc);
            file << message_text(mail, from_);
            // Flushing brings buffered write errors out before the rename.
            if (!file.flush()) return Error{"cannot write " + temp.string()};
        }
        std::filesystem::rename(temp, final_path, error);
        if (error) return Error{"cannot write " + final_path.string() + ": " + error.message()};
        return final_path.string();
    }

private:
    const std::filesystem::path outbox_;
    const std::string from_;
    std::atomic<uint64_t> sent_{0};
};

}  // namespace

std::unique_ptr<Mailer> make_smtp_mailer(SmtpSettings settings) {
    return std::make_unique<SmtpMailer>(std::move(settings));
}

std::unique_ptr<Mailer> make_outbox_mailer(std::filesystem::path outbox, std::string from) {
    return std::make_unique<OutboxMailer>(std::move(outbox), std::move(from));
}

}  // namespace quom::service
