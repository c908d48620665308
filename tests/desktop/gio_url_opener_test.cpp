/*
 * Opens URLs through GioUrlOpener and reads back the argument list each launch left in a fake
 * opener. One FakeOpener serves the whole suite, and a launch may arrive after open() has
 * returned, so every test waits for the launch count before it reads the list.
 */
#include "gio_url_opener.hpp"

#include "fake_opener.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quom::linux_platform {
namespace {

using desktop_test::FakeOpener;

class GioUrlOpenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { opener_ = new FakeOpener; }
    static void TearDownTestSuite() { delete opener_; }
    // A launch left by an earlier test would satisfy the next wait_for_launches(1) at once.
    void SetUp() override { opener_->forget_launches(); }

    static inline FakeOpener* opener_ = nullptr;
};

TEST_F(GioUrlOpenerTest, TheUrlIsOneArgumentOfTheDefaultBrowser) {
    // A shell would split the third URL at its semicolon and spaces; a list of exactly one string
    // shows that none took part.
    const char* urls[] = {
        "https://example.com/",
        "https://example.com/s/abc123?t=1&u=2",
        "http://example.com/clip;rm -rf ~",
        "https://example.com/it's/$(touch owned)/`id`/\"quoted\"",
        "https://example.com/a%20b#fragment",
    };
    GioUrlOpener url_opener;
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        opener_->forget_launches();
        url_opener.open(url);
        ASSERT_TRUE(opener_->wait_for_launches(1));
        auto launches = opener_->launches();
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0], (std::vector<std::string>{url}));
    }
}

TEST_F(GioUrlOpenerTest, AnyThreadMayOpen) {
    GioUrlOpener url_opener;
    std::thread worker([&] { url_opener.open("https://example.com/from-a-worker"); });
    worker.join();
    ASSERT_TRUE(opener_->wait_for_launches(1));
    EXPECT_EQ(opener_->launches().at(0), (std::vector<std::string>{"https://example.com/from-a-worker"}));
}

}  // namespace
}  // namespace quom::linux_platform
