/*
 * Runs commands by name against test apps whose platform parts are fakes, then checks the answer
 * or error text, the events sent to the shell and the files left on disk. Many of the tests go
 * through a small helper that sends a JSON body; the raw-body export builds its request by hand.
 * The table tests work differently: one compares the core's commands with the maps parsed from the
 * pages' source, and another wraps the fakes in recorders to see which commands wait on the system
 * in the calling thread. No app is shared between tests, so state carries over only between calls
 * made on the same app.
 */
#include "quom/commands.hpp"

#include "fake_updater.hpp"
#include "quom/clip.hpp"
#include "quom/files.hpp"
#include "quom/settings.hpp"
#include "quom/update_manager.hpp"
#include "test_app.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace quom {
namespace {

using test::TestApp;
using ::testing::HasSubstr;

// Builds a request with a JSON body: the `false` marks the body as not raw, and the header map
// stays empty. The default empty body stands for a command sent without arguments.
Result<Json> call(App& app, std::string name, std::string body = "") {
    return run_command(app, CommandRequest{std::move(name), std::move(body), false, {}});
}

// The commands the pages declare in their typed map (ui/src/shared/protocol.ts), by the
// body they send: the core's own, that is, without the shell's `window.` and `discord.` services.
std::map<std::string, CommandBody> commands_the_pages_declare() {
    // An unreadable file is reported with EXPECT because ASSERT macros need a function that
    // returns void. The map then comes back empty, and the caller's own assertion ends the test.
    std::ifstream file(QUOM_PAGE_PROTOCOL_FILE);
    EXPECT_TRUE(file.good()) << "cannot read " << QUOM_PAGE_PROTOCOL_FILE;
    // Matches an entry indented by exactly two spaces, with or without quotes: `  clip_now: {`
    // yields `clip_now`. A field nested deeper starts with a third space, which the name group
    // does not accept, so it is not taken for a command.
    const std::regex entry(R"(^  '?([a-z0-9_.]+)'?: \{)");
    std::map<std::string, CommandBody> declared;
    std::optional<CommandBody> body;  // inside one of the two maps
    for (std::string line; std::getline(file, line);) {
        // The opening lines are compared whole, so a change to their spelling or spacing in the
        // pages' source makes this parser pass over that map.
        if (line == "export interface JsonCommands {") body = CommandBody::JsonObject;
        if (line == "export interface RawCommands {") body = CommandBody::Raw;
        // Only a brace in the first column ends a map. The indented braces that close single
        // entries do not compare equal, so `body` stays set until the interface itself ends.
        if (line == "}") body.reset();
        std::smatch match;
        // The pattern lets dots into the name so that a shell service is read whole and then
        // dropped here, since the core's table is not expected to answer it.
        if (body && std::regex_search(line, match, entry) && match[1].str().find('.') == std::string::npos) {
            declared.emplace(match[1].str(), *body);
        }
    }
    return declared;
}

// The comparison runs both ways: each declared name must be found in the core with the same kind
// of body, and each core command must be declared. Adding or renaming a command therefore means
// changing both sides together.
TEST(CommandTable, ThePagesAndTheCoreKnowTheSameCommandsWithTheSameBodies) {
    const std::map<std::string, CommandBody> declared = commands_the_pages_declare();
    // With an empty map the first loop would check nothing, so the test stops here.
    ASSERT_FALSE(declared.empty());
    for (const auto& [name, body] : declared) {
        const CommandInfo* command = find_command(name);
        // This has to be an ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(command, nullptr) << "the pages call `" << name << "`, which the core does not answer";
        EXPECT_EQ(command->body, body) << name;
    }
    for (const CommandInfo& command : all_commands()) {
        EXPECT_TRUE(declared.contains(std::string(command.name)))
            << "`" << command.name << "` is missing from the pages' map of commands";
    }
}

// Notes a call that may wait on the world outside the program (the process list, the
// audio server, the desktop's keyring, the update server) when it is made on the thread
// that runs the command: for a direct command, the window thread.
class WaitWatch {
public:
    // Calls from other threads are ignored, so work that a command hands to a thread of its own
    // does not count as waiting.
    void note() {
        if (std::this_thread::get_id() == asker_) waited_ = true;
    }
    bool waited() const { return waited_; }

private:
    // Taken at construction, so the watch must be created on the same thread that later runs the
    // command.
    const std::thread::id asker_ = std::this_thread::get_id();
    // Nothing sets this back to false. A watch can speak for one command only, which is why the
    // test below builds a new one for each.
    std::atomic<bool> waited_ = false;
};

// Notes the call first and then passes it to the wrapped list, which it does not own and which
// must outlive it. `identity` and `lookup` are forwarded as well, so the wrapped list answers them
// in its own way and calls to them are noted too.
class WatchedProcesses final : public ProcessList {
public:
    WatchedProcesses(ProcessList& real, WaitWatch& watch) : real_(real), watch_(watch) {}
    std::vector<ProcessEntry> snapshot() override {
        watch_.note();
        return real_.snapshot();
    }
    std::optional<uint64_t> identity(uint32_t pid) override {
        watch_.note();
        return real_.identity(pid);
    }
    std::optional<ProcessEntry> lookup(uint32_t pid) override {
        watch_.note();
        return real_.lookup(pid);
    }

private:
    ProcessList& real_;
    WaitWatch& watch_;
};

// Opening a stream and listing devices or stream owners are all noted, since each is a question to
// the audio server. Results and errors come back from the wrapped backend unchanged.
class WatchedAudio final : public AudioBackend {
public:
    WatchedAudio(AudioBackend& real, WaitWatch& watch) : real_(real), watch_(watch) {}
    Result<OpenedStream> open_microphone(std::string_view id) override {
        watch_.note();
        return real_.open_microphone(id);
    }
    Result<OpenedStream> open_desktop() override {
        watch_.note();
        return real_.open_desktop();
    }
    Result<OpenedStream> open_app_loopback(ProcessFilter belongs) override {
        watch_.note();
        return real_.open_app_loopback(std::move(belongs));
    }
    std::vector<uint32_t> audio_stream_owners() override {
        watch_.note();
        return real_.audio_stream_owners();
    }
    std::vector<MicDevice> microphones() override {
        watch_.note();
        return real_.microphones();
    }

private:
    AudioBackend& real_;
    WaitWatch& watch_;
};

// Reading, storing and forgetting are all noted before they are forwarded, so a call that the
// wrapped store refuses still counts as a wait.
class WatchedTokens final : public TokenStore {
public:
    WatchedTokens(TokenStore& real, WaitWatch& watch) : real_(real), watch_(watch) {}
    Result<std::optional<std::string>> read_token() override {
        watch_.note();
        return real_.read_token();
    }
    Result<void> store_token(std::string_view token) override {
        watch_.note();
        return real_.store_token(token);
    }
    Result<void> forget_token() override {
        watch_.note();
        return real_.forget_token();
    }

private:
    TokenStore& real_;
    WaitWatch& watch_;
};

// Unlike the other wrappers, this one owns the fake it forwards to. `restart` is forwarded without
// a note, so restarting alone does not count as waiting.
class WatchedUpdater final : public Updater {
public:
    explicit WatchedUpdater(WaitWatch& watch) : watch_(watch) {}
    Result<std::optional<AvailableUpdate>> check() override {
        watch_.note();
        return real_.check();
    }
    Result<void> download_and_install(const AvailableUpdate& update, const DownloadProgress& progress) override {
        watch_.note();
        return real_.download_and_install(update, progress);
    }
    void restart() override { real_.restart(); }

private:
    fake::ScriptedUpdater real_;
    WaitWatch& watch_;
};

// A core state whose process list, audio server, keyring and updater report every call
// made on the test's thread, with an update waiting to be installed.
struct WatchedApp {
    // Builds a second app next to the one inside `t`, with its own config and clips folders. It
    // shares the fakes of `t`, but reaches the audio, processes, tokens and updater through the
    // watching wrappers.
    WatchedApp()
        : processes(t.processes, watch),
          audio(t.audio, watch),
          tokens(t.tokens, watch),
          updater(watch),
          app(t.dir.path() / "watched", test::quiet_settings(t.dir.path() / "watched-clips"),
              Platform{t.clock, t.shell, t.shortcuts, t.clipboard, t.file_manager, t.url_opener, audio, processes,
                       t.tasks, tokens, &updater}) {
        std::filesystem::create_directories(app.config_dir);
        // Gives `install_update` something to install. With nothing pending it can stop at `No
        // update is waiting` and never reach the updater, and its wait would go unseen.
        app.pending_update.replace(AvailableUpdate{"9.9.9", std::nullopt, "https://example.org/quom.tar.gz", "sig",
                                                   Json{{"bundle_id", kApplicationIdentifier}}});
    }
    // The body runs before any member is destroyed, so the wrappers and fakes still exist while
    // the clip threads finish and capture stops.
    ~WatchedApp() {
        app.wait_for_clip_threads();
        stop_capture(app);
    }

