// The parallel Deflate decoder against the sequential one: the same bytes and the same ending on
// zlib streams of every kind, cut at every chunk size, and on damaged streams.
#include "readers/codecs/parallel_inflate.h"

#include "zip_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace zip_test;
using readers::Inflater;
using readers::InflateResult;
using readers::InflateStop;
using readers::codecs::ParallelInflater;

// Both decoders' outcomes in one form. fellBack is filled in by parallel() alone and stays false
// for sequential().
struct Decoded {
    Bytes bytes;
    InflateResult result;
    bool fellBack = false;
};

Decoded sequential(const Bytes& in, std::uint64_t limit) {
    Inflater inflater;
    inflater.start(in, false, limit);
    Decoded d;
    // An empty piece marks the end, whether the stream finished or failed; the result is read only
    // after it, when the ending is settled.
    for (auto c = inflater.next(); !c.empty(); c = inflater.next()) d.bytes.insert(d.bytes.end(), c.begin(), c.end());
    d.result = inflater.result();
    return d;
}

Decoded parallel(const Bytes& in, std::uint64_t limit, std::size_t chunk, unsigned workers = 4) {
    ParallelInflater inflater(workers, chunk);
    inflater.start(in, limit);
    Decoded d;
    for (auto c = inflater.next(); !c.empty(); c = inflater.next()) d.bytes.insert(d.bytes.end(), c.begin(), c.end());
    d.result = inflater.result();
    d.fellBack = inflater.fellBack();
    return d;
}

// Checks the bytes, the stop reason, the code and both counters, so a decoder that gives the right
// bytes but ends elsewhere fails. fellBack isn't compared: a run that resorted to the sequential
// decoder passes here, and tests that forbid this check it themselves.
void expectSame(const Bytes& in, std::size_t chunk, std::uint64_t limit = UINT64_MAX) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    const Decoded a = sequential(in, limit), b = parallel(in, limit, chunk);
    EXPECT_TRUE(a.bytes == b.bytes) << a.bytes.size() << " against " << b.bytes.size();
    EXPECT_EQ(a.result.stop, b.result.stop);
    EXPECT_EQ(a.result.code, b.result.code);
    EXPECT_EQ(a.result.bytesRead, b.result.bytesRead);
    EXPECT_EQ(a.result.bytesWritten, b.result.bytesWritten);
}

/// zlib with a flush every `flushEvery` bytes (0: none): sync flushes add empty stored blocks.
Bytes deflateFlushed(std::string_view data, int level, std::size_t flushEvery, int flush = Z_SYNC_FLUSH,
                     int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    // Negative window bits make zlib write raw Deflate, without header or trailer, with a 32 KiB
    // window.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    // The output space is never topped up, so it must hold the whole stream. deflateBound doesn't
    // count the blocks added by flushes, hence the extra: with a flush every 1000 bytes, size / 16
    // leaves about 62 bytes for each.
    Bytes out(deflateBound(&z, uLong(data.size())) + data.size() / 16 + 1024);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    std::size_t at = 0;
    const std::size_t step = flushEvery ? flushEvery : data.size() + 1;
    for (;;) {
        const std::size_t n = std::min(step, data.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = uInt(n);
        at += n;
        // The last slice gets Z_FINISH in place of the flush, even when the size divides evenly:
        // 860000 bytes in steps of 5000 make 171 flushed slices and one finishing slice. With
        // flushEvery 0 the first slice is also the last, so `flush` goes unused.
        const bool last = at == data.size();
        const int rc = deflate(&z, last ? Z_FINISH : flush);
        if (last) {
            if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
            break;
        }
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/// Literals and copies at random (short and long, near and as far as 32 KiB).
std::string literalsAndCopies(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        const auto kind = unsigned(rng() % 4);
        // The first 300 bytes are literals whatever the kind, so that copies have something to
        // reach back to.
        if (kind == 0 || s.size() < 300) {
            for (auto n = 1 + rng() % 40; n > 0; --n) s += char(rng() % (rng() % 2 ? 256 : 8));
        } else {
            // Kind 1 reaches up to 32768 bytes back, Deflate's farthest distance; kinds 2 and 3
            // stay within 64. Distances are capped by what has been written so far.
            const std::size_t dist = 1 + rng() % std::min<std::size_t>(s.size(), kind == 1 ? 32768 : 64);
            // Kind 3 gives lengths of 3 to 302, beyond the 258 bytes one Deflate match can cover,
            // so long runs need several matches.
            const std::size_t len = 3 + rng() % (kind == 3 ? 300 : 40);
            // Copying byte by byte lets a copy overlap itself: with "ab", distance 2 and length 5
            // it adds "ababa".
            for (std::size_t i = 0; i < len; ++i) s += s[s.size() - dist];
        }
    }
    // The last run may overshoot the wanted size.
    s.resize(size);
    return s;
}

// Odd sizes shift the cuts to places that powers of two would miss; the large ones leave small
// streams in a single chunk.
const std::vector<std::size_t> kChunkSizes = {1024, 1025, 1500, 2048, 3333, 4096, 10000, 65536, 300000, 1 << 20};

TEST(ParallelInflate, CorpusAtEveryChunkSize) {
    const std::vector<std::string> inputs = {"", "a", sampleText(300), sampleText(600000, 3), noise(200000),
                                             sampleText(200000, 5) + noise(50000) + sampleText(200000, 5),
                                             literalsAndCopies(800000, 9)};
    for (int level : {0, 1, 6, 9}) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE("level " + std::to_string(level) + " input " + std::to_string(i));
            const Bytes packed = rawDeflate(inputs[i], level);
            for (std::size_t chunk : kChunkSizes) expectSame(packed, chunk);
            // expectSame only sets one decoder against the other; this compares with the original
            // text, so a mistake common to both shows up.
            EXPECT_TRUE(toString(parallel(packed, UINT64_MAX, 4096).bytes) == inputs[i]);
        }
    }
}

