// The private test bus starts no services, so no Secret Service answers here: the store
// must keep the token in its owner-only file.
#include "secret_token_store.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quom::linux_platform {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

TEST(SecretTokenStore, WithoutASecretServiceTheTokenLivesInAnOwnerOnlyFile) {
    quom::test::TempDir dir;
    const fs::path file = dir.path() / "data" / "com.tarnbridge.quom" / "tokens.json";
    SecretTokenStore store("http://127.0.0.1:8787", {file, file.parent_path() / "keyring.json"});

    auto none = store.read_token();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    ASSERT_TRUE(store.store_token("tok-one"));
    auto read = store.read_token();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::optional<std::string>("tok-one"));
    EXPECT_EQ(mode_of(file), 0600U);
    EXPECT_EQ(mode_of(file.parent_path()), 0700U);
    EXPECT_EQ(file_text(file), "{\n  \"http://127.0.0.1:8787\": \"tok-one\"\n}\n");

    ASSERT_TRUE(store.store_token("tok-two"));
    EXPECT_EQ(*store.read_token(), std::optional<std::string>("tok-two"));

    ASSERT_TRUE(store.forget_token());
    EXPECT_FALSE(*store.read_token());
    EXPECT_FALSE(fs::exists(file));
    // Forgetting again, with nothing stored, is no failure.
    EXPECT_TRUE(store.forget_token());
}

TEST(SecretTokenStore, EachServiceKeepsItsOwnToken) {
    quom::test::TempDir dir;
    const fs::path file = dir.path() / "tokens.json";
    SecretTokenStore local("http://127.0.0.1:8787", {file, dir.path() / "keyring.json"});
    SecretTokenStore hosted("https://quom.example.org", {file, dir.path() / "keyring.json"});

    ASSERT_TRUE(local.store_token("local-token"));
    ASSERT_TRUE(hosted.store_token("hosted-token"));
    EXPECT_EQ(*local.read_token(), std::optional<std::string>("local-token"));
    EXPECT_EQ(*hosted.read_token(), std::optional<std::string>("hosted-token"));

    ASSERT_TRUE(local.forget_token());
    EXPECT_FALSE(*local.read_token());
    EXPECT_EQ(*hosted.read_token(), std::optional<std::string>("hosted-token"));
    EXPECT_EQ(file_text(file), "{\n  \"https://quom.example.org\": \"hosted-token\"\n}\n");
}

}  // namespace
}  // namespace quom::linux_platform