    // The declaration order matters. Members are built from top to bottom, so the fakes and the
    // watch exist before the wrappers that refer to them, and `app` comes last. Destruction runs
    // the other way and takes `app` down first.
    TestApp t;
    WaitWatch watch;
    WatchedProcesses processes;
    WatchedAudio audio;
    WatchedTokens tokens;
    WatchedUpdater updater;
    App app;
};

// Arguments that get past every command's checks, so each one goes on to its work.
CommandRequest request_that_gets_through(const CommandInfo& command, const App& app) {
    // A raw body leaves no room for arguments, so the id, name and bitrate travel as headers. The
    // body is 4 * 1152 = 4608 zero bytes.
    if (command.body == CommandBody::Raw) {
        return {std::string(command.name),
                std::string(4 * 1152, '\0'),
                true,
                {{"x-clip", "c1"}, {"x-name", "clip.mp3"}, {"x-bitrate", "128"}}};
    }
    // One object serves every JSON command, as each picks the keys it needs and leaves the rest. A
    // new command with another required key needs that key added here, or it fails with an
    // `invalid` error in the test below.
    const Json arguments{{"settings", settings_to_json(app.settings())},
                         {"on", true},
                         {"paused", true},
                         {"per_second", 10},
                         {"seconds", 1},
                         {"id", "c1"},
                         {"patch", Json::object()},
                         {"url", "https://example.org/s/1"},
                         {"path", "/nowhere/clip.wav"},
                         {"text", "x"},
                         {"token", "t"}};
    return {std::string(command.name), arguments.dump(), false, {}};
}

// Every command is run directly on the test's thread, whatever its mode, and the watch tells
// whether it called a noted function there. Only those that did must be marked as tasks; a task
// that never waits is not held to be wrong.
TEST(CommandTable, ACommandThatWaitsOnTheSystemRunsAsATask) {
    size_t waiting = 0;
    for (const CommandInfo& command : all_commands()) {
        WatchedApp w;
        Result<Json> result = run_command(w.app, command, request_that_gets_through(command, w.app));
        if (!result) {
            // Past the checks: it did its work, or the world refused it.
            EXPECT_THAT(result.error(), ::testing::Not(::testing::StartsWith("invalid"))) << command.name;
        }
        if (!w.watch.waited()) continue;
        ++waiting;
        EXPECT_EQ(command.mode, CommandMode::Task)
            << "`" << command.name << "` waits on the system on the thread that asks, the window thread";
    }
    EXPECT_GT(waiting, 0U) << "no command reached the system: the watch sees nothing";
}

TEST(CommandTable, UnknownNameFailsWithTheUnknownCommandText) {
    TestApp t;
    auto result = call(*t.app, "format_disk", "{}");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), unknown_command_text("format_disk"));
    EXPECT_THAT(result.error(), HasSubstr("format_disk"));
    // Names match exactly.
    EXPECT_EQ(find_command("Get_State"), nullptr);
    EXPECT_EQ(find_command("get_state "), nullptr);
}

