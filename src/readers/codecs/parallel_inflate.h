#pragma once
// One raw Deflate stream decoded on several cores, with exactly the output and the ending of
// `Inflater` (which it falls back to whenever anything is in doubt).
//
// The input is cut into chunks. Each chunk but the first looks for its first block start (a
// dynamic header whose three codes are complete, or a stored header whose lengths agree) and is
// decoded from there on a worker before the bytes in front of it are known: a copy reaching
// before the chunk becomes a marker naming a place in the 32 KiB that precede it. In stream order
// each chunk is accepted only if it starts exactly where the previous one ended; its markers are
// then filled in from the previous chunk's last 32 KiB. A chunk that does not fit is decoded again
// from the right place; a decode that fails in any way hands the whole stream to `Inflater`.
// Chunks are cut to a few MiB of output (smaller packed where the data packs well), and only as
// many are decoded ahead of the caller as a fixed memory budget holds.
#include "readers/inflate64.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace readers::codecs {

/// Compressed bytes below which one stream is decoded the plain way.
inline constexpr std::size_t kParallelInflateMinBytes = std::size_t(8) << 20;
/// Fewest workers for which one stream is decoded on several cores.
inline constexpr unsigned kParallelInflateMinWorkers = 3;
/// Compressed bytes per chunk at most (less where the data packs well).
inline constexpr std::size_t kParallelInflateChunkBytes = std::size_t(2) << 20;

/// Workers for one large stream (`BRAMBLE_THREADS` when set, else the cores).
unsigned parallelInflateWorkers();
/// Whether a Deflate stream of `compressedBytes` is worth the parallel decoder.
bool useParallelInflate(std::size_t compressedBytes);

/// The streaming interface of `Inflater` (Deflate only, not Deflate64).
class ParallelInflater {
public:
    /// `chunkBytes` (the most packed bytes of a chunk) below 1 KiB is taken as 1 KiB (a smaller
    /// value serves tests only).
    explicit ParallelInflater(unsigned workers = parallelInflateWorkers(),
                              std::size_t chunkBytes = kParallelInflateChunkBytes);
    ~ParallelInflater();
    ParallelInflater(const ParallelInflater&) = delete;
    ParallelInflater& operator=(const ParallelInflater&) = delete;

    /// `in` must stay valid until the end; at most `outputLimit` bytes are produced.
    void start(std::span<const std::uint8_t> in, std::uint64_t outputLimit);
    /// The next decoded bytes (valid until the next call); empty once the stream has ended.
    std::span<const std::uint8_t> next();
    /// How the stream ended (complete once `next` has returned an empty span).
    const InflateResult& result() const;
    /// The stream went to the sequential decoder (some doubt was found): for tests.
    bool fellBack() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// `Inflater`, or `ParallelInflater` for a large Deflate stream when several workers are allowed:
/// the streaming interface of both, for the readers of ZIP entries and gzip members.
class DeflateStream {
public:
    explicit DeflateStream(Inflater& sequential) : sequential_(sequential) {}
    /// `parallel` false keeps the stream on `Inflater` whatever its size.
    void start(std::span<const std::uint8_t> in, bool deflate64, std::uint64_t outputLimit, bool parallel = true);
    std::span<const std::uint8_t> next();
    const InflateResult& result() const;

private:
    Inflater& sequential_;
    std::unique_ptr<ParallelInflater> parallel_;
    bool inParallel_ = false;
    bool smallSeen_ = false;
};

} // namespace readers::codecs
