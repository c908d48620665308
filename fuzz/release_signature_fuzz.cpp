// Whatever the update endpoint sends: a manifest is read or refused, its signature text is
// read or refused, and a signature that reads never holds for a file it was not made for.
#include "quom/minisign.hpp"
#include "quom/updater.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto manifest = quom::parse_json_strict(text)) {
        (void)quom::read_release_manifest(*manifest, quom::kUpdatePlatformKey);
    }
    auto signature = quom::parse_minisign_signature(text);
    if (!signature) return 0;
    auto key = quom::parse_minisign_key("RWRZEsLA6TyguxCA14GE82wqcAmlZMHj+MjUkaaA/cXp2tlk79uxzuY2");
    if (!key) std::abort();
    quom::SignatureCheck check(*key, *signature);
    check.add(data, size);
    if (check.finish()) std::abort();
    return 0;
}