TEST(CommandArguments, MissingOrMistypedArgumentsFailBeforeAnyWork) {
    struct Case {
        const char* command;
        const char* body;
        const char* key;
    };
    // Each row gives a command, a bad body and the key its error must name. The rows cover absent
    // keys, wrong types, nulls and numbers outside the accepted set, such as 20 readings per
    // second. A fault inside a nested value is reported under the outer key:
    // `{"settings":{"seconds":-1}}` must name `settings`.
    const Case cases[] = {
        {"capture", R"({})", "on"},
        {"capture", R"({"on":"false"})", "on"},
        {"capture", R"({"on":0})", "on"},
        {"pause_hotkeys", R"({"paused":null})", "paused"},
        {"watch_levels", R"({})", "per_second"},
        {"watch_levels", R"({"per_second":20})", "per_second"},
        {"watch_levels", R"({"per_second":-30})", "per_second"},
        {"save_settings", R"({})", "settings"},
        {"save_settings", R"({"settings":[]})", "settings"},
        {"save_settings", R"({"settings":{"seconds":-1}})", "settings"},
        {"save_settings", R"({"settings":{"hotkeys":[{"keys":"F8"}]}})", "settings"},
        {"clip_now", R"({"seconds":"5"})", "seconds"},
        {"clip_now", R"({"seconds":2.5})", "seconds"},
        {"update_clip", R"({"patch":{}})", "id"},
        {"update_clip", R"({"id":"c1"})", "patch"},
        {"update_clip", R"({"id":"c1","patch":{"starred":"yes"}})", "patch"},
        {"delete_clip", R"({"id":12})", "id"},
        {"copy_file", R"({})", "path"},
        {"reveal", R"({"path":false})", "path"},
        {"name_clip", R"({"id":7})", "id"},
        {"open_url", R"({"url":null})", "url"},
    };
    for (const auto& c : cases) {
        TestApp t;
        auto before = t.app->settings();
        auto result = call(*t.app, c.command, c.body);
        ASSERT_FALSE(result.ok()) << c.command << " " << c.body;
        EXPECT_THAT(result.error(), HasSubstr(std::string("`") + c.key + "`")) << c.body;
        EXPECT_THAT(result.error(), HasSubstr(std::string("`") + c.command + "`")) << c.body;
        // A refused command must leave no trace: the settings in memory are equal to those before
        // the call, no event went out, and no settings file was written.
        EXPECT_EQ(t.app->settings(), before) << c.body;
        EXPECT_TRUE(t.shell.events().empty()) << c.body;
        EXPECT_FALSE(std::filesystem::exists(t.settings_path())) << c.body;
    }
}

