// The Service's pieces that need no server: the MP3 check, version order, options and
// the share page's escaping.

#include "config.hpp"
#include "discord.hpp"
#include "mp3.hpp"
#include "releases.hpp"
#include "share_page.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quom::service {
namespace {

std::string frame(unsigned char b1, unsigned char b2, size_t length) {
    std::string bytes(length, '\0');
    bytes[0] = '\xFF';
    bytes[1] = static_cast<char>(b1);
    bytes[2] = static_cast<char>(b2);
    return bytes;
}

TEST(Mp3, FramesFromTheFirstByteToTheEnd) {
    const std::string mpeg1 = frame(0xFB, 0x90, 417);      // 128 kbit/s, 44.1 kHz
    const std::string padded = frame(0xFB, 0x92, 418);     // the same with a padding byte
    const std::string mpeg1_48k = frame(0xFB, 0xB4, 576);  // 192 kbit/s, 48 kHz
    const std::string mpeg2 = frame(0xF3, 0x84, 192);      // 64 kbit/s, 24 kHz
    struct Case {
        const char* name;
        std::string bytes;
        bool mp3;
    };
    const std::vector<Case> cases = {
        {"one frame", mpeg1, true},
        {"frames of different sizes", mpeg1 + padded + mpeg1_48k, true},
        {"MPEG-2 frames", mpeg2 + mpeg2, true},
        {"with an ID3v1 tag", mpeg1 + "TAG" + std::string(125, 'x'), true},
        {"empty", "", false},
        {"a tag alone", "TAG" + std::string(125, 'x'), false},
        {"cut short", mpeg1 + mpeg1.substr(0, 400), false},
        {"a stray byte after", mpeg1 + "x", false},
        {"Layer II", frame(0xFD, 0x90, 417), false},
        {"free bit rate", frame(0xFB, 0x00, 417), false},
        {"reserved sample rate", frame(0xFB, 0x9C, 417), false},
        {"reserved version", frame(0xEB, 0x90, 417), false},
        {"ID3v2 first", "ID3" + mpeg1, false},
        {"WAV", "RIFF" + std::string(100, '\0'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mp3(c.bytes), c.mp3) << c.name;
}

std::optional<std::string> from(const std::map<std::string, std::string>& values, const std::string& name) {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

TEST(Options, EnvironmentThenCommandLine) {
    const std::map<std::string, std::string> environment = {
        {"QUOM_SERVICE_LISTEN", "0.0.0.0:9000"},
        {"QUOM_SERVICE_QUOTA_MB", "2"},
        {"QUOM_SERVICE_DISCORD_CLIENT_SECRET", "s"},
        {"QUOM_SERVICE_TRUST_PROXY", "1"},
    };
    auto parsed = parse_config({"--listen", "127.0.0.1:8000", "--data=/srv/q", "--allowed-origin",
                                "quom://localhost,https://a.example", "--discord-client-id", "id", "--link-days", "0",
                                "--max-threads", "300", "--header-seconds", "4", "--body-seconds=30"},
                               [&](const std::string& name) { return from(environment, name); });
    ASSERT_TRUE(parsed) << parsed.error();
    const Config& config = parsed->config;
    EXPECT_EQ(config.listen_host, "127.0.0.1");
    EXPECT_EQ(config.listen_port, 8000);
    EXPECT_EQ(config.quota_bytes, 2097152u);
    EXPECT_EQ(config.link_days, 0u);
    EXPECT_TRUE(config.trust_proxy);
    EXPECT_EQ(config.header_seconds, 4);
    EXPECT_EQ(config.body_seconds, 30);
    EXPECT_EQ(config.max_threads, 300);
    EXPECT_TRUE(config.discord_enabled());
    EXPECT_EQ(config.database_url(), "sqlite:/srv/q/quom.sqlite3");
    EXPECT_EQ(config.releases_folder(), "/srv/q/releases");
    EXPECT_EQ(config.base_url(), "http://127.0.0.1:8000");
    EXPECT_EQ(config.allowed_origins, (std::vector<std::string>{"quom://localhost", "https://a.example"}));

    auto none = [](const std::string&) { return std::optional<std::string>(); };
    auto defaults = parse_config({}, none);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->config.base_url(), "http://127.0.0.1:8787");
    EXPECT_EQ(defaults->config.allowed_origins, (std::vector<std::string>{"quom://localhost"}));
    EXPECT_FALSE(defaults->config.discord_enabled());
    EXPECT_EQ(parse_config({"--public-url", "https://q.example/"}, none)->config.base_url(), "https://q.example");
    EXPECT_EQ(parse_config({"--help"}, none)->action, ConfigAction::ShowHelp);
    struct OriginCase {
        std::string given;
        std::vector<std::string> kept;
    };
    for (const auto& c : std::vector<OriginCase>{
             {"quom://localhost, https://b.example", {"quom://localhost", "https://b.example"}},
             {" https://a.example ,\thttps://b.example\t", {"https://a.example", "https://b.example"}},
             {"https://a.example, ,", {"https://a.example"}},
         }) {
        auto parsed_origins = parse_config({"--allowed-origin", c.given}, none);
        ASSERT_TRUE(parsed_origins) << c.given;
        EXPECT_EQ(parsed_origins->config.allowed_origins, c.kept) << c.given;
    }

    for (const auto& bad : std::vector<std::vector<std::string>>{{"--nope"},
                                                                 {"--listen"},
                                                                 {"--listen", "8000"},
                                                                 {"--listen", "h:99999"},
                                                                 {"--threads", "0"},
                                                                 {"--max-threads", "0"},
                                                                 {"--header-seconds", "0"},
                                                                 {"--quota-mb", "-1"},
                                                                 {"--trust-proxy=yes"},
                                                                 {"stray"}}) {
        EXPECT_FALSE(parse_config(bad, none)) << bad[0];
    }
}

TEST(SharePage, MarkupInTextIsEscaped) {
    EXPECT_EQ(html_escaped(R"(<b onclick='x'>"A" & B</b>)"),
              "&lt;b onclick=&#39;x&#39;&gt;&quot;A&quot; &amp; B&lt;/b&gt;");
    EXPECT_EQ(clock_text(0), "0:00");
    EXPECT_EQ(clock_text(7400), "0:07");
    EXPECT_EQ(clock_text(65'000), "1:05");
    EXPECT_EQ(clock_text(3'723'000), "1:02:03");
}

TEST(Discord, TheAuthorisationAddressIsEncoded) {
    DiscordSettings settings{"id 1", "secret", "https://discord.example/", "https://cdn.example"};
    EXPECT_EQ(discord_authorize_url(settings, "https://q.example/api/auth/discord/callback", "0a1b"),
              "https://discord.example/oauth2/authorize?response_type=code&client_id=id%201&scope=identify%20email"
              "&redirect_uri=https%3A%2F%2Fq.example%2Fapi%2Fauth%2Fdiscord%2Fcallback&state=0a1b&prompt=consent");
}

}  // namespace
}  // namespace quom::service