TEST(ParallelInflate, StrategiesFlushesAndStoredBlocks) {
    const std::string text = literalsAndCopies(700000, 4) + std::string(100000, 'z') + noise(60000);
    struct Case {
        int level, strategy, flush;
        std::size_t every;
    };
    // Level 0 gives stored blocks, Z_FIXED rules out dynamic codes, Z_HUFFMAN_ONLY has no matches
    // and Z_RLE only matches at distance 1. A full flush also resets the match history, so later
    // data doesn't refer back across it.
    const std::vector<Case> cases = {{6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 5000},
                                     {1, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 17000},
                                     {0, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 3000},
                                     {6, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 0},
                                     {6, Z_RLE, Z_SYNC_FLUSH, 40000},
                                     {9, Z_FIXED, Z_NO_FLUSH, 0},
                                     {9, Z_FIXED, Z_SYNC_FLUSH, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " strategy " + std::to_string(c.strategy) + " every " +
                     std::to_string(c.every));
        const Bytes packed = deflateFlushed(text, c.level, c.every, c.flush, c.strategy);
        for (std::size_t chunk : kChunkSizes) expectSame(packed, chunk);
    }
}

TEST(ParallelInflate, BlockStartsHiddenInTheData) {
    // Deflate streams stored as data (level 0) and compressed again (level 1) are full of bit
    // patterns that look like block headers: each must be found false and left.
    std::string inner;
    for (unsigned seed = 1; seed < 40; ++seed) inner += toString(rawDeflate(sampleText(20000, seed), 6));
    for (unsigned seed = 1; seed < 10; ++seed) inner += toString(deflateFlushed(sampleText(30000, seed), 9, 2000));
    // Level 0 keeps the inner streams byte for byte, so real headers of inner blocks appear where
    // the outer stream has only data.
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        const Bytes packed = rawDeflate(inner, level);
        for (std::size_t chunk : kChunkSizes) expectSame(packed, chunk);
    }
}

TEST(ParallelInflate, OneWorkerAndManyWorkersAgree) {
    const Bytes packed = rawDeflate(literalsAndCopies(3 << 20, 2), 6);
    const Decoded a = sequential(packed, UINT64_MAX);
    // fellBack is checked for each count because a fallback would produce the same bytes and hide
    // a failure of the parallel path.
    for (unsigned workers : {1u, 2u, 4u, 16u}) {
        SCOPED_TRACE(workers);
        const Decoded b = parallel(packed, UINT64_MAX, 64 * 1024, workers);
        EXPECT_TRUE(a.bytes == b.bytes);
        EXPECT_EQ(b.result.stop, InflateStop::Finished);
        EXPECT_FALSE(b.fellBack); // sound zlib data needs no fallback
    }
}

TEST(ParallelInflate, ChunksFollowTheRatioAsTheDataChanges) {
    // Incompressible, then text that packs several times, then both again: the chunks are cut
    // smaller where the data packs well, and the output stays exact without the sequential decoder.
    const std::string content =
        noise(5 << 20, 3) + sampleText(24 << 20, 3) + noise(2 << 20, 4) + literalsAndCopies(4 << 20, 8);
    const Bytes packed = rawDeflate(content, 6);
    const Decoded b = parallel(packed, UINT64_MAX, readers::codecs::kParallelInflateChunkBytes, 4);
    EXPECT_TRUE(toString(b.bytes) == content) << b.bytes.size() << " against " << content.size();
    EXPECT_EQ(b.result.stop, InflateStop::Finished);
    // The packed data is one stream with nothing after it, so every byte must be counted as read.
    EXPECT_EQ(b.result.bytesRead, packed.size());
    EXPECT_FALSE(b.fellBack);
}

TEST(ParallelInflate, DamagedStreamsEndAsSequentialDecoding) {
    const std::string text = literalsAndCopies(400000, 6);
    const Bytes good = deflateFlushed(text, 6, 30000);
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes bad = good;
        // Every fourth round cuts the stream, possibly to nothing; the others change up to 1 +
        // round % 5 bytes. The XOR value is 1 to 255, so each single hit alters its byte. Round 7,
        // for example, makes 3 hits and uses chunk size 65536.
        if (round % 4 == 0) bad.resize(rng() % bad.size());
        else
            for (int k = 0; k < 1 + round % 5; ++k) bad[rng() % bad.size()] ^= std::uint8_t(1 + rng() % 255);
        expectSame(bad, kChunkSizes[std::size_t(round) % kChunkSizes.size()]);
    }
    // A limit below the output, and trailing bytes after the final block (a next gzip member).
    expectSame(good, 4096, text.size() - 1);
    Bytes trailing = good;
    trailing.insert(trailing.end(), good.begin(), good.end());
    // The equal bytesRead matters here: the parallel decoder must not count bytes beyond the first
    // final block, though a whole second stream follows.
    expectSame(trailing, 4096);
}

} // namespace
