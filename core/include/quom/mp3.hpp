#pragma once

// MPEG-1 Layer III encoding of exported clips with the system's LAME library.
// Each call owns its own encoder, so calls may run on any thread at the same time.

#include "quom/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quom {

// Body of `encode_mp3`: interleaved little-endian signed 16-bit stereo frames at 48 kHz.
// Plain stereo, quality 3, constant bit rate without the bit reservoir, no VBR/Info
// frame and no ID3 tag: the first byte is the first frame's header. Only 128 and 192
// kbit/s are offered; check the body with mp3_body_problem first. An error says what is wrong with the body.
Result<std::vector<uint8_t>> encode_mp3(std::span<const std::byte> pcm, int kbits_per_second);

// Why a body of this many bytes cannot be encoded (a partial frame, no frame at all), or none.
std::optional<std::string> mp3_body_problem(size_t bytes);

// A bit rate as the `x-bitrate` header writes it: "128" or "192"; anything else is none.
std::optional<int> mp3_bit_rate(std::string_view text);

}  // namespace quom
