// check_update and install_update over a scripted updater: the QUOM identity test, the
// offer's shape, the one waiting update and the download's progress events.

#include "fake_updater.hpp"
#include "quom/commands.hpp"
#include "quom/update_manager.hpp"
#include "test_app.hpp"

#include <gtest/gtest.h>

namespace quom {
namespace {

using test::TestApp;

// Builds what an updater would return for a manifest. Text that does not parse is recorded as a
// failure, and a null manifest takes its place so that the function can still return.
AvailableUpdate offered(const std::string& manifest_text) {
    auto manifest = parse_json_strict(manifest_text);
    EXPECT_TRUE(manifest.has_value()) << manifest_text;
    AvailableUpdate update;
    // The address and signature are the same for each offer, so the tests tell offers apart by
    // version and manifest.
    update.url = "http://127.0.0.1:1/quom.tar.gz";
    update.signature = "c2lnbmF0dXJl";
    update.manifest = manifest.value_or(Json());
    // One case passes an array as the manifest. Reading a key needs an object, so such an offer
    // goes out with its version and notes unset and leaves the refusal to the code under test.
    if (update.manifest.is_object()) {
        update.version = update.manifest.value("version", "");
        if (update.manifest.contains("notes") && update.manifest["notes"].is_string()) {
            update.notes = update.manifest["notes"].get<std::string>();
        }
    }
    return update;
}

// Puts the scripted updater behind the app's platform. The base is built first, so app exists when
// the constructor stores the pointer. Each UpdateApp has its own app and updater, which is why the
// tests make a new one per case.
struct UpdateApp : TestApp {
    UpdateApp() { app->platform.updater = &updater; }

    // Runs a command by name with an empty argument object, through run_command rather than by
    // calling the update manager directly.
    Result<Json> run(const char* name) { return run_command(*app, CommandRequest{name, "{}", false, {}}); }

    // This just scripts the answer. The app learns of the offer when check_update runs, so a test
    // needs both steps before install_update has something to install.
    void offer(const std::string& manifest_text) { updater.answer_checks(std::optional(offered(manifest_text))); }

    fake::ScriptedUpdater updater;
};

// The expected offer is compared as compact JSON text, so the order of the keys and the type of
// each value count, not just their content.
struct OfferCase {
    std::string name;
    std::string manifest;
    std::string expected_offer;
};

// GoogleTest calls this to print the parameter, so a failure shows the case's name.
void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.name; }

class OfferCases : public testing::TestWithParam<OfferCase> {};

TEST_P(OfferCases, DescribeTheReleaseToTheInterface) {
    UpdateApp t;
    t.offer(GetParam().manifest);
    auto offer = t.run("check_update");
    ASSERT_TRUE(offer.ok()) << offer.error();
    EXPECT_EQ(to_compact_text(*offer), GetParam().expected_offer);
}

// Critical is true only for the JSON boolean true: the text "true" and the number 1 both give
// false, as does a missing key. Missing notes become null instead of being left out, and the
// bundle_id is not passed on to the interface.
INSTANTIATE_TEST_SUITE_P(
    UpdateManager, OfferCases,
    testing::Values(
        OfferCase{"notes and critical",
                  R"({"version":"0.3.0","notes":"Faster clips","bundle_id":"com.tarnbridge.quom","critical":true})",
                  R"({"version":"0.3.0","notes":"Faster clips","critical":true})"},
        OfferCase{"no notes, no critical", R"({"version":"0.3.0","bundle_id":"com.tarnbridge.quom"})",
                  R"({"version":"0.3.0","notes":null,"critical":false})"},
        OfferCase{"critical as text", R"({"version":"0.3.0","bundle_id":"com.tarnbridge.quom","critical":"true"})",
                  R"({"version":"0.3.0","notes":null,"critical":false})"},
        OfferCase{"critical false", R"({"version":"1.0.0-rc.1","bundle_id":"com.tarnbridge.quom","critical":false})",
                  R"({"version":"1.0.0-rc.1","notes":null,"critical":false})"},
        OfferCase{"critical as 1", R"({"version":"0.3.0","bundle_id":"com.tarnbridge.quom","critical":1})",
                  R"({"version":"0.3.0","notes":null,"critical":false})"}));

TEST(UpdateManager, AnOfferThatIsNotForQuomIsRefusedAndTheEarlierOneStaysWaiting) {
    // The identity must be the exact string. Another identifier, a missing one, a number, null and
    // a different letter case are refused, and so is a manifest that is an array merely holding
    // the right text.
    const char* foreign[] = {
        R"({"version":"0.4.0","bundle_id":"com.example.other"})",
        R"({"version":"0.4.0"})",
        R"({"version":"0.4.0","bundle_id":7})",
        R"({"version":"0.4.0","bundle_id":"COM.TARNBRIDGE.QUOM"})",
        R"({"version":"0.4.0","bundle_id":null})",
        R"(["com.tarnbridge.quom"])",
    };
    for (const char* manifest : foreign) {
        // A new app for each manifest starts the list of installed versions and the restart count
        // afresh.
        UpdateApp t;
        t.offer(R"({"version":"0.3.0","bundle_id":"com.tarnbridge.quom"})");
        ASSERT_TRUE(t.run("check_update").ok());
        t.offer(manifest);
        auto refused = t.run("check_update");
        ASSERT_FALSE(refused.ok()) << manifest;
        EXPECT_EQ(refused.error(), "An update was offered that isn't for QUOM, so it was ignored.");
        // The install shows which update was waiting. Had the refused check emptied the place,
        // this would fail; had it stored the foreign offer, the list would hold 0.4.0.
        ASSERT_TRUE(t.run("install_update").ok()) << manifest;
        EXPECT_EQ(t.updater.installed_versions(), std::vector<std::string>{"0.3.0"}) << manifest;
        EXPECT_EQ(t.updater.restarts(), 1);
    }
}

// A check has three outcomes with different effects: an offer is stored, an error leaves what is
// stored alone, and an answer of no newer release clears it.
TEST(UpdateManager, AFailedCheckKeepsTheWaitingUpdateAndNoNewerReleaseEmptiesIt) {
    UpdateApp t;
    t.offer(R"({"version":"0.3.0","bundle_id":"com.tarnbridge.quom"})");
    ASSERT_TRUE(t.run("check_update").ok());
    t.updater.answer_checks(Error{"Could not reach the update server"});
    auto failed = t.run("check_update");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Could not reach the update server");

    // An empty optional is a successful check without a release, not an error. The command then
    // returns JSON null, and the 0.3.0 stored before is gone, as the install below shows.
    t.updater.answer_checks(std::optional<AvailableUpdate>());
    auto nothing = t.run("check_update");
    ASSERT_TRUE(nothing.ok()) << nothing.error();
    EXPECT_EQ(*nothing, Json(nullptr));
    auto install = t.run("install_update");
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error(), "No update is waiting");
    EXPECT_TRUE(t.updater.installed_versions().empty());
}

