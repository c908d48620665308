/*
 * Checks encode_mp3 and the command of the same name that wraps it. A generator with a fixed noise
 * seed makes the same PCM on every run; its encoding is compared byte for byte with that of the
 * lame command-line tool, its first header is read bit by bit, and the command's reply is compared
 * with a direct call to the encoder. Refusals are compared as full texts. Only the comparison with
 * the tool needs a POSIX shell, and it is skipped without one.
 */
#include "quom/mp3.hpp"

#include "quom/commands.hpp"
#include "quom/files.hpp"
#include "system_facts.hpp"
#include "temp_dir.hpp"
#include "test_app.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quom {
namespace {

using test::TempDir;
using test::TestApp;

// Interleaved 16-bit little-endian stereo: a tone on the left, another on the right and a
// little fixed noise on both, so both channels and the encoder's psychoacoustics have work.
std::string stereo_pcm(size_t frames) {
    std::string pcm;
    pcm.reserve(frames * 4);
    uint32_t noise = 12345;
    auto put = [&pcm](double value) {
        const auto sample = static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
        pcm.push_back(static_cast<char>(sample & 0xff));
        // The sample turns unsigned before the shift, so no sign bits come down. The low byte goes
        // first: -2 is 0xfffe and is stored as fe ff.
        pcm.push_back(static_cast<char>((static_cast<uint16_t>(sample) >> 8) & 0xff));
    };
    for (size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525U + 1013904223U;
        // The top 24 bits divided by 2^24 give a value from 0 to just under 1, so the hiss stays
        // within 0.025 either way and the left channel within 0.525, clear of the clamp.
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
        const double t = static_cast<double>(i) / 48000.0;
        put(0.5 * std::sin(2 * std::numbers::pi * 440 * t) + hiss);
        put(0.4 * std::sin(2 * std::numbers::pi * 1250 * t) - hiss);
    }
    return pcm;
}

std::string bytes_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What the command-line encoder of the same library writes for the same samples.
std::string lame_cli(const std::string& pcm, int kbits) {
    TempDir dir;
    const auto in = dir.path() / "in.pcm";
    const auto out = dir.path() / "out.mp3";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(in, std::ios::binary).write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
    // These switches have to match what encode_mp3 sets, or the bytes differ: plain stereo,
    // quality 3, constant bit rate, no bit reservoir, no info tag and no ReplayGain.
    const std::string command = "lame --quiet -r -s 48 --bitwidth 16 --signed --little-endian -m s -q 3 --cbr -b " +
                                std::to_string(kbits) + " --nores -t --noreplaygain '" + in.string() + "' '" +
                                out.string() + "'";
    // EXPECT, because ASSERT cannot be used in a function that returns a value. If the output is
    // then empty, the caller's size check catches it.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_whole_file(out).value_or("");
}

struct SameAsCliCase {
    int kbits;
    size_t frames;
};

void PrintTo(const SameAsCliCase& c, std::ostream* out) { *out << c.kbits << " kbit/s, " << c.frames << " frames"; }

class Mp3SameAsCli : public testing::TestWithParam<SameAsCliCase> {};

TEST_P(Mp3SameAsCli, EncodesByteForByteLikeTheLameTool) {
    if (auto reason = test::posix_shell_missing()) GTEST_SKIP() << *reason;
    const auto [kbits, frames] = GetParam();
    const std::string pcm = stereo_pcm(frames);
    auto encoded = encode_mp3(std::as_bytes(std::span(pcm.data(), pcm.size())), kbits);
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    const std::string expected = lame_cli(pcm, kbits);
    ASSERT_GT(expected.size(), 1000U);
    EXPECT_EQ(encoded->size(), expected.size());
    // A plain comparison keeps two long binary strings out of the failure output, where EXPECT_EQ
    // would print them.
    EXPECT_TRUE(bytes_text(*encoded) == expected) << "the frames differ from the lame tool's";
}

// An MP3 frame here holds 1152 samples per channel. 1152 * 20 fills whole frames, while 48000 is
// 41 frames and 768 samples, and 1152 * 7 + 333 ends partway too, so the flushing of a part-filled
// frame is compared as well.
INSTANTIATE_TEST_SUITE_P(BitRatesAndLengths, Mp3SameAsCli,
                         testing::Values(SameAsCliCase{128, 48000}, SameAsCliCase{192, 48000},
                                         SameAsCliCase{192, 1152 * 20}, SameAsCliCase{128, 1152 * 7 + 333}));

TEST(Mp3, StartsWithAFrameHeaderAndHoldsNoTag) {
    const std::string pcm = stereo_pcm(48000);
    auto encoded = encode_mp3(std::as_bytes(std::span(pcm.data(), pcm.size())), 192);
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    // MPEG-1 Layer III without CRC, 192 kbit/s, 48 kHz, no padding, plain stereo.
    ASSERT_GE(encoded->size(), 4U);
    EXPECT_EQ((*encoded)[0], 0xff);
    EXPECT_EQ((*encoded)[1], 0xfb);
    // 0xb4 is 1011 01 0 0: bit rate index 11 for 192 kbit/s, 01 for 48 kHz, then the padding and
    // private bits.
    EXPECT_EQ((*encoded)[2], 0xb4);
    EXPECT_EQ((*encoded)[3] >> 6, 0);
    const std::string text = bytes_text(*encoded);
    // The whole stream is searched because the tags sit in different places: ID3 at the front, TAG
    // near the end, Xing or Info inside the first frame.
    EXPECT_EQ(text.find("ID3"), std::string::npos);
    EXPECT_EQ(text.find("TAG"), std::string::npos);
    EXPECT_EQ(text.find("Xing"), std::string::npos);
    EXPECT_EQ(text.find("Info"), std::string::npos);
}

Result<Json> encode_command(App& app, std::string body, std::map<std::string, std::string> headers, bool raw = true) {
    return run_command(app, CommandRequest{"encode_mp3", std::move(body), raw, std::move(headers)});
}

TEST(Mp3Command, RepliesWithTheEncodedBytes) {
    TestApp t;
    const std::string pcm = stereo_pcm(4800);
    auto reply = encode_command(*t.app, pcm, {{"x-bitrate", "128"}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    ASSERT_TRUE(reply->is_binary());
    // The encoder's bytes for the same samples (the encoder itself is compared with the
    // command-line tool above).
    auto encoded = encode_mp3(std::as_bytes(std::span(pcm.data(), pcm.size())), 128);
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    EXPECT_EQ(std::string(reply->get_binary().begin(), reply->get_binary().end()), bytes_text(*encoded));
    EXPECT_EQ(find_command("encode_mp3")->bytes_type, "audio/mpeg");
}

TEST(Mp3Command, ArgumentErrorsNameTheHeaderOrTheBody) {
    TestApp t;
    struct Case {
        const char* name;
        std::string body;
        std::map<std::string, std::string> headers;
        bool raw;
        std::string error;
    };
    const std::string header = "invalid header `x-bitrate` for command `encode_mp3`: ";
    const std::string body = "invalid body for command `encode_mp3`: ";
    // Each row has one fault. 192k shows that trailing characters are not ignored, and half a
    // frame that an even byte count is not enough. The JSON body is also 2 bytes long yet gets the
    // raw-bytes message, so that check comes before the one on frame size.
    const Case cases[] = {
        {"no bit rate", stereo_pcm(10), {}, true, header + "missing required header"},
        {"bit rate 320", stereo_pcm(10), {{"x-bitrate", "320"}}, true, header + "expected 128 or 192"},
        {"bit rate with unit", stereo_pcm(10), {{"x-bitrate", "192k"}}, true, header + "expected 128 or 192"},
        {"odd byte count",
         std::string(4 * 10 + 1, '\0'),
         {{"x-bitrate", "192"}},
         true,
         body + "expected whole 16-bit stereo frames of 4 bytes, got 41 bytes"},
        {"half a frame",
         std::string(2, '\0'),
         {{"x-bitrate", "192"}},
         true,
         body + "expected whole 16-bit stereo frames of 4 bytes, got 2 bytes"},
        {"no frames", "", {{"x-bitrate", "128"}}, true, body + "expected at least one sample frame, got none"},
        {"JSON instead of bytes", "{}", {{"x-bitrate", "128"}}, false, body + "expected raw bytes"},
    };
    for (const auto& c : cases) {
        auto reply = encode_command(*t.app, c.body, c.headers, c.raw);
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_EQ(reply.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace quom
