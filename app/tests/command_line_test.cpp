/*
 * Checks how an argument list becomes one of several outcomes held in a variant: start options, a
 * verb call, a usage error, the version or the usage text. The first argument settles the kind: a
 * plain word must be a known verb, while an option leads to a start unless it asks for the version
 * or help. A verb call carries the request and a flag telling whether the body comes from standard
 * input.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

namespace quom::shell {
namespace {

TEST(CommandLine, WithoutAVerbStartsTheApplication) {
    auto none = parse_command_line({});
    ASSERT_TRUE(std::holds_alternative<StartOptions>(none));
    EXPECT_FALSE(std::get<StartOptions>(none).hidden);

    // An unknown option is passed over without an error, and the options after it still count.
    auto hidden = parse_command_line({"--something", "--hidden"});
    ASSERT_TRUE(std::holds_alternative<StartOptions>(hidden));
    EXPECT_TRUE(std::get<StartOptions>(hidden).hidden);
    EXPECT_FALSE(std::get<StartOptions>(hidden).automation);

    // Exact and case-sensitive.
    EXPECT_FALSE(std::get<StartOptions>(parse_command_line({"--Hidden"})).hidden);
    EXPECT_TRUE(std::get<StartOptions>(parse_command_line({"--automation"})).automation);
}

TEST(CommandLine, AnUnknownVerbIsAUsageErrorNotAStart) {
    // Only the first argument is quoted in the message, so {"invok", "get_state"} gives "unknown
    // command `invok`". An empty first argument is an unknown verb, not an absent one, and
    // "clip10" is not split into a verb and a number.
    const std::vector<std::vector<std::string>> mistakes = {
        {"clp"}, {"Show"}, {"clip10"}, {"invok", "get_state"}, {"clp", "--hidden"}, {""},
    };
    for (const auto& args : mistakes) {
        auto parsed = parse_command_line(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << args[0];
        EXPECT_EQ(std::get<UsageError>(parsed).text, "unknown command `" + args[0] + "`");
    }
    // Options before or without a verb still start the application.
    EXPECT_TRUE(std::holds_alternative<StartOptions>(parse_command_line({"--no-such-option"})));
    // Once an option comes first, a later word is not read as a verb: "clp" alone is an error, but
    // here it is ignored.
    EXPECT_TRUE(std::holds_alternative<StartOptions>(parse_command_line({"--hidden", "clp"})));
}

TEST(CommandLine, VersionPrintsTheBuildsVersion) {
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_command_line({"--version"})));
    // The number is written out, so this line has to change along with the build's version.
    EXPECT_EQ(version_text(), "QUOM 0.2.1\n");
}

TEST(CommandLine, ReadsEachVerb) {
    // These verbs are complete without an argument; "invoke" is not in the table because it needs
    // a command name.
    const std::pair<const char*, Verb> verbs[] = {
        {"show", Verb::Show},     {"clip", Verb::Clip}, {"toggle", Verb::Toggle}, {"pause", Verb::Pause},
        {"resume", Verb::Resume}, {"name", Verb::Name}, {"quit", Verb::Quit},     {"watch", Verb::Watch},
    };
    for (const auto& [word, verb] : verbs) {
        auto parsed = parse_command_line({word});
        ASSERT_TRUE(std::holds_alternative<VerbCall>(parsed)) << word;
        EXPECT_EQ(std::get<VerbCall>(parsed).request.verb, verb) << word;
    }
}

TEST(CommandLine, ClipTakesWholeSeconds) {
    // Leaving the number out gives 0 rather than an error.
    EXPECT_EQ(std::get<VerbCall>(parse_command_line({"clip"})).request.seconds, 0U);
    EXPECT_EQ(std::get<VerbCall>(parse_command_line({"clip", "10"})).request.seconds, 10U);
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line({"clip", "-1"})));
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line({"clip", "2.5"})));
    // This is above 4294967295, the 32-bit maximum, and must be refused rather than wrapped to a
    // smaller length.
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line({"clip", "99999999999"})));
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line({"clip", "1", "2"})));
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line({"pause", "now"})));
}

TEST(CommandLine, InvokeCarriesTheJsonTextAsItStands) {
    auto parsed = parse_command_line({"invoke", "capture", R"({"on":"false"})"});
    ASSERT_TRUE(std::holds_alternative<VerbCall>(parsed));
    const auto& call = std::get<VerbCall>(parsed);
    EXPECT_EQ(call.request.command.name, "capture");
    // The text is passed on unchanged: "false" stays a JSON string here and is not turned into a
    // boolean.
    EXPECT_EQ(call.request.command.body, R"({"on":"false"})");
    EXPECT_FALSE(call.request.command.raw);
    EXPECT_FALSE(call.body_from_stdin);

    // Unknown names still go to the instance, which answers with the unknown-command text.
    EXPECT_EQ(std::get<VerbCall>(parse_command_line({"invoke", "nope"})).request.command.name, "nope");
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line({"invoke"})));
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line({"invoke", "a", "{}", "{}"})));
}

TEST(CommandLine, ARawCommandReadsStandardInputAndTakesHeaders) {
    // Both spellings of the option are accepted. Header names are lowered as for page requests,
    // but values stay as typed, so "a%20b.mp3" is not decoded. Nothing in the arguments marks the
    // body as raw; that follows from the command's name.
    auto parsed = parse_command_line({"invoke", "save_export", "--header", "X-Clip=c12", "--header=x-name=a%20b.mp3"});
    ASSERT_TRUE(std::holds_alternative<VerbCall>(parsed));
    const auto& call = std::get<VerbCall>(parsed);
    EXPECT_TRUE(call.body_from_stdin);
    EXPECT_TRUE(call.request.command.raw);
    EXPECT_EQ(call.request.command.headers.at("x-clip"), "c12");
    EXPECT_EQ(call.request.command.headers.at("x-name"), "a%20b.mp3");

    // A raw command takes its body from standard input, so a JSON argument beside it is an error.
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line({"invoke", "save_export", "{}"})));
    EXPECT_TRUE(
        std::holds_alternative<UsageError>(parse_command_line({"invoke", "save_export", "--header", "novalue"})));
}

TEST(CommandLine, HelpShowsTheUsage) {
    EXPECT_TRUE(std::holds_alternative<ShowUsage>(parse_command_line({"--help"})));
    EXPECT_NE(usage_text().find("quom watch"), std::string::npos);
}

}  // namespace
}  // namespace quom::shell