TEST(CommandArguments, BodyThatIsNotOneObjectIsAnArgumentError) {
    TestApp t;
    // The bodies are an array, an object with a repeated key, an object followed by more text, and
    // text that is not JSON. The repeated key is refused outright, so `{"on":true,"on":false}`
    // does not depend on which value would win.
    for (const char* body : {"[1]", "{\"on\":true,\"on\":false}", "{\"on\":true} x", "not json"}) {
        auto result = call(*t.app, "capture", body);
        ASSERT_FALSE(result.ok()) << body;
        EXPECT_THAT(result.error(), HasSubstr("`capture`")) << body;
    }
}

TEST(Commands, CaptureTogglesRecordingAndAnswersNull) {
    TestApp t;
    auto result = call(*t.app, "capture", R"({"on":false})");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->is_null());
    EXPECT_FALSE(t.app->settings().capture);
    // The pause mark is the inverse of the capture setting: `on` is false, so pause shows as
    // checked.
    EXPECT_EQ(t.shell.pause_checked(), true);
    EXPECT_EQ(t.shell.events_named("changed").size(), 1U);
}

TEST(Commands, WatchLevelsSetsHowOftenTheMeterLoopSendsReadings) {
    TestApp t;
    // These four rates are accepted, and 0 is a valid one rather than a missing value.
    for (const uint32_t per_second : {0U, 10U, 15U, 30U}) {
        auto result = call(*t.app, "watch_levels", R"({"per_second":)" + std::to_string(per_second) + "}");
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(t.app->level_demand.page(), per_second);
    }
    // A refused rate leaves the last accepted one in place, here the 30 set by the final round of
    // the loop.
    ASSERT_FALSE(call(*t.app, "watch_levels", R"({"per_second":60})").ok());
    EXPECT_EQ(t.app->level_demand.page(), 30U);
}

