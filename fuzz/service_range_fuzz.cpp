// Whatever Range header a client sends, against any file size: a part the Service is told
// to send always lies inside the file, and a file of some bytes is never refused as a
// whole for a header that asks for nothing.
#include "byte_range.hpp"
#include "sized_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [file_size, header] = quom::fuzz::sized_text(data, size, 465408);
    const auto answer = quom::service::answer_range(header, file_size);
    using Kind = quom::service::RangeAnswer::Kind;
    if (answer.kind == Kind::Part && (answer.first > answer.last || answer.last >= file_size)) std::abort();
    // Only a header naming the bytes unit can narrow or refuse the reply.
    if (answer.kind != Kind::Whole && header.find('=') == std::string_view::npos) std::abort();
    return 0;
}
