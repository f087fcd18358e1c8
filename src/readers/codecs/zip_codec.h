#pragma once
// Decoders of the ZIP methods beyond Deflate and Reduce. Each pulls the packed bytes of one entry
// piece by piece and hands out decoded bytes the same way, so that no entry is ever held whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace readers::codecs {

/// The packed bytes of one entry, in pieces (decrypted already when the entry is encrypted).
class PackedSource {
public:
    virtual ~PackedSource() = default;
    /// The next piece, valid until the next call; empty at the end.
    virtual std::span<const std::uint8_t> next() = 0;
};

class ZipDecoder {
public:
    virtual ~ZipDecoder() = default;
    /// Up to `capacity` decoded bytes into `out`: how many, 0 at the end of the stream, -1 when the
    /// data is damaged (`error()` says how).
    virtual long long read(std::uint8_t* out, std::size_t capacity) = 0;
    const std::string& error() const { return error_; }

protected:
    explicit ZipDecoder(PackedSource& in) : in_(in) {}
    /// Makes `pending_` hold input again; false at the end of the packed bytes.
    bool refill() {
        if (pending_.empty() && !ended_) {
            pending_ = in_.next();
            ended_ = pending_.empty();
        }
        return !pending_.empty();
    }
    long long fail(std::string text) {
        error_ = std::move(text);
        return -1;
    }
    bool refuse(std::string text) {
        error_ = std::move(text);
        return false;
    }

    PackedSource& in_;
    std::span<const std::uint8_t> pending_;
    bool ended_ = false;
    std::string error_;
};

/// What a decoder needs to know of its entry.
struct ZipStreamEntry {
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint64_t size = 0;   // uncompressed
    std::uint64_t packed = 0; // the compressed bytes the source gives
    std::uint32_t crc = 0;
};

/// True for the methods `makeZipDecoder` decodes: stored (0), Deflate (8), BZip2 (12), LZMA (14),
/// Zstandard (93, and 20 as early writers numbered it), XZ (95) and PPMd (98).
bool zipStreamMethod(std::uint16_t method);
std::unique_ptr<ZipDecoder> makeZipDecoder(const ZipStreamEntry& entry, PackedSource& in);

} // namespace readers::codecs
