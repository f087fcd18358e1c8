/*
 * Turns file contents into a four-byte length plus a zlib stream and back, either whole in memory
 * or as pieces deflated apart. The whole path runs from PackFile through packBytes to
 * CompressBytes, and back from UnpackFile through unpackBytes to inflateExact, where the promised
 * length is enforced. The piece path is for callers that join the output of deflatePiece behind
 * zlibHeader's two bytes, in buffers sized by pieceBound. Between calls only a deflate stream per
 * thread is kept, and it is reset before each use. Results travel as zlib codes, with Z_ERRNO
 * standing for file errors.
 */
#include "formats/entry_codec.h"

#include "common/bytes.h"
#include "common/interaction.h"
#include "formats/files.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace formats {

int CompressionLevel(std::string_view choice) {
    if (choice == "No Compress") return 0;
    if (choice == "Low") return 4;
    if (choice == "Standard") return 6;
    if (choice == "High") return 7;
    if (choice == "Best") return 9;
    return 0;
}

int CompressBytes(std::string& buffer, int level) {
    const auto n = buffer.size();
    // n + 1 % + 12 bytes, as the format's writers size it; compressBound covers the rare case beyond.
    auto wanted = static_cast<uLongf>(std::nearbyint(static_cast<double>(n) * 1.01 + 12.0));
    // For 1000 bytes the first estimate is 1022. compress2 takes this variable as the room
    // available and overwrites it with the bytes used, hence the resize below.
    uLongf capacity = std::max<uLongf>(wanted, compressBound(static_cast<uLong>(n)));
    std::string out(capacity, '\0');
    int code = compress2(reinterpret_cast<Bytef*>(out.data()), &capacity,
                         reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uLong>(n), level);
    if (code == Z_OK) out.resize(capacity);
    else out.clear();
    // The buffer is replaced on failure too, by an empty string, so a caller that still needs the
    // source must keep a copy.
    buffer = std::move(out);
    return code;
}

namespace {
// Inflates exactly `expected` bytes; trailing bytes after the stream end are ignored.
int inflateExact(std::string_view in, std::int64_t expected, std::string& out) {
    // A negative length would turn into an enormous size_t in the resize below.
    if (expected < 0) return Z_DATA_ERROR;
    out.resize(static_cast<std::size_t>(expected));
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return Z_MEM_ERROR;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    std::size_t inLeft = in.size();
    std::size_t outDone = 0;
    int code = Z_OK;
    char probe[1];
    bool probing = false;
    for (;;) {
        if (zs.avail_in == 0 && inLeft > 0) {
            // zlib counts in 32-bit uInt, so longer buffers are fed in steps of at most 1 GiB.
            // Only avail_in is topped up, because inflate itself moves next_in along.
            auto chunk = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
            zs.avail_in = chunk;
            inLeft -= chunk;
        }
        // With the output full, inflate still needs room to go on to the end of the stream and its
        // checksum. It gets one spare byte: reaching the end without filling it proves the length,
        // filling it proves the stream is too long. An expected length of 0 probes from the first
        // round.
        if (!probing && outDone == out.size()) probing = true;
        if (probing) {
            zs.next_out = reinterpret_cast<Bytef*>(probe);
            zs.avail_out = 1;
        } else {
            auto chunk = static_cast<uInt>(std::min<std::size_t>(out.size() - outDone, 1u << 30));
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + outDone);
            zs.avail_out = chunk;
        }
        uInt before = zs.avail_out;
        code = inflate(&zs, Z_NO_FLUSH);
        std::size_t produced = before - zs.avail_out;
        if (probing && produced > 0) { // more data than the stored length
            code = Z_DATA_ERROR;
            break;
        }
        outDone += produced;
        if (code == Z_STREAM_END) break;
        if (code != Z_OK && code != Z_BUF_ERROR) break;
        // Z_BUF_ERROR alone is no fault, since the next round may bring more input or room. It is
        // final only when all input has been handed over and used.
        if (code == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0) { // stream cut short
            code = Z_DATA_ERROR;
            break;
        }
    }
    inflateEnd(&zs);
    // A stream that ends properly but short of the expected length is a data error as well.
    if (code == Z_STREAM_END && outDone == out.size()) return Z_OK;
    return code == Z_STREAM_END ? Z_DATA_ERROR : (code == Z_OK ? Z_DATA_ERROR : code);
}
} // namespace

int UncompressBytes(std::string& buffer, std::int64_t expectedLength) {
    std::string out;
    int code = inflateExact(buffer, expectedLength, out);
    buffer = std::move(out);
    return code;
}

std::string packBytes(std::string_view source, int level, int* code) {
    if (source.empty()) {
        if (code) *code = Z_OK;
        return {};
    }
    // The length prefix is a signed 32-bit number, so 2147483647 bytes is the largest source it
    // can describe.
    if (source.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        if (code) *code = Z_BUF_ERROR;
        return {};
    }
    // CompressBytes works in place, and the source is only a view, so it is copied first.
    std::string buf(source);
    int c = CompressBytes(buf, level);
    if (code) *code = c;
    std::string out(4, '\0');
    common::putLe32(reinterpret_cast<std::uint8_t*>(out.data()), static_cast<std::uint32_t>(source.size()));
    out += buf;
    return out;
}

int unpackBytes(std::string_view packed, std::string& out) {
    if (packed.empty()) {
        out.clear();
        return Z_OK;
    }
    if (packed.size() < 4) return Z_DATA_ERROR;
    // The prefix is read as signed: one with its top bit set comes out negative and is rejected
    // before anything is allocated.
    auto length = static_cast<std::int32_t>(common::le32(reinterpret_cast<const std::uint8_t*>(packed.data())));
    if (length < 0) return Z_DATA_ERROR;
    return inflateExact(packed.substr(4), length, out);
}

