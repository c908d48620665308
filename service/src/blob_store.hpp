#pragma once

// Upload bytes, kept apart from the records so another store (object storage) can
// replace the disk later. Names are made by the store, never taken from a request.

#include "quom/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quom::service {

class BlobStore {
public:
    virtual ~BlobStore() = default;
    // Stores the bytes whole (never half-written) and returns their new name.
    virtual Result<std::string> put(std::string_view bytes) = 0;
    // Up to `length` bytes from `offset` of the named blob.
    virtual Result<std::string> read(const std::string& name, uint64_t offset, uint64_t length) = 0;
    virtual Result<uint64_t> size(const std::string& name) = 0;
    // Removing a blob that is already gone is no failure.
    virtual Result<void> remove(const std::string& name) = 0;
};

// Blobs as files under ROOT/xx/NAME, written to ROOT/tmp first and renamed into place.
std::unique_ptr<BlobStore> make_disk_blob_store(std::filesystem::path root);

}  // namespace quom::service
