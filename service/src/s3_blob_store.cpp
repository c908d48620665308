// Blobs in an S3 bucket over plain HTTP requests: PUT, ranged GET, HEAD and DELETE of
// ENDPOINT/BUCKET/NAME, signed by libcurl (CURLOPT_AWS_SIGV4).

#include "blob_store.hpp"

#include "secrets.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <memory>
#include <mutex>

namespace quom::service {
namespace {

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// S3 signs the body by its SHA-256, sent in x-amz-content-sha256; libcurl signs every
// x-amz- header it is given, so the header carries the hash into the signature.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

struct Reply {
    long status = 0;
    std::string body;
    curl_off_t length = -1;  // Content-Length of a HEAD's answer
};

class S3BlobStore final : public BlobStore {
public:
    explicit S3BlobStore(S3Location location) : location_(std::move(location)) {
        while (!location_.endpoint.empty() && location_.endpoint.back() == '/') location_.endpoint.pop_back();
        // libcurl's global state is set up once, before any thread makes a request.
        static std::once_flag curl_ready;
        std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Result<std::string> put(std::string_view bytes) override {
        const std::string name = new_id(kBlobNameLength);
        auto reply = request("PUT", name, bytes, {});
        if (!reply) return Error{reply.error()};
        if (reply->status != 200)
            return Error{"the object store refused a blob (HTTP " + std::to_string(reply->status) + ")"};
        return name;
    }

    Result<std::string> read(const std::string& name, uint64_t offset, uint64_t length) override {
        if (!valid_blob_name(name)) return Error{"no such blob"};
        if (length == 0) return std::string();
        const std::string range = "Range: bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
        auto reply = request("GET", name, {}, range);
        if (!reply) return Error{reply.error()};
        if (reply->status == 404) return Error{"no such blob"};
        // A range that starts past the end holds no bytes.
        if (reply->status == 416) return std::string();
        if (reply->status == 206) return std::move(reply->body);
        if (reply->status == 200) {
            // A store that ignores ranges sends the whole object; the part asked for is cut here.
            if (offset >= reply->body.size()) return std::string();
            return reply->body.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
        }
        return Error{"the object store refused a read (HTTP " + std::to_string(reply->status) + ")"};
    }

    Result<uint64_t> size(const std::string& name) override {
        if (!valid_blob_name(name)) return Error{"no such blob"};
        auto reply = request("HEAD", name, {}, {});
        if (!reply) return Error{reply.error()};
        if (reply->status == 404) return Error{"no such blob"};
        if (reply->status != 200 || reply->length < 0) {
            return Error{"the object store refused a size (HTTP " + std::to_string(reply->status) + ")"};
        }
        return static_cast<uint64_t>(reply->length);
    }

    Result<void> remove(const std::string& name) override {
        if (!valid_blob_name(name)) return Error{"no such blob"};
        auto reply = request("DELETE", name, {}, {});
        if (!reply) return Error{reply.error()};
        if (reply->status == 204 || reply->status == 200 || reply->status == 404) return {};
        return Error{"the object store refused a delete (HTTP " + std::to_string(reply->status) + ")"};
    }

    Result<void> check() override {
        // HEAD of the bucket: the store answers, and these keys reach the bucket.
        auto reply = request("HEAD", "", {}, {});
        if (!reply) return Error{reply.error()};
        if (reply->status != 200)
            return Error{"the bucket does not answer (HTTP " + std::to_string(reply->status) + ")"};
        return {};
    }

private:
    // One signed request for the object `name` (the bucket itself when empty). A failure
    // is one of the connection; any HTTP status is a reply.
    Result<Reply> request(const char* method, const std::string& name, std::string_view body,
                          const std::string& extra_header) {
        std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
        if (!curl) return Error{"cannot start an object store request"};
        CURL* c = curl.get();
        const std::string url = location_.endpoint + "/" + location_.bucket + (name.empty() ? "" : "/" + name);
        const std::string signing = "aws:amz:" + location_.region + ":s3";
        Reply reply;
        curl_slist* raw_headers = nullptr;
        // Not libcurl's form Content-Type. (An emptied header such as "Expect:" would be
        // signed though never sent, and the store would refuse the signature.)
        raw_headers = curl_slist_append(raw_headers, "Content-Type: application/octet-stream");
        const std::string content_hash = "x-amz-content-sha256: " + sha256_hex(body);
        raw_headers = curl_slist_append(raw_headers, content_hash.c_str());
        if (!extra_header.empty()) raw_headers = curl_slist_append(raw_headers, extra_header.c_str());
        std::unique_ptr<curl_slist, HeaderListCleanup> headers(raw_headers);

        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
        curl_easy_setopt(c, CURLOPT_AWS_SIGV4, signing.c_str());
        curl_easy_setopt(c, CURLOPT_USERNAME, location_.access_key.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, location_.secret_key.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
        const std::string verb = method;
        if (verb == "PUT") {
            // As a request body of known size, so that libcurl hashes it into the signature.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
        } else if (verb == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else if (verb != "GET") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
        }
        const CURLcode done = curl_easy_perform(c);
        if (done != CURLE_OK) {
            return Error{std::string("the object store does not answer: ") + curl_easy_strerror(done)};
        }
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.length);
        return reply;
    }

    S3Location location_;
};

}  // namespace

std::unique_ptr<BlobStore> make_s3_blob_store(S3Location location) {
    return std::make_unique<S3BlobStore>(std::move(location));
}

}  // namespace quom::service
