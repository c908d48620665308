#include "secrets.hpp"

#include <sodium.h>

#include <vector>

namespace quom::service {
namespace {

std::string to_hex(const unsigned char* bytes, size_t count) {
    std::string hex(count * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, count);
    hex.resize(count * 2);
    return hex;
}

void derive_key(std::string_view secret, unsigned char (&key)[crypto_secretbox_KEYBYTES]) {
    static constexpr std::string_view context = "quom parked token";
    crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                       reinterpret_cast<const unsigned char*>(context.data()), context.size());
}

}  // namespace

Result<void> secrets_init() {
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
    const size_t length = sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    std::string text(length, '\0');
    sodium_bin2base64(text.data(), length, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.resize(length - 1);
    return text;
}

std::string new_code() {
    std::string code = std::to_string(randombytes_uniform(1000000));
    return std::string(6 - code.size(), '0') + code;
}

std::string new_id(size_t length) {
    static constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id(length, '0');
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
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string seal(std::string_view text, std::string_view secret) {
    unsigned char key[crypto_secretbox_KEYBYTES];
    derive_key(secret, key);
    std::vector<unsigned char> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size());
    randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(text.data()),
                          text.size(), out.data(), key);
    sodium_memzero(key, sizeof key);
    return to_hex(out.data(), out.size());
}

std::optional<std::string> open_sealed(std::string_view sealed_hex, std::string_view secret) {
    std::vector<unsigned char> bytes(sealed_hex.size() / 2);
    size_t length = 0;
    if (sodium_hex2bin(bytes.data(), bytes.size(), sealed_hex.data(), sealed_hex.size(), nullptr, &length, nullptr) !=
            0 ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    unsigned char key[crypto_secretbox_KEYBYTES];
    derive_key(secret, key);
    std::string text(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()),
                                            bytes.data() + crypto_secretbox_NONCEBYTES,
                                            length - crypto_secretbox_NONCEBYTES, bytes.data(), key);
    sodium_memzero(key, sizeof key);
    if (opened != 0) return std::nullopt;
    return text;
}

}  // namespace quom::service