std::size_t pieceBound(std::size_t n) {
    // compressBound covers the zlib wrapper and stored blocks; a sync flush adds at most 5 bytes more.
    return static_cast<std::size_t>(compressBound(static_cast<uLong>(n))) + 16;
}

std::array<std::uint8_t, 2> zlibHeader(int level) {
    // As deflate writes it: 32 KiB window, the level's class, check bits.
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    // At level 6 the class is 2, giving 0x7880 = 30848. That leaves 3 modulo 31, so 28 is added
    // and the bytes are 78 9C.
    unsigned header = (0x78u << 8) | (levelClass << 6);
    header += 31 - header % 31;
    return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header & 0xFF)};
}

namespace {

// Stored blocks of at most 65535 bytes, as deflate makes them at level 0.
std::size_t storedBlocks(std::string_view data, bool last, char* out) {
    std::size_t o = 0, p = 0;
    // The body runs once even for empty data, so an empty last piece still gets its closing block.
    // 70000 bytes become blocks of 65535 and 4465, each behind five header bytes: 70010 in all.
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - p, 65535);
        const bool final = last && p + n == data.size();
        out[o++] = static_cast<char>(final ? 1 : 0);
        out[o++] = static_cast<char>(n & 0xFF);
        out[o++] = static_cast<char>(n >> 8);
        out[o++] = static_cast<char>(~n & 0xFF);
        out[o++] = static_cast<char>((~n >> 8) & 0xFF);
        std::memcpy(out + o, data.data() + p, n);
        o += n;
        p += n;
    } while (p < data.size());
    return o;
}

/// One raw Deflate stream per thread, reset between pieces: its setup costs more than a small file.
struct PieceDeflater {
    z_stream zs{};
    // -1 means that zs holds no live stream, so there is nothing to end.
    int level = -1;
    PieceDeflater() = default;
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;
    ~PieceDeflater() {
        if (level >= 0) deflateEnd(&zs);
    }
    int prepare(int wanted) {
        if (level == wanted) return deflateReset(&zs);
        if (level >= 0) deflateEnd(&zs);
        // Cleared before the new setup, so that a failed deflateInit2 does not lead to a second
        // deflateEnd later.
        level = -1;
        zs = z_stream{};
        // The negative window size selects raw Deflate: header and checksum belong to the joined
        // stream, not to a piece.
        const int code = deflateInit2(&zs, wanted, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (code == Z_OK) level = wanted;
        return code;
    }
};

} // namespace

std::optional<std::size_t> deflatePiece(std::string_view dictionary, std::string_view data, int level, bool last,
                                        char* out, int& code) {
    code = Z_OK;
    // Stored blocks refer to no earlier bytes, so the dictionary plays no part here.
    if (level == 0) return storedBlocks(data, last, out);
    thread_local PieceDeflater deflater;
    // The reset drops the previous piece's history and any half-finished stream. It has to come
    // before the dictionary is set.
    if ((code = deflater.prepare(level)) != Z_OK) return std::nullopt;
    z_stream& zs = deflater.zs;
    if (!dictionary.empty() &&
        (code = deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                                     static_cast<uInt>(dictionary.size()))) != Z_OK)
        return std::nullopt;
    const std::size_t room = pieceBound(data.size());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(room);
    code = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A flushed piece counts as complete only with output room left over: a full buffer could mean
    // that part of the flush is still pending.
    const bool done = last ? code == Z_STREAM_END : (code == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
    if (!done) {
        // zlib may report success for a piece that did not fit. The code is changed so that
        // std::nullopt never comes with Z_OK.
        if (code == Z_OK || code == Z_STREAM_END) code = Z_BUF_ERROR;
        return std::nullopt;
    }
    code = Z_OK;
    return room - zs.avail_out;
}

int PackFile(const std::filesystem::path& source, const std::filesystem::path& target, int level,
             common::Interaction* progress) {
    auto data = readWholeFileChecked(source);
    if (!data) return Z_ERRNO;
    // An empty file packs to an empty file, without prefix or stream, which unpackBytes and
    // UnpackFile accept in turn.
    if (data->empty()) {
        return writeWholeFileReplacing(target, {}) ? Z_OK : Z_ERRNO;
    }
    if (progress) {
        progress->busyShow({});
        progress->busyMaximum(100);
        progress->busyProgress(0);
        progress->busyFile(source.string());
        progress->busyStatus("Compressing");
        progress->busyProgress(20);
    }
    if (progress) progress->busyProgress(50);
    int code = Z_OK;
    std::string packed = packBytes(*data, level, &code);
    if (progress) progress->busyProgress(75);
    if (!writeWholeFileReplacing(target, packed)) return Z_ERRNO;
    if (progress) {
        progress->busyProgress(90);
        progress->busyProgress(100);
    }
    return code;
}

int UnpackFile(const std::filesystem::path& source, const std::filesystem::path& target,
               common::Interaction* progress) {
    if (progress) {
        progress->busyShow({});
        progress->busyMaximum(100);
        progress->busyProgress(0);
        progress->busyFile(source.filename().string());
        progress->busyStatus("Extracting");
        progress->busyProgress(20);
    }
    // The source is in memory before the target is written, which is what allows both to be the
    // same path.
    auto data = readWholeFileChecked(source);
    if (!data) return Z_ERRNO;
    std::string out;
    int code = Z_OK;
    if (!data->empty()) {
        if (progress) progress->busyProgress(40);
        code = unpackBytes(*data, out);
    }
    if (progress) progress->busyProgress(60);
    if (!writeWholeFileReplacing(target, out)) return Z_ERRNO;
    if (progress) {
        progress->busyProgress(80);
        progress->busyProgress(100);
    }
    return code;
}

} // namespace formats
