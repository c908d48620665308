// The Service's pieces that need no server: the MP3 check, version order, options, the
// share page's escaping and the link picture.

#include "config.hpp"
#include "discord.hpp"
#include "mp3.hpp"
#include "releases.hpp"
#include "share_image.hpp"
#include "share_page.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>

#include <map>

namespace quom::service {
namespace {

// Zero-fills the frame and sets its first three header bytes, so length must be at least 3. For a
// valid frame it must also equal the length that the header implies, or the next frame will not
// start where the check looks for it.
std::string frame(unsigned char b1, unsigned char b2, size_t length) {
    std::string bytes(length, '\0');
    bytes[0] = '\xFF';
    bytes[1] = static_cast<char>(b1);
    bytes[2] = static_cast<char>(b2);
    return bytes;
}

TEST(Mp3, FramesFromTheFirstByteToTheEnd) {
    // The lengths follow from the rates, rounded down: 144 × 128000 / 44100 gives 417, and the
    // padding byte makes 418. At 192 kbit/s and 48 kHz it is 144 × 192000 / 48000 = 576. MPEG-2
    // frames hold half the samples, so 72 × 64000 / 24000 = 192.
    const std::string mpeg1 = frame(0xFB, 0x90, 417);      // 128 kbit/s, 44.1 kHz
    const std::string padded = frame(0xFB, 0x92, 418);     // the same with a padding byte
    const std::string mpeg1_48k = frame(0xFB, 0xB4, 576);  // 192 kbit/s, 48 kHz
    const std::string mpeg2 = frame(0xF3, 0x84, 192);      // 64 kbit/s, 24 kHz
    struct Case {
        const char* name;
        std::string bytes;
        bool mp3;
    };
    // Frames must follow one another without a gap until the data or a closing 128-byte tag ends
    // it, and at least one frame is required. In "cut short" the second header promises 417 bytes
    // but only 400 follow. The four bad headers each change one byte of the first frame and keep
    // its length of 417, so the header alone causes the refusal.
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

// Returns nullopt for a name that is not in the map, which keeps an unset variable apart from one
// set to an empty string.
std::optional<std::string> from(const std::map<std::string, std::string>& values, const std::string& name) {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// A PNG read back into pixels (0xRRGGBB).
struct Picture {
    int width = 0;
    int height = 0;
    // Stored row after row with no padding, so the pixel at x, y has the index y * width + x.
    std::vector<uint32_t> pixels;
    // Fractions are dropped, so a point picks the pixel it lies in. The mask clears the top byte,
    // which lets results be compared with 0xRRGGBB constants. There is no range check: x must be
    // below width and y below height.
    uint32_t at(double x, double y) const {
        return pixels[static_cast<size_t>(static_cast<int>(y) * width + static_cast<int>(x))] & 0xFFFFFF;
    }
};

// Cairo pulls the bytes through a callback that copies the next piece and moves the offset. If the
// image cannot be decoded, the result is an empty picture of 0 by 0.
Picture read_png(const std::string& png) {
    struct Reader {
        const std::string& bytes;
        size_t offset = 0;
    } reader{png};
    // The lambda captures nothing, because only then does it convert to the plain function pointer
    // cairo takes; its state arrives through the closure pointer instead.
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // The offset never passes the size, so this subtraction cannot wrap around. Comparing
        // before the copy keeps memcpy inside the string.
        if (r->bytes.size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes.data() + r->offset, length);
        r->offset += length;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
    Picture picture;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        picture.width = cairo_image_surface_get_width(surface);
        picture.height = cairo_image_surface_get_height(surface);
        // Rows may be padded, so each one is found by its stride in bytes and only width pixels of
        // it are copied.
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < picture.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
            picture.pixels.insert(picture.pixels.end(), row, row + picture.width);
        }
    }
    // The pixels belong to the surface, so they have to be copied out before this. Cairo returns a
    // surface object even on failure, so the call is right on both paths.
    cairo_surface_destroy(surface);
    return picture;
}

constexpr uint32_t kPageBackground = 0x0d100e;

// The three minimums alone would also accept white, where red minus blue is 0; the difference of
// at least 40 rules that out. The top byte must already be clear, as Picture::at leaves it, or it
// would end up in r.
bool is_gold(uint32_t pixel) {
    const int r = static_cast<int>(pixel >> 16), g = static_cast<int>((pixel >> 8) & 0xFF),
              b = static_cast<int>(pixel & 0xFF);
    return r >= 0xd0 && g >= 0xb0 && b >= 0x70 && r - b >= 40;
}

// The centre of bar `i` of 120, and a point `fraction` of the full bar height above or
// (negative) below the centre line.
double bar_x(int i) {
    // Adding 0.5 moves from the left edge of a bar's slot to its middle: bar 0 lies half a slot
    // inside the left edge and bar 119 half a slot inside the right.
    const auto& wave = kShareImageWave;
    return wave.left + (i + 0.5) * (wave.right - wave.left) / 120;
}
// Picture rows count downwards, so a positive fraction is subtracted to go up. A fraction of 1 is
// the top of a full bar, 2 short of the wave's half height.
double wave_y(double fraction) { return kShareImageWave.centre - fraction * (kShareImageWave.half - 2); }

TEST(ShareImage, IsALargeCardPictureInThePagesColours) {
    std::vector<int> peaks(120, 0);
    // Only this bar has any height, so its silent neighbour 119 can be checked for plain
    // background.
    peaks[118] = 100;
    auto png = draw_share_image("Loud friends", 7000, peaks);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->substr(1, 3), "PNG");
    const Picture picture = read_png(*png);
    ASSERT_EQ(picture.width, 1200);
    ASSERT_EQ(picture.height, 630);
    EXPECT_EQ(picture.at(1199, 629), kPageBackground);
    EXPECT_EQ(picture.at(bar_x(119), wave_y(0.3)), kPageBackground) << "a silent bar draws nothing";
    EXPECT_TRUE(is_gold(picture.at(bar_x(118), wave_y(0.5)))) << std::hex << picture.at(bar_x(118), wave_y(0.5));
    // Mirrored below the centre line, dimmer.
    const uint32_t below = picture.at(bar_x(118), wave_y(-0.5));
    EXPECT_NE(below, kPageBackground);
    EXPECT_FALSE(is_gold(below));
    // The title, in the page's ink, on the left of the title line.
    int ink = 0;
    // The area has 328 × 80 = 26240 pixels, and more than 500 must be bright in both red and blue.
    // The background, at 0x0d and 0x0e, cannot count.
    for (int y = 160; y < 240; ++y)
        for (int x = 72; x < 400; ++x)
            if ((picture.at(x, y) >> 16) > 0xe0 && (picture.at(x, y) & 0xFF) > 0xc8) ++ink;
    EXPECT_GT(ink, 500);
}

// Bars follow the program's small waveforms: any clip whose loudest peak is 8 or more
// fills the full height; quieter ones are magnified 12.5 times, heights to the power 0.8.
TEST(ShareImage, BarHeightsFollowThePeaks) {
    struct Case {
        const char* name;
        int peak;
        double inside;   // a fraction of the full height that is gold
        double outside;  // and one above the bar's top, left as background
    };
    // Each pair of fractions brackets the expected top. A peak of 4 is magnified to 50, and
    // 0.5^0.8 is about 0.574, between 0.52 and 0.62. A peak of 1 becomes 12.5, about 0.189,
    // between 0.15 and 0.25.
    const std::vector<Case> cases = {
        {"full scale", 100, 0.95, 1.04},
        {"loudest at 8", 8, 0.95, 1.04},
        {"loudest at 4: 0.5^0.8 = 57 %", 4, 0.52, 0.62},
        {"loudest at 1: 0.125^0.8 = 19 %", 1, 0.15, 0.25},
    };
    for (const auto& c : cases) {
        std::vector<int> peaks(120, 0);
        // As the only peak it is also the loudest, so it decides the magnification as well as its
        // own bar's height.
        peaks[100] = c.peak;
        auto png = draw_share_image("", 1000, peaks);
        ASSERT_TRUE(png) << c.name;
        const Picture picture = read_png(*png);
        EXPECT_TRUE(is_gold(picture.at(bar_x(100), wave_y(c.inside)))) << c.name;
        EXPECT_EQ(picture.at(bar_x(100), wave_y(c.outside)), kPageBackground) << c.name;
        EXPECT_EQ(picture.at(bar_x(101), wave_y(0.1)), kPageBackground) << c.name;
    }
}

TEST(Options, EnvironmentThenCommandLine) {
    const std::map<std::string, std::string> environment = {
        {"QUOM_SERVICE_LISTEN", "0.0.0.0:9000"},
        {"QUOM_SERVICE_QUOTA_MB", "2"},
        {"QUOM_SERVICE_DISCORD_CLIENT_SECRET", "s"},
        {"QUOM_SERVICE_TRUST_PROXY", "1"},
    };
    // The lookup is passed in as a function, so the map plays the environment. The address is
    // given in both places and the command line must win. Values are accepted both as a separate
    // argument and after an equals sign.
    auto parsed = parse_config({"--listen", "127.0.0.1:8000", "--data=/srv/q", "--allowed-origin",
                                "quom://localhost,https://a.example", "--discord-client-id", "id", "--link-days", "0",
                                "--max-threads", "300", "--header-seconds", "4", "--body-seconds=30"},
                               [&](const std::string& name) { return from(environment, name); });
    ASSERT_TRUE(parsed) << parsed.error();
    const Config& config = parsed->config;
    EXPECT_EQ(config.listen_host, "127.0.0.1");
    EXPECT_EQ(config.listen_port, 8000);
    // Taken from the environment, since no argument sets it: 2 × 1048576 bytes.
    EXPECT_EQ(config.quota_bytes, 2097152u);
    // Zero is a valid number of days, while the thread counts and header seconds below refuse it.
    EXPECT_EQ(config.link_days, 0u);
    EXPECT_TRUE(config.trust_proxy);
    EXPECT_EQ(config.header_seconds, 4);
    EXPECT_EQ(config.body_seconds, 30);
    EXPECT_EQ(config.max_threads, 300);
    // The client id comes from the command line and the secret from the environment, so the two
    // sources have to be merged before this holds.
    EXPECT_TRUE(config.discord_enabled());
    EXPECT_EQ(config.database_url(), "sqlite:/srv/q/quom.sqlite3");
    EXPECT_EQ(config.releases_folder(), "/srv/q/releases");
    // With no public address given, the base address is built from the listening host and port.
    EXPECT_EQ(config.base_url(), "http://127.0.0.1:8000");
    EXPECT_EQ(config.allowed_origins, (std::vector<std::string>{"quom://localhost", "https://a.example"}));

    auto none = [](const std::string&) { return std::optional<std::string>(); };
    auto defaults = parse_config({}, none);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->config.base_url(), "http://127.0.0.1:8787");
    EXPECT_EQ(defaults->config.allowed_origins, (std::vector<std::string>{"quom://localhost"}));
    EXPECT_FALSE(defaults->config.discord_enabled());
    // The closing slash is dropped, so a path starting with a slash can be appended without
    // doubling it.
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

