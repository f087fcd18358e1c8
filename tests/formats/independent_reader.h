#pragma once
// A reader of KEL and DUN files written for the tests from the format description alone: it shares
// no code with the engines (zlib and OpenSSL are called directly).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace independent {

struct Entry {
    std::string name;
    std::int64_t size = 0, packed = 0;
    std::string crc;
    int attributes = 0;
    std::string packedBytes; // the packed form as stored
    std::string content;     // unpacked
};

struct Archive {
    std::string magic;
    std::string header; // plain header record, "</DATA>" included
    std::string passwordField;
    std::vector<Entry> entries;
    std::string split;
    std::string comment;
};

/// The whole archive, checked in every detail (trailer, tags, lists, sizes, CRCs, zlib streams);
/// std::nullopt with `error` set on the first fault.
std::optional<Archive> read(std::string_view file, std::string* error = nullptr);

/// The archive file read back; a test failure (and an empty archive) when it does not read.
Archive readBack(const std::filesystem::path& archive);
/// The entry names in archive order.
std::vector<std::string> namesOf(const Archive& archive);

/// The password against a digest field, with its own PBKDF2-HMAC-SHA-256 call.
bool digestMatches(std::string_view field, std::string_view password);

} // namespace independent
