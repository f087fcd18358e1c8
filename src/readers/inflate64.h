#pragma once
// `Mod_Inflate64`: Deflate (RFC 1951) and Deflate64 decoding, whole buffer to whole buffer.
//
// One decoder serves both formats; Deflate64 differs only in the 16 extra bits of the longest
// length code and in distances up to 64 KiB (distance codes 30 and 31 decode in both modes).
// Incomplete Huffman codes are refused, but for the distance code of a block of literals: none at
// all, or one code of one bit, as RFC 1951 allows and zlib and libdeflate use.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace common {
class Interaction;
}

namespace readers {

/// How a decoding ended.
enum class InflateStop {
    Finished,       ///< the final block was decoded
    TreeError,      ///< a Huffman code could not be built: bytes so far are handed back
    StoredOverrun,  ///< a stored block does not fit the input or the output: bytes so far handed back
    BadBlockType,   ///< block type 3: bytes so far handed back
    OutputFull,     ///< a coded block would write past the expected size: the decoding failed
    EndOfInput,     ///< bits were needed past the end of the input: the decoding failed
    BadDistance,    ///< a copy reaches back before the first output byte: the decoding failed
};

struct InflateResult {
    /// 0; -1 after a block of type 3 or an overrunning stored block; -2 after a stored block
    /// whose length check failed (decoding went on after it).
    int code = 0;
    InflateStop stop = InflateStop::Finished;
    std::size_t bytesRead = 0;    ///< input bytes consumed (whole bytes, rounded up)
    std::size_t bytesWritten = 0; ///< output bytes produced
    /// The decoder failed: nothing is to be written for the entry.
    bool failed() const {
        return stop == InflateStop::OutputFull || stop == InflateStop::EndOfInput || stop == InflateStop::BadDistance;
    }
};

/// The message shown for a result, empty when there is none.
std::string_view inflateMessage(const InflateResult& result);

/// Most bytes a stream of `compressedBytes` can decode to: no output buffer needs more than this,
/// whatever size a header claims.
std::uint64_t inflateBound(std::uint64_t compressedBytes, bool deflate64);

/// Reusable decoder: holds the working decode tables (and, for streaming, a 64 KiB + 1 MiB window)
/// so that many entries decode without allocating.
class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    /// Decodes the raw stream `in` into `out`, writing at most out.size() bytes.
    /// Back references may reach anywhere into `out` (never before out.data()).
    InflateResult decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool deflate64);
    /// The same with the first `history` bytes of `out` already decoded (a preset window, as MSZIP
    /// blocks carry): copies may reach into them, new bytes follow them, and `bytesWritten`
    /// counts only the new bytes.
    InflateResult decodeAfter(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t history);

    /// One stretch of a stream for parallel decoding: from bit `startBit` of `in`, with the first
    /// `history` bytes of `out` as the window, up to the first block that starts at or after bit
    /// `stopBit` (or the end of the final block). `endBit` is where it stopped and `final` whether
    /// the final block was decoded; `bytesWritten` counts only the new bytes.
    InflateResult decodeBits(std::span<const std::uint8_t> in, std::uint64_t startBit, std::uint64_t stopBit,
                             std::span<std::uint8_t> out, std::size_t history, std::uint64_t& endBit, bool& final);

    /// Streaming form for entries of any size: the output passes through a fixed window, so memory
    /// stays small and untouched pages are never faulted in. `in` must stay valid until the end.
    /// At most `outputLimit` bytes are produced; a coded block going past it fails as in `decode`.
    void start(std::span<const std::uint8_t> in, bool deflate64, std::uint64_t outputLimit);
    /// The next decoded bytes (valid until the next call); empty once the stream has ended.
    std::span<const std::uint8_t> next();
    /// How the stream ended (complete once `next` has returned an empty span).
    const InflateResult& result() const;
    /// Input bytes taken in so far by the streaming form: no read has gone more than 8 bytes
    /// beyond them.
    std::size_t inputTaken() const;

    struct Tables;
    struct State;

private:
    Tables* tables_;
};

/// `Inflate`: decodes `data` in place. The output is capped at `lastOutputIndex` + 1 bytes (and at
/// what the input can produce); on return `data` holds exactly the bytes produced. Messages go to `ui`.
/// @return the result; `failed()` tells the caller not to write the entry.
InflateResult Inflate(std::vector<std::uint8_t>& data, std::int64_t lastOutputIndex, bool deflate64,
                      common::Interaction& ui); // NOLINT(readability-identifier-naming): fixed name

} // namespace readers
