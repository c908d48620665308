/*
 * Turns libsodium's random bytes, hashes and comparisons into the text values the service uses.
 * Random bytes or a digest fill a local buffer, which to_hex or base64url then encodes; codes and
 * ids are instead built from uniform draws. The functions share no state of their own.
 */
#include "secrets.hpp"

#include <sodium.h>

#include <vector>

namespace quom::service {
namespace {

std::string to_hex(const unsigned char* bytes, size_t count) {
    // sodium_bin2hex also writes a closing NUL, hence the extra byte that the resize drops: 32
    // bytes need 65, leaving 64 digits.
    std::string hex(count * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, count);
    hex.resize(count * 2);
    return hex;
}

// URL-safe base64 without padding.
std::string base64url(const unsigned char* bytes, size_t count) {
    // This length counts the closing NUL: 44 for 32 bytes, cut to 43 below.
    const size_t length = sodium_base64_ENCODED_LEN(count, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    std::string text(length, '\0');
    sodium_bin2base64(text.data(), length, bytes, count, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.resize(length - 1);
    return text;
}

}  // namespace

Result<void> secrets_init() {
    // A repeated call returns 1, not an error, so only negative results fail.
    if (sodium_init() < 0) return Error{"libsodium could not start"};
    return {};
}

std::string random_hex(size_t count) {
    std::vector<unsigned char> bytes(count);
    randombytes_buf(bytes.data(), count);
    return to_hex(bytes.data(), count);
}

std::string new_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return base64url(bytes, sizeof bytes);
}

std::string new_code() {
    std::string code = std::to_string(randombytes_uniform(1000000));
    // Pads on the left, so 4217 becomes "004217"; the draw stays below 1000000, so the unsigned
    // subtraction cannot wrap.
    return std::string(6 - code.size(), '0') + code;
}

std::string new_id(size_t length) {
    static constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id(length, '0');
    // randombytes_uniform avoids the bias a plain remainder by 36 would give.
    for (auto& c : id) c = alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet.size()))];
    return id;
}

std::string hash_hex(std::string_view text, std::string_view key) {
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       key.empty() ? nullptr : reinterpret_cast<const unsigned char*>(key.data()), key.size());
    return to_hex(out, sizeof out);
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // sodium_memcmp takes one length for both, so a shorter b would be read past its end.
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sha256_base64url(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return base64url(digest, sizeof digest);
}

}  // namespace quom::service
