#pragma once

// Upload bytes, kept apart from the records: in a folder on the Service's own disk (the
// default, for one instance), or in an S3 bucket that several instances share. Names are
// made by the store, never taken from a request.

#include "quom/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quom::service {

// Blob names: 32 characters of 0-9 and a-z, made by the store. A name that is not one
// is no blob of either store, whatever a record says.
constexpr size_t kBlobNameLength = 32;
bool valid_blob_name(const std::string& name);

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
    // Whether the store answers and takes blobs now, for the health check.
    virtual Result<void> check() = 0;
};

// Blobs as files under ROOT/xx/NAME, written to ROOT/tmp first and renamed into place.
std::unique_ptr<BlobStore> make_disk_blob_store(std::filesystem::path root);

// Where an S3 store keeps blobs. The keys come from the environment only, never from a
// file or the command line, and are never logged.
struct S3Location {
    std::string endpoint;  // http://HOST:PORT or https://HOST, without a path
    std::string bucket;
    std::string region;
    std::string access_key;
    std::string secret_key;
};

// Blobs as objects ENDPOINT/BUCKET/NAME (path-style), each request signed with AWS
// Signature Version 4 by libcurl. An object is written whole by one PUT, so a reader
// never sees half of it.
std::unique_ptr<BlobStore> make_s3_blob_store(S3Location location);

}  // namespace quom::service