TEST(Commands, ClipNowWhilePausedFailsWithExactText) {
    TestApp t;
    auto result = call(*t.app, "clip_now", "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Capture is paused");
    // The refusal comes before anything is written, so not even the clips folder has been created.
    EXPECT_FALSE(std::filesystem::exists(t.clips()));
}

TEST(Commands, ClipNowSavesTheRequestedSeconds) {
    TestApp t;
    t.pretend_recording();
    // An empty body and an explicit null both fall back to the length in the settings, 30 seconds
    // here, while 5 is used as given.
    for (auto [body, seconds] : {std::pair{"", 30.0}, {R"({"seconds":null})", 30.0}, {R"({"seconds":5})", 5.0}}) {
        auto result = call(*t.app, "clip_now", body);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ((*result)["seconds"].get<double>(), seconds) << body;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path((*result)["dir"].get<std::string>()) / "clip.json"));
        // Moves the fake clock on so that the next clip is not made at the same instant as this
        // one.
        t.clock.advance(std::chrono::milliseconds(5));
    }
}

// A refused link is not an error: the command answers null either way, and only the opener's
// record shows the difference.
TEST(Commands, OpenUrlHandsOnlyWebLinksToTheOpener) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/s/abc", true},
        {"http://example.org", true},
        {"HTTPS://example.org", false},
        {"mailto:someone@example.org", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org", false},
        {"", false},
        {" https://example.org", false},
    };
    for (const auto& c : cases) {
        TestApp t;
        auto result = call(*t.app, "open_url", Json{{"url", c.url}}.dump());
        ASSERT_TRUE(result.ok()) << c.url;
        EXPECT_TRUE(result->is_null());
        EXPECT_EQ(t.url_opener.opened().size(), c.opened ? 1U : 0U) << c.url;
    }
}

TEST(Commands, CopyTextPutsTheTextOnTheClipboard) {
    TestApp t;
    auto copied = call(*t.app, "copy_text", R"({"text":"http://127.0.0.1:8787/s/abc"})");
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(t.clipboard.text(), std::optional<std::string>("http://127.0.0.1:8787/s/abc"));

    // From here on the fake refuses each copy, and its text must reach the caller word for word.
    t.clipboard.fail_with = "The clipboard is not available";
    auto refused = call(*t.app, "copy_text", R"({"text":"x"})");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "The clipboard is not available");
}

// Follows one token through its life. Reading gives null both before it is stored and after it is
// forgotten, so an absent token is an ordinary answer and not an error.
TEST(Commands, TheTokenIsStoredReadAndForgotten) {
    TestApp t;
    auto none = call(*t.app, "get_token", "{}");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->is_null());

    ASSERT_TRUE(call(*t.app, "store_token", R"({"token":"abc123"})").ok());
    auto stored = call(*t.app, "get_token", "");
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, Json("abc123"));

    ASSERT_TRUE(call(*t.app, "forget_token", "{}").ok());
    EXPECT_TRUE(call(*t.app, "get_token", "{}")->is_null());
    // Nothing of it reaches the pages as an event.
    EXPECT_TRUE(t.shell.events().empty());
}

