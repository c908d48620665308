#pragma once

// Minisign signatures: Ed25519 over the file's BLAKE2b-512 hash (the "ED" form minisign
// makes by default) or over the file itself (the older "Ed" form), plus the signature of
// the trusted comment. A download is checked piece by piece as it arrives.

#include "quom/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quom {

struct MinisignKey {
    std::array<uint8_t, 8> id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED": the signature covers the BLAKE2b-512 hash of the file
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};
};

// A public key file's text, or its base64 line alone.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// A signature file's text, or that text in base64 (as release manifests carry it).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Feeds a file through add() and says in finish() whether `signature` signs it with `key`.
class SignatureCheck {
public:
    SignatureCheck(const MinisignKey& key, MinisignSignature signature);
    ~SignatureCheck();
    SignatureCheck(const SignatureCheck&) = delete;
    SignatureCheck& operator=(const SignatureCheck&) = delete;

    void add(const void* bytes, size_t length);
    // "The signature was created with a different key than the one provided" or
    // "The signature verification failed" when it does not hold.
    Result<void> finish();

private:
    struct HashState;
    MinisignKey key_;
    MinisignSignature signature_;
    std::unique_ptr<HashState> hash_;  // the running BLAKE2b-512 of an "ED" signature's file
    std::vector<uint8_t> whole_file_;  // an "Ed" signature signs the bytes themselves
};

}  // namespace quom
