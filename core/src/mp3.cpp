/*
 * Turns interleaved 16-bit little-endian stereo samples into a constant bit rate MP3 held in
 * memory. encode_mp3 checks the rate and the length before it opens an encoder, then splits the
 * samples into left and right blocks, appends what each call yields and flushes at the end. An
 * error at any step discards the output gathered so far. The text and length checks can also be
 * called on their own, ahead of encoding.
 */
#include "quom/mp3.hpp"

#include "quom/audio_format.hpp"

#include <lame/lame.h>

#include <algorithm>
#include <memory>
#include <string>

namespace quom {

namespace {

// The clips' own rate: the encoder never resamples.
constexpr auto kRate = static_cast<int>(kFramesPerSecond);
constexpr size_t kBytesPerFrame = kChannels * sizeof(int16_t);
// The encoder is fed one MPEG-1 frame's worth of samples at a time.
constexpr size_t kBlockFrames = 1152;

struct EncoderClose {
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};
using Encoder = std::unique_ptr<lame_global_flags, EncoderClose>;

Result<Encoder> open_encoder(int kbits_per_second) {
    // Owned from the start, so the early return for refused settings below closes the encoder as
    // well.
    Encoder encoder(lame_init());
    if (!encoder) return Error{"the MP3 encoder could not be started"};
    lame_global_flags* flags = encoder.get();
    lame_set_num_channels(flags, static_cast<int>(kChannels));
    lame_set_in_samplerate(flags, kRate);
    lame_set_out_samplerate(flags, kRate);
    lame_set_mode(flags, STEREO);
    lame_set_quality(flags, 3);
    lame_set_VBR(flags, vbr_off);
    lame_set_brate(flags, kbits_per_second);
    // Without the bit reservoir no frame borrows space from earlier ones, so each can be decoded
    // without its predecessors' data.
    lame_set_disable_reservoir(flags, 1);
    // The tag frame would have to be filled in at the front of the output once encoding is over,
    // so none is written.
    lame_set_bWriteVbrTag(flags, 0);
    lame_set_write_id3tag_automatic(flags, 0);
    if (lame_init_params(flags) < 0) return Error{"the MP3 encoder refused its settings"};
    return encoder;
}

// The index counts samples, not frames or bytes. The low byte comes first: 0x34 0x12 gives 0x1234,
// and 0xFF 0xFF gives -1.
int16_t sample_at(std::span<const std::byte> pcm, size_t index) {
    const auto low = static_cast<uint16_t>(pcm[2 * index]);
    const auto high = static_cast<uint16_t>(pcm[2 * index + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

}  // namespace

std::optional<int> mp3_bit_rate(std::string_view text) {
    if (text == "128") return 128;
    if (text == "192") return 192;
    return std::nullopt;
}

std::optional<std::string> mp3_body_problem(size_t bytes) {
    // Zero passes this test and is caught by the next one; 6 bytes fail here, as one and a half
    // frames.
    if (bytes % kBytesPerFrame != 0) {
        return "expected whole 16-bit stereo frames of 4 bytes, got " + std::to_string(bytes) + " bytes";
    }
    if (bytes == 0) return "expected at least one sample frame, got none";
    return std::nullopt;
}

Result<std::vector<uint8_t>> encode_mp3(std::span<const std::byte> pcm, int kbits_per_second) {
    // The rate arrives as a plain number that need not have come from mp3_bit_rate, so it is
    // checked again.
    if (kbits_per_second != 128 && kbits_per_second != 192) {
        return Error{"invalid bit rate " + std::to_string(kbits_per_second) + ": expected 128 or 192"};
    }
    if (auto problem = mp3_body_problem(pcm.size())) return Error{*problem};
    const size_t frames = pcm.size() / kBytesPerFrame;

    auto encoder = open_encoder(kbits_per_second);
    if (!encoder) return encoder.pass_error();

    std::vector<short> left(kBlockFrames);
    std::vector<short> right(kBlockFrames);
    // The library's own bound for one call's output: 1.25 × samples + 7200 bytes.
    std::vector<unsigned char> chunk(kBlockFrames * 5 / 4 + 7200);
    std::vector<uint8_t> out;
    // An estimate to avoid regrowing: one second at 192 kbit/s reserves 24000 bytes plus 8192
    // spare. The vector still grows if that falls short.
    out.reserve(frames * static_cast<size_t>(kbits_per_second) / 8 * 1000 / kFramesPerSecond + 8192);

    for (size_t first = 0; first < frames; first += kBlockFrames) {
        // The last block may be short: 3000 frames are fed as 1152, 1152 and 696.
        const size_t count = std::min(kBlockFrames, frames - first);
        for (size_t i = 0; i < count; ++i) {
            // Left samples sit at even indices and right ones at odd: frame 5 is samples 10 and
            // 11.
            left[i] = sample_at(pcm, 2 * (first + i));
            right[i] = sample_at(pcm, 2 * (first + i) + 1);
        }
        const int written = lame_encode_buffer(encoder->get(), left.data(), right.data(), static_cast<int>(count),
                                               chunk.data(), static_cast<int>(chunk.size()));
        // Zero is not a failure: the encoder may hold samples back until it has enough for a
        // frame.
        if (written < 0) return Error{"the MP3 encoder failed (" + std::to_string(written) + ")"};
        out.insert(out.end(), chunk.begin(), chunk.begin() + written);
    }
    // Brings out the samples still held inside the encoder; without it the end of the clip would
    // be missing.
    const int flushed = lame_encode_flush(encoder->get(), chunk.data(), static_cast<int>(chunk.size()));
    if (flushed < 0) return Error{"the MP3 encoder failed (" + std::to_string(flushed) + ")"};
    out.insert(out.end(), chunk.begin(), chunk.begin() + flushed);
    return out;
}

}  // namespace quom