TEST(Commands, TokenArgumentsAndStoreFailures) {
    struct Case {
        const char* name;
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"store_token", "{}", "invalid args `token` for command `store_token`: missing required key"},
        {"store_token", R"({"token":5})", "invalid args `token` for command `store_token`: expected a string"},
        {"store_token", R"({"token":""})",
         "invalid args `token` for command `store_token`: expected a non-empty string"},
    };
    for (const Case& c : cases) {
        TestApp t;
        auto result = call(*t.app, c.name, c.body);
        ASSERT_FALSE(result.ok()) << c.body;
        EXPECT_EQ(result.error(), c.error);
    }
    TestApp t;
    // The same body goes to all three commands. `store_token` needs the token to get past its
    // argument check, so that the error seen is the keyring's; the other two do not need it.
    t.tokens.fail_with = "The keyring is locked";
    for (const char* name : {"get_token", "store_token", "forget_token"}) {
        auto result = call(*t.app, name, R"({"token":"abc"})");
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error(), "The keyring is locked") << name;
    }
}

TEST(Commands, UpdateAndDeleteEmitChangedOnlyOnSuccess) {
    TestApp t;
    Clip clip;
    clip.id = "c42";
    // The clip is written straight to disk rather than through a command, so the event count still
    // starts at zero.
    auto folder = t.clips() / "c42";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(write_clip(folder, clip).ok());

    auto bad = call(*t.app, "update_clip", R"({"id":"../x","patch":{}})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "bad clip id");
    EXPECT_TRUE(t.shell.events_named("changed").empty());

    // The title is tidied on the way in: outer spaces go and inner runs shrink to one, so `  best
    // one ` becomes `best one`.
    auto updated = call(*t.app, "update_clip", R"({"id":"c42","patch":{"title":"  best   one ","starred":true}})");
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ((*updated)["title"], "best one");
    EXPECT_EQ((*updated)["starred"], true);
    EXPECT_EQ(t.shell.events_named("changed").size(), 1U);

    auto listed = call(*t.app, "list_clips");
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ((*listed)[0]["title"], "best one");

    ASSERT_TRUE(call(*t.app, "delete_clip", R"({"id":"c42"})").ok());
    // The total of two is one event from the update and one from the delete; the refused update
    // and the listing in between added none.
    EXPECT_EQ(t.shell.events_named("changed").size(), 2U);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(call(*t.app, "list_clips")->empty());
}

TEST(Commands, ForgetLinkClearsTheLinkAndEmitsChangedOnlyWhenAClipHeldIt) {
    TestApp t;
    Clip clip;
    clip.id = "c42";
    clip.url = "https://x.example/s/1";
    auto folder = t.clips() / "c42";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(write_clip(folder, clip).ok());

    // A link that no clip holds is still a success. The answer is an empty array, and no event is
    // sent because nothing changed.
    auto other = call(*t.app, "forget_link", R"({"url":"https://x.example/s/2"})");
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ(*other, Json::array());
    EXPECT_TRUE(t.shell.events_named("changed").empty());

    auto forgotten = call(*t.app, "forget_link", R"({"url":"https://x.example/s/1"})");
    ASSERT_TRUE(forgotten.ok()) << forgotten.error();
    // The answer holds the clips that were changed, already without their link. The listing below
    // then confirms that the change was stored and not just reported.
    ASSERT_EQ(forgotten->size(), 1U);
    EXPECT_EQ((*forgotten)[0]["id"], "c42");
    EXPECT_TRUE((*forgotten)[0]["url"].is_null());
    EXPECT_EQ(t.shell.events_named("changed").size(), 1U);
    EXPECT_TRUE((*call(*t.app, "list_clips"))[0]["url"].is_null());

    EXPECT_FALSE(call(*t.app, "forget_link", R"({"url":null})").ok());
}

TEST(Commands, SaveExportNeedsRawBytesAndWritesIntoTheClip) {
    TestApp t;
    auto as_json = call(*t.app, "save_export", "{}");
    ASSERT_FALSE(as_json.ok());
    EXPECT_EQ(as_json.error(), "expected raw bytes");

    // The length is passed because the data has a zero byte in it: built from the literal alone,
    // the string would end after `ID3`. The name arrives percent-encoded, and `%20` must turn into
    // a space in the saved file's name.
    CommandRequest request{
        "save_export", std::string("ID3\0data", 8), true, {{"x-clip", "c12"}, {"x-name", "My%20best%20clip.mp3"}}};
    auto saved = run_command(*t.app, request);
    ASSERT_TRUE(saved.ok()) << saved.error();
    auto expected = t.clips() / "c12" / "exports" / "My best clip.mp3";
    EXPECT_EQ(saved->get<std::string>(), expected.string());
    EXPECT_EQ(read_whole_file(expected), std::string("ID3\0data", 8));

    // The id starts like a good one but climbs out of the clips folder, so it must be refused as a
    // whole.
    request.headers["x-clip"] = "c12/../../x";
    auto bad = run_command(*t.app, request);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "bad clip id");
}

TEST(Commands, FileActionsGoThroughThePlatform) {
    TestApp t;
    ASSERT_TRUE(call(*t.app, "copy_file", R"({"path":"/tmp/ünïcode clip.mp3"})").ok());
    EXPECT_EQ(t.clipboard.file(), std::filesystem::path("/tmp/ünïcode clip.mp3"));

    t.clipboard.fail_with = "Clipboard is not available";
    auto failed = call(*t.app, "copy_file", R"({"path":"/tmp/a.wav"})");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Clipboard is not available");

    // The clipboard fake is still set to fail here, which shows that revealing a file does not
    // depend on it.
    ASSERT_TRUE(call(*t.app, "reveal", R"({"path":"/tmp/a.wav"})").ok());
    EXPECT_EQ(t.file_manager.revealed().size(), 1U);

    ASSERT_TRUE(call(*t.app, "name_clip", R"({"id":"c5"})").ok());
    // Without an id the event is still sent, with a null payload. Both calls bring up the main
    // window, hence the count of two.
    ASSERT_TRUE(call(*t.app, "name_clip", "").ok());
    auto named = t.shell.events_named("name-clip");
    ASSERT_EQ(named.size(), 2U);
    EXPECT_EQ(named[0].payload, "c5");
    EXPECT_TRUE(named[1].payload.is_null());
    EXPECT_EQ(named[1].target, EventTarget::MainWindow);
    EXPECT_EQ(t.shell.show_main_calls(), 2);
}

TEST(Commands, ABuildWithoutAnUpdaterIsNeverOfferedOne) {
    TestApp t;
    // With no updater, checking succeeds with null while installing is an error, so a page can ask
    // freely without handling a failure.
    auto checked = call(*t.app, "check_update");
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_EQ(*checked, Json(nullptr));
    auto installed = call(*t.app, "install_update");
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "No update is waiting");
}

TEST(Commands, DiscoveryListsKnownAppsAndMicrophones) {
    TestApp t;
    t.processes.set({{"Discord", 100, 1}, {"Discord", 101, 100}, {"firefox-esr", 200, 1}});
    // Process 101 is a helper below Discord's 100, and its stream is enough to mark the app as
    // having audio. 200 makes firefox-esr an audio app of its own.
    t.audio.set_stream_owners({101, 200});
    t.audio.set_microphones({{"alsa_input.usb", "USB Mic", false}, {"alsa_input.pci", "Built-in", true}});

    auto apps = call(*t.app, "voice_apps");
    ASSERT_TRUE(apps.ok());
    // Known apps come first and unknown ones last. The process named `Discord` is listed as
    // `Discord.exe`, while the unknown app keeps its name as it is.
    EXPECT_EQ((*apps)[0],
              Json::parse(R"({"exe":"Discord.exe","label":"Discord","running":true,"known":true,"audio":true})"));
    EXPECT_EQ(apps->back(),
              Json::parse(R"({"exe":"firefox-esr","label":"firefox-esr","running":true,"known":false,"audio":true})"));

    auto mics = call(*t.app, "mics");
    ASSERT_TRUE(mics.ok());
    // Compared as text, so the order of the keys and of the microphones has to match as well as
    // the values.
    EXPECT_EQ(
        to_compact_text(*mics),
        R"([{"id":"alsa_input.usb","name":"USB Mic","default":false},{"id":"alsa_input.pci","name":"Built-in","default":true}])");
}

}  // namespace
}  // namespace quom
