#pragma once

#include <string_view>

namespace quom::service {

// True when the bytes are MPEG audio Layer III frames from the first byte to the end:
// every frame header valid and each frame whole, optionally followed by one 128-byte
// ID3v1 tag. Anything else (a WAV, an ID3v2 header, text, a cut-off frame) is no MP3.
bool is_mp3(std::string_view bytes);

}  // namespace quom::service
