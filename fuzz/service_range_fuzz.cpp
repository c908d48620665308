// Whatever Range header a client sends, against any file size: a part the Service is told
// to send always lies inside the file, and a file of some bytes is never refused as a
// whole for a header that asks for nothing.
#include "byte_range.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first eight bytes, when there are that many, pick the file size (small sizes
    // as often as huge ones); the rest is the header.
    uint64_t file_size = 465408;
    if (size >= 8) {
        std::memcpy(&file_size, data, 8);
        if (file_size & 1) file_size >>= 40;
        data += 8;
        size -= 8;
    }
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    const auto answer = quom::service::answer_range(header, file_size);
    using Kind = quom::service::RangeAnswer::Kind;
    if (answer.kind == Kind::Part && (answer.first > answer.last || answer.last >= file_size)) std::abort();
    // Only a header naming the bytes unit can narrow or refuse the reply.
    if (answer.kind != Kind::Whole && header.find('=') == std::string_view::npos) std::abort();
    return 0;
}
