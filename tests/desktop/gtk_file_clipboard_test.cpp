/*
 * Puts files and text on the clipboard through GtkFileClipboard and reads them back with xclip, a
 * separate process, as a pasting program would. GTK is initialised once for the suite, and every
 * test is stopped in SetUp if that failed. The files live in a temporary folder owned by the
 * fixture, so they exist for as long as the test asks for them.
 */
#include "gtk_file_clipboard.hpp"

#include "desktop_test_support.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <thread>

namespace quom::linux_platform {
namespace {

using desktop_test::TempDir;

// What a pasting program gets for `target`. Tried again while the X server turns new
// clients away for a moment.
std::string clipboard_as(const std::string& target) {
    desktop_test::CommandResult result;
    // Ends at the first run that exits with 0, or after 50. The target stands between single
    // quotes in the shell command, so it must not contain one itself.
    for (int attempt = 0; attempt < 50 && result.status != 0; ++attempt)
        result = desktop_test::run_command("xclip -o -selection clipboard -t '" + target + "' 2>/dev/null");
    EXPECT_EQ(result.status, 0) << target;
    return result.output;
}

class GtkFileClipboardTest : public ::testing::Test {
protected:
    // gtk_init_check returns false where gtk_init would end the program, so a missing display
    // becomes a failed test with a hint.
    static void SetUpTestSuite() { gtk_available_ = gtk_init_check(nullptr, nullptr); }
    void SetUp() override { ASSERT_TRUE(gtk_available_) << "run these tests with tests/desktop/run.sh"; }

    std::filesystem::path make_file(const std::string& name) {
        auto path = folder_.path() / name;
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the path is handed out.
        std::ofstream(path) << "RIFF";
        return path;
    }

    static inline bool gtk_available_ = false;
    TempDir folder_;
};

TEST_F(GtkFileClipboardTest, OffersTheFileAsFileManagersDo) {
    struct Case {
        const char* name;
        const char* uri_ending;  // how the percent-encoded URI ends
    };
    // Every UTF-8 byte outside the plain set gets its own escape: É is the two bytes C3 89 and
    // becomes %C3%89. In the last name a bare # or ? would start a fragment or a query, so they
    // become %23 and %3F, and the percent sign itself becomes %25.
    const Case cases[] = {
        {"voice.wav", "/voice.wav"},
        {"My best clip.mp3", "/My%20best%20clip.mp3"},
        {"Éclair à Zoë 🎧.wav", "/%C3%89clair%20%C3%A0%20Zo%C3%AB%20%F0%9F%8E%A7.wav"},
        {"100% #1?.wav", "/100%25%20%231%3F.wav"},
    };
    GtkFileClipboard clipboard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = make_file(c.name);
        ASSERT_TRUE(clipboard.put_file(path).ok());

        const std::string uri = clipboard_as("text/plain");
        // The host part is empty and the absolute path brings the third slash.
        ASSERT_EQ(uri.rfind("file:///", 0), 0u) << uri;
        EXPECT_TRUE(uri.ends_with(c.uri_ending)) << uri;
        // The URI names the file: decoding it gives the path back.
        gchar* decoded = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        // Building a std::string from a null pointer is undefined, so the test has to stop here if
        // decoding failed.
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(std::string(decoded), path.string());
        g_free(decoded);

        const std::string targets = clipboard_as("TARGETS");
        for (const char* target : {"x-special/gnome-copied-files", "text/uri-list", "text/plain"})
            EXPECT_NE(targets.find(target), std::string::npos) << target << " missing from " << targets;
        // Only the URI list ends in CRLF. The plain text is the bare URI, and the file manager
        // format is the word copy, a line feed and the URI with nothing after it.
        EXPECT_EQ(clipboard_as("text/uri-list"), uri + "\r\n");
        EXPECT_EQ(clipboard_as("x-special/gnome-copied-files"), "copy\n" + uri);
    }
}

TEST_F(GtkFileClipboardTest, TheLastFilePutStaysUntilReplaced) {
    GtkFileClipboard clipboard;
    auto first = make_file("first.wav");
    auto second = make_file("second.wav");
    ASSERT_TRUE(clipboard.put_file(first).ok());
    // Nothing reads the clipboard between the two puts, so the second must replace an offer that
    // was never asked for.
    ASSERT_TRUE(clipboard.put_file(second).ok());
    EXPECT_TRUE(clipboard_as("text/plain").ends_with("/second.wav"));
    EXPECT_TRUE(clipboard_as("text/plain").ends_with("/second.wav")) << "reading does not take it away";
}

TEST_F(GtkFileClipboardTest, AnotherThreadPutsThroughTheMainThread) {
    GtkFileClipboard clipboard;
    auto path = make_file("from a worker.wav");
    // Set after ok is written; the atomic makes that write visible to the thread that sees true.
    std::atomic<bool> finished{false};
    bool ok = false;
    std::thread worker([&] {
        ok = clipboard.put_file(path).ok();
        finished = true;
    });
    // The put is carried out by this thread's main loop. Joining the worker first would block the
    // loop it depends on.
    ASSERT_TRUE(desktop_test::run_main_loop_until([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(clipboard_as("text/uri-list").ends_with("/from%20a%20worker.wav\r\n"));
}

TEST_F(GtkFileClipboardTest, TextIsOfferedAsText) {
    GtkFileClipboard clipboard;
    // A file goes in first, so that the missing text/uri-list target at the end shows that the
    // text replaced it.
    ASSERT_TRUE(clipboard.put_file(make_file("before.wav")).ok());
    ASSERT_TRUE(clipboard.put_text("http://127.0.0.1:8787/s/Ab3_x").ok());
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "http://127.0.0.1:8787/s/Ab3_x");
    EXPECT_EQ(clipboard_as("STRING"), "http://127.0.0.1:8787/s/Ab3_x");
    EXPECT_EQ(clipboard_as("TARGETS").find("text/uri-list"), std::string::npos) << "no longer a file";
}

TEST_F(GtkFileClipboardTest, ARelativePathIsRefused) {
    GtkFileClipboard clipboard;
    // A file URI can only name an absolute path, so this must come back as an error with a
    // message.
    auto result = clipboard.put_file("clips/voice.wav");
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace quom::linux_platform
