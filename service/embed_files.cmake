# Writes a C++ source that holds files as byte arrays, for the Service to serve and draw
# with without reading anything from disk at run time.
#
#   cmake -DOUTPUT=file.cpp -DFILES="name=path|name=path" -P embed_files.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(pair ${FILES})
  string(FIND "${pair}" "=" split)
  string(SUBSTRING "${pair}" 0 ${split} name)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${pair}" ${start} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file_${index}[${size} + 1] = {${bytes}0};\n")
  string(APPEND entries "        {\"${name}\", std::string_view(reinterpret_cast<const char*>(file_${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by service/embed_files.cmake at build time.
#include \"embedded_files.hpp\"

namespace quom::service {
namespace {
${arrays}
}  // namespace

std::string_view embedded_file(std::string_view name) {
    static const struct {
        std::string_view name;
        std::string_view bytes;
    } files[] = {
${entries}    };
    for (const auto& file : files)
        if (file.name == name) return file.bytes;
    return {};
}

}  // namespace quom::service
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
