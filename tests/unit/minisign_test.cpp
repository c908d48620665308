// Minisign signatures made by the minisign tool (tests/fixtures/minisign) checked the way
// a downloaded release is: piece by piece, then finish().

#include "quom/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quom {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(QUOM_FIXTURES_DIR) / "minisign";

// A fixture that cannot be opened gives an empty string and no error here, so it shows up only in
// the case that uses it.
std::string read(const std::string& name) {
    std::ifstream file(kFixtures / name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string base64(const std::string& bytes) {
    // The length macro counts the terminating zero that sodium_bin2base64 writes: 4 bytes need 8
    // characters with padding, so the buffer is 9 long.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

// Replaces the first occurrence of `from` in `text`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // When `from` is absent, find() gives npos and replace() throws std::out_of_range, so a case
    // cannot run on text that was never altered.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Returns the first error met: the key's, then the signature's, then that of finish(). `piece`
// must be above zero or the loop never advances; the small default splits even a short file over
// several add() calls.
Result<void> check(const std::string& key_text, const std::string& signature_text, const std::string& file,
                   size_t piece = 7) {
    auto key = parse_minisign_key(key_text);
    if (!key) return key.pass_error();
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) return signature.pass_error();
    SignatureCheck check(*key, *signature);
    // The last piece is whatever remains: 20 bytes go in as 7, 7 and 6. An empty file makes no
    // add() call, and finish() alone decides.
    for (size_t at = 0; at < file.size(); at += piece) check.add(file.data() + at, std::min(piece, file.size() - at));
    return check.finish();
}

struct SignatureCase {
    std::string name;
    std::string key;
    std::string signature;
    std::string file;
    std::string expected_error;  // empty: the signature holds
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SignatureCase.
void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

class SignatureCases : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureCases, HoldOnlyForTheSignedFileAndTheTrustedKey) {
    const SignatureCase& c = GetParam();
    auto result = check(c.key, c.signature, c.file);
    if (c.expected_error.empty()) {
        EXPECT_TRUE(result.ok()) << result.error();
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.expected_error);
    }
}

// An altered file or trusted comment gives this one; a key that did not make the signature gives
// kOtherKey, and text that does not parse gives kMalformed.
const std::string kFailed = "The signature verification failed";
const std::string kOtherKey = "The signature was created with a different key than the one provided";
const std::string kMalformed = "The signature is not a valid minisign signature";

// The first four rows hold: both signature forms, a signature file wrapped in base64 once more,
// and a key given as one line. The rest spoil one input each. Editing the trusted comment's text
// leaves it parseable and fails verification, while removing its label already fails the parser.
// The fixtures are read while gtest builds this list, before the test bodies run.
INSTANTIATE_TEST_SUITE_P(
    Minisign, SignatureCases,
    testing::Values(
        SignatureCase{"prehashed", read("key.pub"), read("artefact.ED.minisig"), read("artefact.txt"), ""},
        SignatureCase{"legacy", read("key.pub"), read("artefact.Ed.minisig"), read("artefact.txt"), ""},
        SignatureCase{"signature file in base64", read("key.pub"), base64(read("artefact.ED.minisig")),
                      read("artefact.txt"), ""},
        SignatureCase{"key as its base64 line alone", "RWRZEsLA6TyguxCA14GE82wqcAmlZMHj+MjUkaaA/cXp2tlk79uxzuY2",
                      read("artefact.ED.minisig"), read("artefact.txt"), ""},
        SignatureCase{"one byte changed", read("key.pub"), read("artefact.ED.minisig"),
                      replaced(read("artefact.txt"), "QUOM", "QUOm"), kFailed},
        SignatureCase{"legacy, one byte changed", read("key.pub"), read("artefact.Ed.minisig"),
                      replaced(read("artefact.txt"), "QUOM", "QUOm"), kFailed},
        SignatureCase{"file cut short", read("key.pub"), read("artefact.ED.minisig"),
                      read("artefact.txt").substr(0, 20), kFailed},
        SignatureCase{"another key signed it", read("key.pub"), read("artefact.other-key.minisig"),
                      read("artefact.txt"), kOtherKey},
        SignatureCase{"checked with another key", read("other.pub"), read("artefact.ED.minisig"), read("artefact.txt"),
                      kOtherKey},
        SignatureCase{"trusted comment changed", read("key.pub"),
                      replaced(read("artefact.ED.minisig"), "quom 9.9.9", "quom 9.9.8"), read("artefact.txt"), kFailed},
        SignatureCase{"empty", read("key.pub"), "", read("artefact.txt"), kMalformed},
        SignatureCase{"not base64", read("key.pub"), "not a signature at all", read("artefact.txt"), kMalformed},
        SignatureCase{"no trusted comment", read("key.pub"),
                      replaced(read("artefact.ED.minisig"), "trusted comment: ", "comment: "), read("artefact.txt"),
                      kMalformed},
        SignatureCase{"unknown algorithm", read("key.pub"), replaced(read("artefact.ED.minisig"), "RURZ", "RVRZ"),
                      read("artefact.txt"), kMalformed}));

TEST(MinisignKey, RefusesWhatIsNotAPublicKey) {
    // An empty text, the opening letters of a key line with the rest cut off, and a complete
    // signature file, which is the wrong kind of text.
    for (const std::string& text : {std::string(), std::string("RWRZ"), read("artefact.ED.minisig")}) {
        auto key = parse_minisign_key(text);
        ASSERT_FALSE(key.ok()) << text;
        EXPECT_EQ(key.error(), "The public key is not a valid minisign public key");
    }
}

}  // namespace
}  // namespace quom
