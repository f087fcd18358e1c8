#pragma once
// Decompression layers of compressed TAR archives and single compressed files: one streaming
// decoder per format, found by the stream's first bytes, never by the file's name.
//
// A decoder reads a whole compressed file given as one span (a mapping of the file) and hands
// out its decoded bytes piece by piece; it holds only its own window, never the whole output.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace readers::codecs {

enum class Layer : std::uint8_t { None, Gzip, Bzip2, Xz, Lzma, Lzip, Zstd, Lz4, Compress };

/// The layer's name as the kind shows it ("GZIP", "XZ" ...); empty for `None`.
std::string_view layerName(Layer layer);

/// The layer whose magic bytes (and header checks) `head`, the file's first bytes, carries.
Layer detectLayer(std::span<const std::uint8_t> head);

class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    /// Up to `capacity` decoded bytes into `out`: how many, 0 once the stream has ended, -1 when
    /// the data is damaged (`damage()` says why; every later call returns -1 too).
    long long read(std::uint8_t* out, std::size_t capacity);
    /// Compressed bytes consumed so far.
    std::uint64_t consumed() const { return consumed_; }
    /// Decoded bytes handed out so far.
    std::uint64_t produced() const { return produced_; }
    /// Decoded bytes a check of the format has confirmed (a member's, frame's or stream's
    /// checksum), or that a format without checks produced before its damage.
    std::uint64_t checked() const { return checked_; }
    /// Why the data counts as damaged; empty while it does not.
    const std::string& damage() const { return damage_; }
    bool ended() const { return ended_; }
    /// The most memory the decoder may hold for blocks decoded ahead (beyond its window).
    virtual std::uint64_t aheadBytes() const { return 0; }

protected:
    explicit StreamDecoder(std::span<const std::uint8_t> input) : input_(input) {}
    /// Decodes at least one byte unless the stream ends (returns 0, after `finish()`) or is
    /// damaged (returns `fail(...)`).
    virtual long long decode(std::uint8_t* out, std::size_t capacity) = 0;
    long long fail(std::string reason);
    long long finish() {
        ended_ = true;
        markChecked();
        return 0;
    }
    /// The stream ended inside this call after `produced` bytes of it: returns them.
    long long finishAfter(std::size_t produced) {
        ended_ = true;
        markChecked(produced);
        return static_cast<long long>(produced);
    }
    /// Everything produced so far, and `inThisCall` bytes of the current call, passed a check.
    void markChecked(std::uint64_t inThisCall = 0) { checked_ = produced_ + inThisCall; }

    std::span<const std::uint8_t> input_;
    std::uint64_t consumed_ = 0;

private:
    std::uint64_t produced_ = 0, checked_ = 0;
    std::string damage_;
    bool ended_ = false;
};

/// A decoder for `layer` over the whole compressed file `input` (which stays valid while it
/// lives); null for `None`.
std::unique_ptr<StreamDecoder> makeDecoder(Layer layer, std::span<const std::uint8_t> input);

/// A read-only mapping of a whole file. Pages behind what a decoder consumed are given back, so
/// the memory an archive of any size counts for stays small.
class MappedInput {
public:
    explicit MappedInput(const std::string& path);
    ~MappedInput();
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;

    /// False when the file cannot be opened or mapped (`error()` says why).
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    /// Gives back the pages before `offset` (in steps of at least 1 MiB).
    void releaseBefore(std::uint64_t offset);

private:
    void* addr_ = nullptr;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t released_ = 0;
    bool ok_ = false;
    std::string error_;
};

} // namespace readers::codecs