    // One bad argument fails the whole parse. The list covers an unknown option, a missing value,
    // an address without a port, a port above 65535, zero and negative numbers, and a word that
    // belongs to no option.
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
    // An ampersand from the input is escaped, but those that the replacements bring in are not:
    // "<" becomes "&lt;" and never "&amp;lt;".
    EXPECT_EQ(html_escaped(R"(<b onclick='x'>"A" & B</b>)"),
              "&lt;b onclick=&#39;x&#39;&gt;&quot;A&quot; &amp; B&lt;/b&gt;");
    EXPECT_EQ(clock_text(0), "0:00");
    // Part seconds are cut off, so 7400 ms shows as 7. Hours appear only when needed, and minutes
    // are then padded to two digits: 3723 s is 1 h, 2 min and 3 s.
    EXPECT_EQ(clock_text(7400), "0:07");
    EXPECT_EQ(clock_text(65'000), "1:05");
    EXPECT_EQ(clock_text(3'723'000), "1:02:03");
}

TEST(Discord, TheAuthorisationAddressIsEncoded) {
    // The first address ends in a slash, yet the result has just one before "oauth2". The space in
    // the id must become %20, and the callback's own colon and slashes are encoded because it
    // travels as a query value.
    DiscordSettings settings{"id 1", "secret", "https://discord.example/", "https://cdn.example"};
    EXPECT_EQ(discord_authorize_url(settings, "https://q.example/api/auth/discord/callback", "0a1b"),
              "https://discord.example/oauth2/authorize?response_type=code&client_id=id%201&scope=identify%20email"
              "&redirect_uri=https%3A%2F%2Fq.example%2Fapi%2Fauth%2Fdiscord%2Fcallback&state=0a1b&prompt=consent");
}

}  // namespace
}  // namespace quom::service
