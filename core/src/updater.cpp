/*
 * Turns a parsed release manifest into an AvailableUpdate, or into an Error for the first thing
 * found missing. The version is checked first, then the download is looked up, at the top level or
 * else under `platforms`, and its url and signature are both taken from that one object. The
 * signature only has to be present here; it is not verified.
 */
#include "quom/updater.hpp"

#include "quom/version_order.hpp"

namespace quom {
namespace {

const std::string* text_at(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

}  // namespace

Result<AvailableUpdate> read_release_manifest(const Json& manifest, std::string_view platform_key) {
    if (!manifest.is_object()) return Error{"The release manifest is not a JSON object"};
    const std::string* version = text_at(manifest, "version");
    if (version == nullptr || !parse_release_version(*version)) {
        return Error{"The release manifest has no valid `version`"};
    }
    AvailableUpdate update;
    update.version = *version;
    if (const std::string* notes = text_at(manifest, "notes")) update.notes = *notes;

    const Json* source = &manifest;
    if (text_at(manifest, "url") == nullptr) {
        auto platforms = manifest.find("platforms");
        if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(platform_key)) {
            return Error{"The release manifest has no download for " + std::string(platform_key)};
        }
        // The membership check above has to come first, because indexing a const object with an
        // absent key is undefined. An entry that is not an object passes it and is refused at the
        // url lookup.
        source = &(*platforms)[std::string(platform_key)];
    }
    const std::string* url = text_at(*source, "url");
    if (url == nullptr) return Error{"The release manifest has no download for " + std::string(platform_key)};
    const std::string* signature = text_at(*source, "signature");
    if (signature == nullptr || signature->empty()) return Error{"The release has no signature"};
    update.url = *url;
    update.signature = *signature;
    update.manifest = manifest;
    return update;
}

}  // namespace quom
