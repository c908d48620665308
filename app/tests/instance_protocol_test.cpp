/*
 * Checks the text form of requests and replies between two instances of the program by writing
 * each to a line and parsing it back. A line must hold no newline, since that is what ends it.
 * JSON bodies travel inside the line, while raw ones are only announced by their length. Malformed
 * input must come back as an error, and an error reply as its original text.
 */
#include "instance_protocol.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quom::shell {
namespace {

TEST(InstanceProtocol, RequestsSurviveTheTrip) {
    InstanceRequest invoke;
    invoke.verb = Verb::Invoke;
    invoke.command.name = "save_export";
    invoke.command.raw = true;
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end: three single bytes and the 8 of "{binary}" make 11.
    invoke.command.body = std::string("\0\xff\n{binary}", 11);
    invoke.command.headers = {{"x-clip", "c1"}, {"x-name", "a%20b"}};
    const std::string line = request_line(invoke);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = parse_request_line(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->verb, Verb::Invoke);
    EXPECT_EQ(back->command.name, "save_export");
    EXPECT_TRUE(back->command.raw);
    // A raw body travels after the line, declared by its length.
    EXPECT_EQ(line.find("{binary}"), std::string::npos);
    EXPECT_EQ(back->body_length, 11U);
    // The parser sees only the line, so whoever reads the connection must fetch the 11 bytes and
    // fill in the body.
    EXPECT_EQ(back->command.body, "");
    EXPECT_EQ(back->command.headers, invoke.command.headers);

    InstanceRequest json;
    json.verb = Verb::Invoke;
    json.command.name = "capture";
    // The newline inside this body must be escaped on the way and come back as it was.
    json.command.body = "{\"on\":\n false}";
    auto json_back = parse_request_line(request_line(json));
    ASSERT_TRUE(json_back);
    EXPECT_EQ(json_back->command.body, json.command.body);
    EXPECT_FALSE(json_back->command.raw);

    InstanceRequest clip;
    clip.verb = Verb::Clip;
    clip.seconds = 10;
    auto clip_back = parse_request_line(request_line(clip));
    ASSERT_TRUE(clip_back);
    EXPECT_EQ(clip_back->seconds, 10U);
}

TEST(InstanceProtocol, ASecondLaunchPassesItsStartupIdOn) {
    InstanceRequest show;
    show.verb = Verb::Show;
    show.startup_id = "quom-1234-host-quom-0_TIME56789";
    // Compared as exact text: the verb comes first, and an empty startup id is left out
    // altogether, as the plain request below shows.
    EXPECT_EQ(request_line(show), R"({"verb":"show","startup_id":"quom-1234-host-quom-0_TIME56789"})");
    auto back = parse_request_line(request_line(show));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->startup_id, "quom-1234-host-quom-0_TIME56789");

    InstanceRequest plain;
    plain.verb = Verb::Show;
    EXPECT_EQ(request_line(plain), R"({"verb":"show"})");
    EXPECT_EQ(parse_request_line(R"({"verb":"show"})")->startup_id, "");
    // A field of the wrong type refuses the whole request instead of counting as absent.
    EXPECT_FALSE(parse_request_line(R"({"verb":"show","startup_id":7})"));
}

TEST(InstanceProtocol, RefusesWhatItCannotRead) {
    EXPECT_FALSE(parse_request_line("show"));
    EXPECT_FALSE(parse_request_line(R"({"verb":"dance"})"));
    EXPECT_FALSE(parse_request_line(R"({"verb":"invoke","command":"x"})"));
    EXPECT_FALSE(parse_request_line(R"({"verb":"clip","seconds":-1})"));
    // A repeated key is an error; neither of the two verbs wins.
    EXPECT_FALSE(parse_request_line(R"({"verb":"show","verb":"quit"})"));
    // A raw body must declare its length, and may be at most 1 GiB.
    EXPECT_FALSE(parse_request_line(R"({"verb":"invoke","command":"x","raw":true,"headers":{},"body":"AAAA"})"));
    // 1073741824 is 1024 * 1024 * 1024 and still allowed. One byte more is refused with a text of
    // its own, which the sender gets to see.
    auto largest =
        parse_request_line(R"({"verb":"invoke","command":"x","raw":true,"headers":{},"body_length":1073741824})");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->body_length, 1073741824U);
    auto too_long =
        parse_request_line(R"({"verb":"invoke","command":"x","raw":true,"headers":{},"body_length":1073741825})");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "request body too long (at most 1 GiB)");
}

TEST(InstanceProtocol, RepliesCarryTheResultOrTheErrorTextAsItStands) {
    auto ok = parse_reply_line(reply_line(Json::array({1, "two"})));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.value(), Json::array({1, "two"}));

    auto failed = parse_reply_line(reply_line(Error{"Capture is paused"}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Capture is paused");

    EXPECT_FALSE(parse_reply_line("garbage"));
}

TEST(InstanceProtocol, BytesTravelAsTheyAre) {
    // Chosen to break a careless text form: a zero byte, a newline, a double quote, and bytes such
    // as 0xff that are never valid UTF-8.
    const std::vector<uint8_t> bytes = {0xff, 0xfb, 0x00, 0x0a, 0x22, 0x80, 0x7f};
    const std::string line = reply_line(Json::binary(bytes));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = parse_reply_line(line);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->is_binary());
    EXPECT_EQ(std::vector<uint8_t>(back->get_binary().begin(), back->get_binary().end()), bytes);
    // The bytes field must hold encoded text; a number there is refused.
    EXPECT_FALSE(parse_reply_line(R"({"ok":true,"bytes":12})"));
}

}  // namespace
}  // namespace quom::shell
