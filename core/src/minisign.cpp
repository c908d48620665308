/*
 * Parses minisign public keys and signatures and checks a file's bytes against them piece by
 * piece. A caller parses both texts, builds a SignatureCheck from the results, passes the file
 * through add in order and calls finish once. The algorithm mark in the signature decides whether
 * add hashes as it goes or gathers the whole file in memory. The check succeeds only when the key
 * ids match and both the file's signature and the one covering the trusted comment verify.
 */
#include "quom/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>

namespace quom {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
const Error kMalformed{"The signature is not a valid minisign signature"};
const Error kMalformedKey{"The public key is not a valid minisign public key"};

// Called by both parsers and by the SignatureCheck constructor, so the library is set up whichever
// of them runs first, on whatever thread.
void start_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only fails without a source of randomness, which verifying does not need.
        [[maybe_unused]] const int started = sodium_init();
    });
}

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// The lines are views into the text, which must outlive them. Blank lines are dropped, so
// "a\r\n\r\nb" gives just "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trim_line(text.substr(0, end));
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Decodes standard base64 (padding required), exactly `expected` bytes.
bool decode_exact(std::string_view text, uint8_t* out, size_t expected) {
    size_t length = 0;
    // The output size caps the decoder, so longer data fails here and shorter data fails the
    // length comparison below. With no end pointer given, leftover characters after the base64 are
    // an error too.
    if (sodium_base642bin(out, expected, text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    return length == expected;
}

std::string decode_any(std::string_view text) {
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // large enough. A failure gives an empty string, which the signature parser then refuses for
    // having no lines.
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          " \r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return {};
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
    start_sodium();
    auto lines = lines_of(text);
    // The comment line is optional: a bare base64 line is accepted as a key as well.
    if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
    if (lines.size() != 1) return kMalformedKey;
    // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id from offset 2 and a 32-byte key
    // from offset 10.
    std::array<uint8_t, 42> raw{};
    if (!decode_exact(lines.front(), raw.data(), raw.size())) return kMalformedKey;
    if (raw[0] != 'E' || raw[1] != 'd') return kMalformedKey;
    MinisignKey key;
    std::copy_n(raw.begin() + 2, key.id.size(), key.id.begin());
    std::copy_n(raw.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    start_sodium();
    // Declared outside the branch because text and the lines cut from it may point into this
    // string until the function returns.
    std::string decoded;
    // Text that does not open with the comment line is taken as a whole signature file wrapped
    // once more in base64.
    if (!trim_line(text).starts_with(kUntrustedPrefix)) {
        decoded = decode_any(text);
        text = decoded;
    }
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return kMalformed;
    }
    std::array<uint8_t, 74> raw{};
    if (!decode_exact(lines[1], raw.data(), raw.size())) return kMalformed;
    MinisignSignature signature;
    // "ED" signs a hash of the file, "Ed" the file's bytes themselves; the case of the second
    // letter is the whole difference.
    if (raw[0] == 'E' && raw[1] == 'D') {
        signature.prehashed = true;
    } else if (raw[0] == 'E' && raw[1] == 'd') {
        signature.prehashed = false;
    } else {
        return kMalformed;
    }
    std::copy_n(raw.begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(raw.begin() + 10, signature.signature.size(), signature.signature.begin());
    // Copied into a string of its own, without the prefix, because the signature covers only the
    // text after it.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    if (!decode_exact(lines[3], signature.global_signature.data(), signature.global_signature.size())) {
        return kMalformed;
    }
    return signature;
}

struct SignatureCheck::HashState {
    crypto_generichash_state state;
};

SignatureCheck::SignatureCheck(const MinisignKey& key, MinisignSignature signature)
    : key_(key), signature_(std::move(signature)) {
    start_sodium();
    // From here on hash_ is set exactly when the signature is prehashed; add and finish branch on
    // that pointer alone.
    if (signature_.prehashed) {
        hash_ = std::make_unique<HashState>();
        crypto_generichash_init(&hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
}

// Defaulted here, where HashState is a complete type, as the unique_ptr needs for deleting it.
SignatureCheck::~SignatureCheck() = default;

void SignatureCheck::add(const void* bytes, size_t length) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    if (hash_) {
        crypto_generichash_update(&hash_->state, data, length);
        return;
    }
    // A signature over the raw bytes needs them all at once, so memory use grows with the file.
    whole_file_.insert(whole_file_.end(), data, data + length);
}

Result<void> SignatureCheck::finish() {
    // Compared first to give a wrong key its own message; matching ids prove nothing until the
    // signatures verify.
    if (signature_.key_id != key_.id) {
        return Error{"The signature was created with a different key than the one provided"};
    }
    const Error failed{"The signature verification failed"};
    if (hash_) {
        std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
        // This uses up the hash state, so no add or second finish may follow.
        crypto_generichash_final(&hash_->state, digest.data(), digest.size());
        if (crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(), key_.key.data()) !=
            0) {
            return failed;
        }
    } else if (crypto_sign_verify_detached(signature_.signature.data(), whole_file_.data(), whole_file_.size(),
                                           key_.key.data()) != 0) {
        return failed;
    }
    // The trusted comment is signed together with the file's signature.
    std::vector<uint8_t> global(signature_.signature.begin(), signature_.signature.end());
    // The signed message is the 64 signature bytes followed directly by the comment text, which
    // ties the comment to this one file signature.
    global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
    if (crypto_sign_verify_detached(signature_.global_signature.data(), global.data(), global.size(),
                                    key_.key.data()) != 0) {
        return failed;
    }
    return {};
}

}  // namespace quom