// The got field is a running sum, not the size of the piece: pieces of 3, 4 and 5 bytes give 3, 7
// and 12. Without an announced size the total stays null, even in the last event.
TEST(UpdateManager, ProgressCountsEveryPieceAgainstTheAnnouncedSize) {
    struct Case {
        std::optional<uint64_t> total;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {12, {R"({"got":3,"total":12})", R"({"got":7,"total":12})", R"({"got":12,"total":12})"}},
        {std::nullopt, {R"({"got":3,"total":null})", R"({"got":7,"total":null})", R"({"got":12,"total":null})"}},
    };
    for (const Case& c : cases) {
        UpdateApp t;
        t.offer(R"({"version":"0.3.0","bundle_id":"com.tarnbridge.quom"})");
        ASSERT_TRUE(t.run("check_update").ok());
        t.updater.arrive_in({3, 4, 5}, c.total);
        ASSERT_TRUE(t.run("install_update").ok());
        std::vector<std::string> payloads;
        // One event per piece is expected, in order of arrival, so the whole list is compared and
        // not just its end.
        for (const auto& event : t.shell.events_named("update-progress")) {
            payloads.push_back(to_compact_text(event.payload));
            EXPECT_EQ(event.target, EventTarget::AllWindows);
        }
        EXPECT_EQ(payloads, c.expected);
    }
}

// The waiting update is used up by the attempt. After a failed download the second install finds
// nothing, and a new check is needed before trying again.
TEST(UpdateManager, AnInstallTakesTheUpdateWhateverItsOutcome) {
    for (bool fails : {false, true}) {
        UpdateApp t;
        t.offer(R"({"version":"0.3.0","bundle_id":"com.tarnbridge.quom"})");
        ASSERT_TRUE(t.run("check_update").ok());
        if (fails) t.updater.fail_installs_with("Download request failed with status: 404 Not Found");
        auto first = t.run("install_update");
        EXPECT_EQ(first.ok(), !fails);
        if (fails) {
            EXPECT_EQ(first.error(), "Download request failed with status: 404 Not Found");
        }
        // The restart belongs to a successful install. After a failure the running copy goes on.
        EXPECT_EQ(t.updater.restarts(), fails ? 0 : 1);
        auto second = t.run("install_update");
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(), "No update is waiting");
    }
}

struct ManifestCase {
    std::string name;
    std::string manifest;
    std::string expected;  // "url signature" or the error
};

void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.name; }

class ManifestCases : public testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestCases, FindTheDownloadAtTheTopOrUnderThisPlatform) {
    auto manifest = parse_json_strict(GetParam().manifest);
    ASSERT_TRUE(manifest.has_value());
    auto update = read_release_manifest(*manifest, "linux-x86_64");
    // Success and failure are folded into one string, so a single comparison covers both and a
    // mismatch shows either the address found or the error.
    EXPECT_EQ(update ? update->url + " " + update->signature : update.error(), GetParam().expected);
}

// A manifest may name one download at the top or one per platform. In the per-platform case the
// Windows entry comes first, so taking the first entry would give the wrong address and signature.
// The version must have the full semantic form, so "3" gets the same error as a missing one. The
// last manifest is valid JSON, but a bare string.
INSTANTIATE_TEST_SUITE_P(
    UpdateManager, ManifestCases,
    testing::Values(
        ManifestCase{"top level", R"({"version":"0.3.0","url":"http://a/q.tar.gz","signature":"c2ln"})",
                     "http://a/q.tar.gz c2ln"},
        ManifestCase{"per platform",
                     R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"http://a/q.msi","signature":"d2lu"},)"
                     R"("linux-x86_64":{"url":"http://a/q.tar.gz","signature":"bGlu"}}})",
                     "http://a/q.tar.gz bGlu"},
        ManifestCase{
            "other platforms only",
            R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"http://a/q.msi","signature":"d2lu"}}})",
            "The release manifest has no download for linux-x86_64"},
        ManifestCase{"no signature", R"({"version":"0.3.0","url":"http://a/q.tar.gz"})",
                     "The release has no signature"},
        ManifestCase{"no version", R"({"url":"http://a/q.tar.gz","signature":"c2ln"})",
                     "The release manifest has no valid `version`"},
        ManifestCase{"version not semantic", R"({"version":"3","url":"http://a/q.tar.gz","signature":"c2ln"})",
                     "The release manifest has no valid `version`"},
        ManifestCase{"not an object", R"("0.3.0")", "The release manifest is not a JSON object"}));

}  // namespace
}  // namespace quom
