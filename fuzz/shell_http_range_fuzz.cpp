// Whatever Range header a page's audio element sends, against any file size: a part the
// shell is told to send lies inside the file and is never empty, the header that names
// that part reads back the same, and only a "bytes=" header narrows or refuses the reply.
#include "http_range.hpp"
#include "sized_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [file_size, header] = quom::fuzz::sized_text(data, size, 465408);
    using quom::shell::answer_range;
    using Kind = quom::shell::RangeAnswer::Kind;
    if (answer_range(std::nullopt, file_size).kind != Kind::Whole) std::abort();
    const auto answer = answer_range(header, file_size);
    if (answer.kind != Kind::Whole && header.find("bytes=") == std::string_view::npos) std::abort();
    if (answer.kind != Kind::Partial) return 0;
    if (answer.length == 0 || answer.first >= file_size || answer.length > file_size - answer.first) std::abort();
    const uint64_t last = answer.first + answer.length - 1;
    const std::string exact = "bytes=" + std::to_string(answer.first) + "-" + std::to_string(last);
    const auto again = answer_range(exact, file_size);
    if (again.kind != Kind::Partial || again.first != answer.first || again.length != answer.length) std::abort();
    return 0;
}
