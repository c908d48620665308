/*
 * Checks which files a page may read, using real files and symlinks in a temporary folder built
 * anew for each fixture test. A path is judged by where it ends up, not by how it is spelled. The
 * fixture allows one folder beforehand and some tests add another; the tests without the fixture
 * cover URL decoding and the containment rule.
 */
#include "asset_scope.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quom::shell {
namespace {

namespace fs = std::filesystem;

// A clips folder with one clip, a private file beside it and a few links.
class AssetScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in the buffer itself, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "quom-assets-XXXXXX").string();
        root_ = fs::path(::mkdtemp(pattern.data()));
        clips_ = root_ / "clips";
        fs::create_directories(clips_ / "c1");
        write(clips_ / "c1" / "voice.wav");
        write(root_ / "secret.txt");
        // A plain text comparison would take "clips2/other.wav" for something under "clips"; this
        // folder catches that.
        fs::create_directories(root_ / "clips2");
        write(root_ / "clips2" / "other.wav");
        fs::create_symlink(root_ / "secret.txt", clips_ / "link-out.txt");
        fs::create_symlink(clips_ / "c1" / "voice.wav", clips_ / "link-in.wav");
        scope_.allow(clips_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& path) { std::ofstream(path) << "data"; }

    fs::path root_;
    fs::path clips_;
    AssetScope scope_;
};

TEST_F(AssetScopeTest, ServesAFileInsideTheFolder) {
    auto real = scope_.resolve(clips_ / "c1" / "voice.wav");
    ASSERT_TRUE(real);
    // The expected path is canonical too, since the temporary folder may itself lie behind a
    // symlink.
    EXPECT_EQ(*real, fs::canonical(clips_ / "c1" / "voice.wav"));
}

TEST_F(AssetScopeTest, RefusesEverythingThatEndsUpOutside) {
    // The first five name files that exist, so they are refused for their place and not for a
    // failed lookup. The third climbs from c1 to clips, then to the root, and lands on secret.txt.
    const fs::path refused[] = {
        root_ / "secret.txt",                        // beside the folder
        clips_ / ".." / "secret.txt",                // climbing out
        clips_ / "c1" / ".." / ".." / "secret.txt",  // climbing out from deeper
        clips_ / "link-out.txt",                     // a link pointing out
        root_ / "clips2" / "other.wav",              // a folder whose name only starts alike
        clips_ / "c1" / "missing.wav",               // nothing there
        fs::path("clips/c1/voice.wav"),              // not absolute
    };
    for (const fs::path& path : refused) EXPECT_FALSE(scope_.resolve(path)) << path;
}

TEST_F(AssetScopeTest, FollowsLinksThatStayInside) {
    auto real = scope_.resolve(clips_ / "link-in.wav");
    ASSERT_TRUE(real);
    EXPECT_EQ(*real, fs::canonical(clips_ / "c1" / "voice.wav"));
}

TEST_F(AssetScopeTest, AFolderAllowedLaterCountsToo) {
    // Refusing the same existing file first shows that the later allow() makes the difference.
    EXPECT_FALSE(scope_.resolve(root_ / "clips2" / "other.wav"));
    scope_.allow(root_ / "clips2");
    EXPECT_TRUE(scope_.resolve(root_ / "clips2" / "other.wav"));
}

TEST_F(AssetScopeTest, AFolderCreatedAfterItWasAllowedIsServed) {
    // The folder does not exist yet, so allow() must keep it rather than drop what it cannot
    // resolve at that moment.
    scope_.allow(root_ / "later");
    fs::create_directories(root_ / "later");
    write(root_ / "later" / "a.wav");
    EXPECT_TRUE(scope_.resolve(root_ / "later" / "a.wav"));
}

// "/%2Fhome" and "/home" both come out with a single leading slash. An encoded NUL is refused
// because it would end the path early in system calls, and a broken escape such as "%2" or "%zz"
// refuses the whole path.
TEST(AssetUrlPath, DecodesTheWholePath) {
    struct Case {
        std::string url_path;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/%2Fhome%2Fme%2FMusic%2FQUOM%2Fc1%2Fvoice.wav", "/home/me/Music/QUOM/c1/voice.wav"},
        {"/home/me/a%20b.wav", "/home/me/a b.wav"},
        {"/%2Fhome%2F%C3%A9t%C3%A9.wav", "/home/\xC3\xA9t\xC3\xA9.wav"},
        {"/%2Fa%2F..%2Fb", "/a/../b"},  // left for the scope to resolve
        {"/%2Fa%00b", std::nullopt},
        {"/%2Fa%2", std::nullopt},
        {"/%zz", std::nullopt},
    };
    for (const Case& c : cases) {
        auto path = asset_path_from_url_path(c.url_path);
        ASSERT_EQ(path.has_value(), c.path.has_value()) << c.url_path;
        if (path) {
            EXPECT_EQ(path->string(), *c.path) << c.url_path;
        }
    }
}

// A folder counts as inside itself. "/a/bc" fails against "/a/b" because the last components, "bc"
// and "b", differ although the text starts alike.
TEST(IsInside, ComparesWholeComponents) {
    EXPECT_TRUE(is_inside("/a/b", "/a/b"));
    EXPECT_TRUE(is_inside("/a/b/c", "/a/b"));
    EXPECT_FALSE(is_inside("/a/bc", "/a/b"));
    EXPECT_FALSE(is_inside("/a", "/a/b"));
    EXPECT_TRUE(is_inside("/anything", "/"));
}

}  // namespace
}  // namespace quom::shell
