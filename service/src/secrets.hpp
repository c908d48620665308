#pragma once

// Random values, hashes and comparisons for codes and tokens (libsodium). Call
// secrets_init() once before any other function here.

#include "quom/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quom::service {

Result<void> secrets_init();

// `count` random bytes as lower-case hex.
std::string random_hex(size_t count);
// A bearer token: 32 random bytes in URL-safe base64 without padding (43 characters).
std::string new_token();
// Six decimal digits, uniformly drawn.
std::string new_code();
// An id of `length` characters from digits and lower-case letters.
std::string new_id(size_t length);

// BLAKE2b-256 of the text, as hex; with a key when one is given.
std::string hash_hex(std::string_view text, std::string_view key = {});
// Compares two texts without leaking where they differ; unequal lengths are unequal.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// SHA-256 of the text in URL-safe base64 without padding (43 characters): how a
// sign-in's verifier becomes its challenge.
std::string sha256_base64url(std::string_view text);

}  // namespace quom::service
