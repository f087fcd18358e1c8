#include "readers/codecs/parallel_inflate.h"

#include "common/pipeline.h"
#include "readers/inflate_tables.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <deque>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace readers::codecs {

namespace {

constexpr std::size_t kWindow = 32768;
// Symbols below 256 are bytes; 256 + i stands for byte i of the 32 KiB before the chunk.
constexpr std::uint16_t kMarkerBase = 256;
// A chunk decoding to more than this goes to the sequential decoder (memory stays bounded).
constexpr std::size_t kMaxChunkSymbols = std::size_t(32) << 20;
// Memory for the chunks decoded ahead of the caller (their symbols and bytes), the one being
// handed out included: it sets how many are in flight.
constexpr std::size_t kChunkMemory = std::size_t(32) << 20;
// Output a chunk is cut for, once the stream's ratio is known (the packed size shrinks for data
// that packs well, so that memory stays bounded), and the smallest packed size it is cut to.
constexpr std::size_t kChunkOutput = std::size_t(5) << 19;
constexpr std::uint64_t kMinChunkBits = std::uint64_t(128) << 13;
constexpr std::uint64_t kFirstChunkBits = std::uint64_t(256) << 13;
// Bytes of a chunk's two buffers kept for the next chunk (what one of `kChunkOutput` needs, so
// that their pages are not faulted in again); the pages past them are given back.
constexpr std::size_t kKeepBytes = 2 * (kChunkOutput + kWindow);
// Symbols of room the fast loop needs past where it may stop.
constexpr std::size_t kRoom = std::size_t(inflate_fast::kWideOutMargin) + 16;
// A chunk's symbol buffer: the markers, the chunk's symbols, the fast loop's margin.
constexpr std::size_t kSymbolCapacity = kWindow + kMaxChunkSymbols + kRoom;
// Full trial decodes a chunk's search may make before it leaves the chunk to the in-order redo.
constexpr int kMaxTrials = 16;

constexpr std::array<std::uint8_t, 19> kPrecodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

/// LSB-first bit reader over the whole input; past its end it reads zeros, which `overread` tells.
struct Bits {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0; // next byte to load (past the end counts the zeros fed)
    std::uint64_t buf = 0;
    unsigned n = 0;

    void seek(std::uint64_t bit) {
        pos = std::size_t(bit / 8);
        buf = 0;
        n = 0;
        fill();
        drop(unsigned(bit % 8));
    }
    /// At least 56 bits buffered.
    void fill() {
        if (pos + 8 <= size) {
            buf |= load64(data + pos) << n;
            pos += (63 - n) >> 3;
            n |= 56;
            return;
        }
        while (n <= 56) {
            const std::uint64_t b = pos < size ? data[pos] : 0;
            ++pos;
            buf |= b << n;
            n += 8;
        }
    }
    unsigned peek(unsigned k) const { return unsigned(buf & ((std::uint64_t(1) << k) - 1)); }
    void drop(unsigned k) {
        buf >>= k;
        n -= k;
    }
    unsigned take(unsigned k) {
        const unsigned v = peek(k);
        drop(k);
        return v;
    }
    std::uint64_t tell() const { return std::uint64_t(pos) * 8 - n; }
    bool overread() const { return tell() > std::uint64_t(size) * 8; }
    /// Back to a byte boundary, with the buffer emptied.
    void align() { seek((tell() + 7) / 8 * 8); }
};

constexpr unsigned kPrecodeBits = 7;

/// The precode (seven bits at most): a table of symbol | length << 8 on seven bits.
struct Precode {
    std::array<std::uint16_t, 1u << kPrecodeBits> table{};

    /// False for over-subscribed and incomplete codes (as the sequential decoder refuses them).
    bool build(const std::uint8_t* lens) {
        std::array<unsigned, 8> count{};
        for (unsigned s = 0; s < 19; ++s) ++count[lens[s]];
        count[0] = 0;
        int left = 1;
        for (unsigned len = 1; len < 8; ++len) {
            left = left * 2 - int(count[len]);
            if (left < 0) return false;
        }
        if (left != 0) return false;
        unsigned code = 0;
        for (unsigned len = 1; len < 8; ++len) {
            for (unsigned s = 0; s < 19; ++s) {
                if (lens[s] != len) continue;
                unsigned rev = 0;
                for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
                for (unsigned j = rev; j < (1u << kPrecodeBits); j += 1u << len) table[j] = std::uint16_t(s | len << 8);
                ++code;
            }
            code <<= 1;
        }
        return true;
    }
};

/// A dynamic block's code lengths, read after its 3 header bits.
struct DynamicLengths {
    std::array<std::uint8_t, 320> lens{};
    unsigned numLitlen = 0, numDist = 0;
};

bool readLengths(Bits& bits, DynamicLengths& out) {
    bits.fill();
    const unsigned numLitlen = bits.take(5) + 257;
    const unsigned numDist = bits.take(5) + 1;
    const unsigned numPrecode = bits.take(4) + 4;
    if (numLitlen > 286 || numDist > 30) return false;
    std::array<std::uint8_t, 19> pre{};
    for (unsigned i = 0; i < numPrecode; ++i) {
        bits.fill();
        pre[kPrecodeOrder[i]] = std::uint8_t(bits.take(3));
    }
    Precode precode;
    if (!precode.build(pre.data())) return false;
    std::uint8_t* lens = out.lens.data();
    const unsigned total = numLitlen + numDist;
    for (unsigned i = 0; i < total;) {
        bits.fill();
        const unsigned e = precode.table[bits.peek(kPrecodeBits)];
        bits.drop(e >> 8);
        const unsigned sym = e & 0xFF;
        if (sym < 16) {
            lens[i++] = std::uint8_t(sym);
            continue;
        }
        std::uint8_t value = 0;
        unsigned repeat;
        if (sym == 16) {
            if (i == 0) return false;
            value = lens[i - 1];
            repeat = 3 + bits.take(2);
        } else if (sym == 17) {
            repeat = 3 + bits.take(3);
        } else {
            repeat = 11 + bits.take(7);
        }
        if (repeat > total - i) return false;
        std::memset(&lens[i], value, repeat);
        i += repeat;
    }
    if (bits.overread() || lens[256] == 0) return false;
    out.numLitlen = numLitlen;
    out.numDist = numDist;
    return true;
}

/// Whether lengths make a complete code; for `distances` also none or a single 1-bit code
/// (as the decode tables take them for the distance code).
bool completeCode(const std::uint8_t* lens, unsigned n, bool distances) {
    std::array<unsigned, 16> count{};
    for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
    const unsigned used = n - count[0];
    if (distances && (used == 0 || (used == 1 && count[1] == 1))) return true;
    int left = 1;
    for (unsigned len = 1; len < 16; ++len) {
        left = left * 2 - int(count[len]);
        if (left < 0) return false;
    }
    return left == 0;
}

/// Reads a dynamic block's header (after the 3 header bits) and builds its decode tables.
bool readDynamic(Bits& bits, inflate_fast::CodeTables& codes) {
    DynamicLengths l;
    return readLengths(bits, l) &&
           inflate_fast::buildBlockTables(codes, l.lens.data(), l.numLitlen, l.lens.data() + l.numLitlen, l.numDist);
}

/// One entry of a decode table (its subtable followed), and the value it stands for; at least
/// 28 bits must be buffered.
std::uint32_t lookup(const std::uint32_t* table, unsigned mainBits, Bits& bits) {
    std::uint32_t e = table[bits.peek(mainBits)];
    if (e & inflate_fast::kSubtable) {
        bits.drop(mainBits);
        e = table[(e >> 16) + bits.peek((e >> 8) & 0x1F)];
    }
    return e;
}
unsigned eatValue(std::uint32_t e, Bits& bits) {
    const std::uint64_t saved = bits.buf;
    bits.drop(e & 0xFF);
    return (e >> 16) + unsigned((saved & ((std::uint64_t(1) << (e & 0xFF)) - 1)) >> ((e >> 8) & 0x1F));
}

/// Buffers reserved once and touched only as far as a chunk needs them; `release` gives pages back.
class Region {
public:
    explicit Region(std::size_t bytes) : size_(bytes) {
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = p;
    }
    ~Region() { ::munmap(data_, size_); }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    void* data() const { return data_; }
    /// Pages past `keep` bytes: back to the system (read as zeros again).
    void release(std::size_t keep) {
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        const std::size_t from = (keep + page - 1) / page * page;
        if (from < size_) ::madvise(static_cast<char*>(data_) + from, size_ - from, MADV_DONTNEED);
    }

private:
    void* data_ = nullptr;
    std::size_t size_;
};

/// One chunk decoded: symbols while copies may still reach before the chunk, then plain bytes.
struct Decoded {
    bool ok = false;
    bool final = false;
    bool storedStart = false; // the first block is stored (its start bit may differ in padding)
    std::uint64_t startBit = 0, endBit = 0;
    // kWindow markers, then the chunk's first symbols (resolved in place into bytes)
    Region symbols{kSymbolCapacity * sizeof(std::uint16_t)};
    std::uint16_t* const syms = static_cast<std::uint16_t*>(symbols.data());
    std::size_t count = 0; // symbols in use, markers included
    // kWindow bytes of history, then the rest of the chunk
    Region plain{kWindow + kMaxChunkSymbols};
    std::uint8_t* const tail = static_cast<std::uint8_t*>(plain.data());
    std::size_t tailBytes = 0; // bytes after the history

    std::size_t bytes() const { return count - kWindow + tailBytes; }
    /// The symbols after the markers, once resolved.
    std::span<const std::uint8_t> head() const {
        return {reinterpret_cast<const std::uint8_t*>(syms + kWindow), count - kWindow};
    }
    /// Gives back the pages a large chunk needed past what the next one is likely to reuse: the
    /// symbols the last decode used first, the plain bytes in what is left.
    void trim() {
        const std::size_t symbolBytes = std::min(count * sizeof(std::uint16_t), kKeepBytes);
        symbols.release(symbolBytes);
        plain.release(kKeepBytes - symbolBytes);
    }
};

/// The last 32 KiB of symbols (or all there are, back to `floor`) hold no marker.
bool cleanWindow(const std::uint16_t* syms, std::size_t out, std::size_t floor) {
    if (floor == kWindow) return true; // nothing before the chunk exists
    if (out - kWindow < kWindow) return false;
    // From the end back, a block at a time: while markers are about, one is met within the
    // last few blocks, and the whole window is read only once, when it has none.
    for (std::size_t end = out; end > out - kWindow; end -= 64) {
        std::uint16_t any = 0;
        for (std::size_t i = end - 64; i < end; ++i) any |= syms[i];
        if (any >= kMarkerBase) return false;
    }
    return true;
}

/// Decodes the rest of a chunk with the plain decoder, from `d.endBit`, after its symbols.
void plainRest(std::span<const std::uint8_t> in, std::uint64_t stopBit, Decoded& d) {
    const std::size_t have = d.count - kWindow;
    const std::size_t history = std::min(have, kWindow);
    const std::size_t room = kMaxChunkSymbols > have ? kMaxChunkSymbols - have : 0;
    // Pages past what is written are never touched.
    for (std::size_t i = 0; i < history; ++i)
        d.tail[kWindow - history + i] = std::uint8_t(d.syms[d.count - history + i]);
    Inflater inflater;
    std::uint64_t endBit = 0;
    bool final = false;
    const InflateResult r = inflater.decodeBits(in, d.endBit, stopBit,
                                                {d.tail + kWindow - history, history + room}, history, endBit, final);
    if (r.stop != InflateStop::Finished || r.code != 0) {
        d.ok = false;
        return;
    }
    d.tailBytes = r.bytesWritten;
    d.endBit = endBit;
    d.final = final;
}

/// Decodes blocks from `startBit` until a block starts at or past `stopBit` or the final block
/// ends. `history` is how many of the 32 KiB markers copies may reach (0 at the stream's start).
/// Anything the sequential decoder might read otherwise (odd symbols, a stored length mismatch,
/// the input running out) fails the decode.
void decodeRange(std::span<const std::uint8_t> in, std::uint64_t startBit, std::uint64_t stopBit, std::size_t history,
                 Decoded& d, bool toBytes = true) {
    d.ok = false;
    d.tailBytes = 0;
    d.final = false;
    d.startBit = startBit;
    // Symbols are kept only until no copy can reach before the chunk: usually a few blocks.
    for (std::size_t i = 0; i < kWindow; ++i) d.syms[i] = std::uint16_t(kMarkerBase + i);
    std::size_t out = kWindow;
    const std::size_t floor = kWindow - history;
    Bits bits{in.data(), in.size()};
    bits.seek(startBit);
    inflate_fast::CodeTables dynamic;
    bool firstBlock = true;
    for (;;) {
        const std::uint64_t at = bits.tell();
        if (!firstBlock && at >= stopBit) {
            d.endBit = at;
            break;
        }
        // Once no copy can reach a marker any more, the plain decoder takes over.
        if ((!firstBlock || history == 0) && toBytes && cleanWindow(d.syms, out, floor)) {
            d.endBit = at;
            d.count = out;
            d.ok = true;
            plainRest(in, stopBit, d);
            return;
        }
        bits.fill();
        const bool final = bits.take(1) != 0;
        const unsigned type = bits.take(2);
        if (firstBlock) d.storedStart = type == 0;
        firstBlock = false;
        if (type == 3) return;
        if (type == 0) {
            bits.align();
            const std::size_t p = std::size_t(bits.tell() / 8);
            if (p + 4 > in.size()) return;
            const unsigned len = unsigned(in[p]) | unsigned(in[p + 1]) << 8;
            const unsigned nlen = unsigned(in[p + 2]) | unsigned(in[p + 3]) << 8;
            if (len != (~nlen & 0xFFFF) || in.size() - p - 4 < len) return;
            if (out + len + kRoom > kSymbolCapacity) return;
            std::uint16_t* o = d.syms + out;
            for (unsigned i = 0; i < len; ++i) o[i] = in[p + 4 + i];
            out += len;
            bits.seek(std::uint64_t(p + 4 + len) * 8);
        } else {
            const inflate_fast::CodeTables* codes = &inflate_fast::fixedBlockTables();
            if (type == 2) {
                if (!readDynamic(bits, dynamic)) return;
                codes = &dynamic;
            }
            const std::uint8_t* const inFast =
                in.size() > std::size_t(inflate_fast::kWideInMargin) ? in.data() + in.size() - inflate_fast::kWideInMargin
                                                                     : in.data();
            for (;;) {
                // A chunk decoding to more symbols than the buffer holds goes to the sequential decoder.
                if (out + kRoom > kSymbolCapacity) return;
                std::uint16_t* const outFast = d.syms + kSymbolCapacity - kRoom;
                if (in.data() + bits.pos < inFast) {
                    inflate_fast::WideRegs r{in.data() + bits.pos, d.syms + out, bits.buf, bits.n};
                    const auto end = inflate_fast::decodeWide(r, *codes, inFast, outFast, d.syms + floor);
                    bits.pos = std::size_t(r.in - in.data());
                    bits.buf = r.bitbuf;
                    bits.n = r.bitsleft;
                    out = std::size_t(r.out - d.syms);
                    if (end == inflate_fast::FastEnd::BlockEnd) break;
                    if (end != inflate_fast::FastEnd::Margin) return;
                    continue;
                }
                // The last bytes of the input: one symbol at a time.
                bits.fill();
                std::uint32_t e = lookup(codes->litlen.data(), inflate_fast::kLitlenTableBits, bits);
                if (e & inflate_fast::kLiteral) {
                    bits.drop(e & 0xFF);
                    d.syms[out++] = std::uint16_t((e >> 16) & 0xFF);
                    if (bits.overread()) return;
                    continue;
                }
                if (e & inflate_fast::kEob) {
                    bits.drop(e & 0xFF);
                    break;
                }
                const unsigned len = eatValue(e, bits);
                bits.fill();
                e = lookup(codes->dist.data(), inflate_fast::kDistTableBits, bits);
                const unsigned dist = eatValue(e, bits);
                if (bits.overread()) return;
                if (std::size_t(dist) - 1 >= out - floor) return;
                std::uint16_t* dst = d.syms + out;
                for (unsigned i = 0; i < len; ++i) dst[i] = dst[std::ptrdiff_t(i) - std::ptrdiff_t(dist)];
                out += len;
            }
        }
        if (bits.overread()) return;
        if (final) {
            d.final = true;
            d.endBit = bits.tell();
            break;
        }
    }
    if (bits.overread()) return;
    d.count = out;
    d.ok = true;
}

/// Bits `at` and on could start a block: a quick filter, then a full read of the header.
/// 1: dynamic, 2: stored, 0: none.
int headerAt(std::span<const std::uint8_t> in, std::uint64_t at) {
    const std::size_t p = std::size_t(at / 8);
    if (p + 16 > in.size()) return 0;
    const std::uint64_t v = load64(in.data() + p) >> (at % 8);
    const unsigned head = unsigned(v & 7);
    if (head == 0) {
        // Non-final stored block, padding zero up to the byte boundary, lengths that agree.
        const std::uint64_t lenAt = (at + 3 + 7) / 8;
        const unsigned pad = unsigned(lenAt * 8 - (at + 3));
        if (pad && ((v >> 3) & ((1u << pad) - 1)) != 0) return 0;
        if (lenAt + 4 > in.size()) return 0;
        const unsigned len = unsigned(in[lenAt]) | unsigned(in[lenAt + 1]) << 8;
        const unsigned nlen = unsigned(in[lenAt + 2]) | unsigned(in[lenAt + 3]) << 8;
        return len == (~nlen & 0xFFFF) && in.size() - lenAt - 4 >= len ? 2 : 0;
    }
    if (head != 4) return 0; // non-final dynamic
    if (((v >> 3) & 31) > 29 || ((v >> 8) & 31) > 29) return 0;
    const unsigned numPrecode = unsigned((v >> 13) & 15) + 4;
    // The precode's lengths must fill the code space exactly.
    unsigned space = 0;
    const std::uint64_t lensAt = at + 17;
    std::uint64_t lens = load64(in.data() + lensAt / 8) >> (lensAt % 8);
    for (unsigned i = 0; i < numPrecode; ++i, lens >>= 3) {
        const unsigned l = unsigned(lens & 7);
        if (l) space += 128u >> l;
    }
    if (space != 128) return 0;
    Bits bits{in.data(), in.size()};
    bits.seek(at + 3);
    DynamicLengths l;
    if (!readLengths(bits, l)) return 0;
    return completeCode(l.lens.data(), l.numLitlen, false) &&
                   completeCode(l.lens.data() + l.numLitlen, l.numDist, true)
               ? 1
               : 0;
}

/// Filters for the block-start search, on the bits at a candidate position.
struct StartFilter {
    // The 13 bits of a non-final dynamic header with at most 286 and 30 codes.
    std::array<std::uint8_t, 1u << 13> dynamicHead{};
    // The code space four 3-bit precode lengths fill (128 for the whole).
    std::array<std::uint8_t, 1u << 12> precodeSpace{};
    StartFilter() {
        for (unsigned v = 0; v < dynamicHead.size(); ++v)
            dynamicHead[v] = (v & 7) == 4 && ((v >> 3) & 31) <= 29 && ((v >> 8) & 31) <= 29;
        for (unsigned v = 0; v < precodeSpace.size(); ++v) {
            unsigned space = 0;
            for (unsigned i = 0; i < 4; ++i)
                if (const unsigned l = (v >> (3 * i)) & 7) space += 128u >> l;
            precodeSpace[v] = std::uint8_t(std::min(space, 255u));
        }
    }
};
const StartFilter kStartFilter;

/// A worker's chunk: finds the first block start at or after `from` and decodes to `to`.
void decodeChunk(std::span<const std::uint8_t> in, std::uint64_t from, std::uint64_t to, Decoded& d) {
    int trials = 0;
    // `headerAt` needs 16 bytes from the candidate's byte on; nearer the end nothing starts.
    const std::uint64_t lastBit =
        std::min<std::uint64_t>(to, in.size() >= 24 ? std::uint64_t(in.size() - 24) * 8 : 0);
    for (std::uint64_t at = from; at < lastBit; ++at) {
        // Cheap tests first (one load, two table lookups), the full header read only for the few left.
        const std::uint64_t v = load64(in.data() + at / 8) >> (at % 8);
        if ((v & 7) != 0) {
            if (!kStartFilter.dynamicHead[v & 0x1FFF]) continue;
            const std::uint64_t lensAt = at + 17;
            std::uint64_t lens = load64(in.data() + lensAt / 8) >> (lensAt % 8);
            const unsigned numPrecode = unsigned((v >> 13) & 15) + 4;
            lens &= (std::uint64_t(1) << (3 * numPrecode)) - 1;
            unsigned space = 0;
            for (unsigned shift = 0; shift < 57; shift += 12) space += kStartFilter.precodeSpace[(lens >> shift) & 0xFFF];
            if (space != 128) continue;
        } else {
            // A stored block's padding up to the byte boundary is zero.
            const auto pad = unsigned((8 - (at + 3) % 8) % 8);
            if (((v >> 3) & ((1u << pad) - 1)) != 0) continue;
        }
        if (!headerAt(in, at)) continue;
        decodeRange(in, at, to, kWindow, d);
        if (d.ok) return;
        if (++trials >= kMaxTrials) break;
    }
    d.ok = false;
    d.startBit = ~std::uint64_t(0);
}

} // namespace

unsigned parallelInflateWorkers() {
    if (const char* env = std::getenv("BRAMBLE_THREADS"); env && *env) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(env, &end, 10);
        if (end && *end == '\0' && n >= 1) return unsigned(std::min<unsigned long>(n, 256));
    }
    return common::usableCores();
}

bool useParallelInflate(std::size_t compressedBytes) {
    // Measured: with two workers the markers' extra work eats the gain (0.85 x one worker).
    return compressedBytes > kParallelInflateMinBytes && parallelInflateWorkers() >= kParallelInflateMinWorkers;
}

namespace {

/// Fills in the markers of chunk `d` from `old`, the 32 KiB before it, turning its symbols into
/// bytes in place; false when a marker names a byte before the stream's start (`lowest`).
bool resolveMarkers(Decoded& d, const std::array<std::uint8_t, kWindow>& old, std::size_t lowest) {
    const std::uint16_t* s = d.syms + kWindow;
    // Every symbol through one table: bytes stand for themselves, markers for the window.
    std::array<std::uint8_t, kMarkerBase + kWindow> map;
    for (unsigned v = 0; v < kMarkerBase; ++v) map[v] = std::uint8_t(v);
    std::memcpy(map.data() + kMarkerBase, old.data(), kWindow);
    std::uint16_t lowestSeen = 0xFFFF;
    // In place: byte i goes where symbol i/2 was, which has been read.
    auto* h = reinterpret_cast<std::uint8_t*>(d.syms + kWindow);
    const std::size_t symbols = d.count - kWindow;
    if (lowest == 0) {
        for (std::size_t i = 0; i < symbols; ++i) h[i] = map[s[i]];
    } else {
        // Near the stream's start a marker may name a byte that was never produced.
        for (std::size_t i = 0; i < symbols; ++i) {
            const std::uint16_t v = s[i];
            if (v >= kMarkerBase) lowestSeen = std::min(lowestSeen, v);
            h[i] = map[v];
        }
    }
    return lowestSeen == 0xFFFF || std::size_t(lowestSeen - kMarkerBase) >= lowest;
}

/// Chunk buffers, reused so that their pages are faulted in once.
struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Decoded>> free;
    std::unique_ptr<Decoded> take() {
        std::lock_guard lock(mutex);
        if (free.empty()) return std::make_unique<Decoded>();
        auto d = std::move(free.back());
        free.pop_back();
        return d;
    }
    void give(std::unique_ptr<Decoded> d) {
        if (!d) return;
        d->trim();
        std::lock_guard lock(mutex);
        free.push_back(std::move(d));
    }
};

/// Threads that live as long as the decoder: starting one per chunk costs a stack's mapping and
/// unmapping, which stalls every other thread of the process.
class Workers {
public:
    explicit Workers(unsigned count) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { loop(); });
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    /// An `urgent` job (one the caller will wait for first) goes ahead of the queue.
    template <class F>
    auto run(F f, bool urgent = false) -> std::future<decltype(f())> {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto future = task->get_future();
        {
            std::lock_guard lock(mutex_);
            if (urgent) queue_.emplace_front([task] { (*task)(); });
            else queue_.emplace_back([task] { (*task)(); });
        }
        wake_.notify_one();
        return future;
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool quit_ = false;
};

} // namespace

struct ParallelInflater::Impl {
    std::shared_ptr<Workers> threads; // first: destroyed last
    std::shared_ptr<Pool> pool = std::make_shared<Pool>();
    // Set when the stream is left early: chunks not yet started are not decoded.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    /// Nothing may still run on the input once it is gone.
    ~Impl() {
        *cancelled = true;
        waitAll();
    }
    void waitAll() {
        for (auto& f : decoding) f.wait();
        for (auto& r : resolving) r.done.wait();
    }
    unsigned workers;
    std::uint64_t chunkBits;
    std::span<const std::uint8_t> in;
    std::uint64_t limit = 0;

    // Parallel state.
    std::deque<std::future<std::unique_ptr<Decoded>>> decoding; // chunk `nextChunk` on
    std::deque<std::uint64_t> ends; // where each chunk of `decoding` ends (bits)
    std::size_t nextChunk = 0;   // the chunk whose decode is at the front of `decoding`
    std::size_t launched = 0;    // chunks handed to workers
    std::uint64_t nextFrom = 0;  // where the next chunk to hand out starts (bits)
    double bytesPerBit = 0;      // output per input bit of the chunks accepted lately (0: none yet)
    std::uint64_t confirmed = 0; // where the next chunk must start
    bool sawFinal = false;
    std::array<std::uint8_t, kWindow> window{}; // the last 32 KiB produced (ends at kWindow)
    std::uint64_t produced = 0;
    struct Resolved {
        bool ok = false;
        std::unique_ptr<Decoded> chunk; // the symbols filled in (`head`), then its plain bytes
    };
    /// An accepted chunk whose markers are filled in by whoever comes first: a worker, or the caller.
    struct Resolving {
        std::unique_ptr<Decoded> chunk;
        std::shared_ptr<const std::array<std::uint8_t, kWindow>> old; // the window before it
        std::size_t lowest = 0;
        std::atomic<bool> claimed{false};
        bool ok = false;
        void claimAndResolve() {
            if (!claimed.exchange(true)) ok = resolveMarkers(*chunk, *old, lowest);
        }
    };
    struct Pending {
        std::shared_ptr<Resolving> job; // also held by the worker's job, which may run later
        std::future<void> done;
        Resolved take() {
            if (job->claimed.exchange(true)) done.wait();
            else job->ok = resolveMarkers(*job->chunk, *job->old, job->lowest);
            return {job->ok, std::move(job->chunk)};
        }
    };
    std::deque<Pending> resolving;
    Resolved current;
    bool headGiven = false;

    // Fallback: the sequential decoder from the start, skipping what was already handed out.
    bool fallback = false;
    std::unique_ptr<Inflater> sequential;
    std::uint64_t skip = 0;

    InflateResult result;
    bool done = false;

    std::uint64_t inBits() const { return std::uint64_t(in.size()) * 8; }

    /// The next chunk's packed size: about `kChunkOutput` bytes of output once the ratio is known,
    /// never more than `chunkBits`.
    std::uint64_t nextChunkBits() const {
        if (bytesPerBit <= 0) return chunkBits;
        const auto bits = std::uint64_t(double(kChunkOutput) / bytesPerBit);
        return std::clamp<std::uint64_t>(bits, std::min<std::uint64_t>(chunkBits, kMinChunkBits), chunkBits);
    }

    void launch() {
        // Enough chunks to keep every worker busy, as far as their memory stays within the budget
        // (chunks decoded but not yet handed out count too, so memory stays bounded when the
        // caller writes more slowly than the workers decode).
        // A chunk may need two bytes a symbol for all of its output: about `kChunkOutput` once the
        // ratio is known, else taken as four times the packed size.
        const double out = bytesPerBit > 0 ? double(nextChunkBits()) * bytesPerBit : double(chunkBits / 8) * 4;
        const auto each = std::size_t(2 * out) + 1;
        const std::size_t ahead = std::clamp<std::size_t>(kChunkMemory / each, 3, std::size_t(workers) + 2);
        const auto inUse = [&] { return decoding.size() + resolving.size() + (kept ? 1 : 0) + (current.chunk ? 1 : 0); };
        // The first chunk goes alone until the caller has taken all of it: a stream that ends in
        // it (one of many small gzip members), or whose first bytes only are read (a look at a
        // header), costs no work and no memory for chunks past it.
        while (!sawFinal && nextFrom < inBits() && (pastFirst || launched == 0) && inUse() < ahead) {
            const std::size_t k = launched++;
            const auto data = in;
            // The first chunk is small: the wait for it is not shared, and it tells the ratio.
            const std::uint64_t size = k == 0 ? std::min(chunkBits, kFirstChunkBits) : nextChunkBits();
            const std::uint64_t from = nextFrom, to = from + size;
            nextFrom = to;
            ends.push_back(to);
            decoding.push_back(threads->run([data, from, to, k, pool = pool, cancelled = cancelled] {
                std::unique_ptr<Decoded> d;
                try {
                    d = pool->take();
                } catch (const std::bad_alloc&) {
                    return d; // no room for the chunk's buffers: the stream goes the plain way
                }
                if (*cancelled) {
                    d->ok = false;
                    return d;
                }
                if (k == 0) decodeRange(data, 0, to, 0, *d);
                else decodeChunk(data, from, to, *d);
                return d;
            }));
        }
    }

    void toFallback() {
        fallback = true;
        *cancelled = true; // what the workers have not started is not needed
        waitAll();
        decoding.clear();
        ends.clear();
        resolving.clear();
        current = {};
        sequential = std::make_unique<Inflater>();
        sequential->start(in, false, limit);
    }

    /// Accepts decoded chunk `d` (which starts where the stream stands): the window moves on and
    /// the markers are filled in on a worker.
    bool accept(std::unique_ptr<Decoded> d) {
        const std::size_t n = d->bytes();
        if (produced + n > limit) return false;
        // Markers may only name bytes that exist.
        const std::size_t lowest = kWindow - std::size_t(std::min<std::uint64_t>(produced, kWindow));
        // The new window, from the end: the plain bytes, then the symbols (whose 32 KiB of
        // markers in front stand for the old window).
        std::array<std::uint8_t, kWindow> next{};
        const std::size_t fromTail = std::min(d->tailBytes, kWindow);
        if (fromTail) std::memcpy(next.data() + kWindow - fromTail, d->tail + kWindow + d->tailBytes - fromTail, fromTail);
        const std::uint16_t* syms = d->syms;
        for (std::size_t i = 0; i < kWindow - fromTail; ++i) {
            const std::size_t pos = d->count - (kWindow - fromTail) + i;
            const std::uint16_t v = syms[pos];
            if (v < kMarkerBase) next[i] = std::uint8_t(v);
            else {
                const std::size_t m = v - kMarkerBase;
                if (m < lowest && pos >= kWindow) return false;
                next[i] = window[m];
            }
        }
        auto old = std::make_shared<std::array<std::uint8_t, kWindow>>(window);
        window = next;
        if (d->endBit > confirmed) {
            const double ratio = double(n) / double(d->endBit - confirmed);
            // Quick to follow a rise: a chunk cut too large costs memory, one cut too small little.
            bytesPerBit = bytesPerBit > 0 && ratio < bytesPerBit ? 0.5 * (bytesPerBit + ratio) : ratio;
        }
        produced += n;
        confirmed = d->endBit;
        sawFinal = d->final;
        auto job = std::make_shared<Resolving>();
        job->chunk = std::move(d);
        job->old = std::move(old);
        job->lowest = lowest;
        // A worker fills the markers in when one is free; else the caller does when it gets there.
        auto resolved = threads->run([job] { job->claimAndResolve(); }, true);
        resolving.push_back({std::move(job), std::move(resolved)});
        return true;
    }


    /// Takes in-order decodes as far as possible; `wait` blocks on the front one. False: fall back.
    bool advance(bool wait) {
        launch(); // handing out may have made room
        while (!sawFinal && !decoding.empty()) {
            auto& front = decoding.front();
            if (!wait && front.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
            std::unique_ptr<Decoded> d = front.get();
            decoding.pop_front();
            if (!d) return false;
            const std::uint64_t end = ends.front();
            ends.pop_front();
            const std::size_t k = nextChunk++;
            if (k > 0 && confirmed >= end) {
                // An earlier block reached over this whole chunk.
                pool->give(std::move(d));
                launch();
                continue;
            }
            const bool fits = d->ok && (d->startBit == confirmed || (d->storedStart && storedSame(d->startBit)));
            if (!fits) {
                decodeRange(in, confirmed, end, produced ? kWindow : 0, *d);
                if (!d->ok) return false;
            }
            if (!accept(std::move(d))) return false;
            launch();
            wait = false;
        }
        if (!sawFinal && decoding.empty() && nextFrom >= inBits()) return false; // input ended early
        return true;
    }

    /// A stored block found at `found` decodes as the one at `confirmed` when both read the same
    /// header bits and reach the same byte boundary.
    bool storedSame(std::uint64_t found) const {
        if (headerAt(in, confirmed) != 2) return false;
        return (found + 3 + 7) / 8 == (confirmed + 3 + 7) / 8;
    }

    std::span<const std::uint8_t> nextParallel() {
        for (;;) {
            if (kept && !handedTail) {
                if (!headGiven) {
                    headGiven = true;
                    if (const auto head = kept->head(); !head.empty()) {
                        handedOut += head.size();
                        return head;
                    }
                }
                const Decoded& d = *kept;
                const std::span<const std::uint8_t> tail(d.tail + kWindow, d.tailBytes);
                handedTail = true;
                // The bytes stay alive in `kept` until the next call.
                if (!tail.empty()) {
                    handedOut += tail.size();
                    return tail;
                }
                continue;
            }
            if (kept) pastFirst = true;
            if (!resolving.empty()) {
                if (!advance(false)) return toFallback(), std::span<const std::uint8_t>{};
                pool->give(std::move(kept));
                current = resolving.front().take();
                resolving.pop_front();
                launch();
                if (!current.ok) return toFallback(), std::span<const std::uint8_t>{};
                kept = std::move(current.chunk);
                // Nothing before this chunk is read again (but by a fallback, from the start):
                // the caller may give back the input's pages.
                result.bytesRead = std::size_t(std::min<std::uint64_t>(in.size(), kept->startBit / 8));
                headGiven = false;
                handedTail = false;
                continue;
            }
            if (sawFinal) {
                result = InflateResult{};
                result.stop = InflateStop::Finished;
                result.bytesRead = std::size_t(std::min<std::uint64_t>(in.size(), (confirmed + 7) / 8));
                result.bytesWritten = std::size_t(produced);
                done = true;
                return {};
            }
            if (!advance(true)) return toFallback(), std::span<const std::uint8_t>{};
        }
    }
    std::unique_ptr<Decoded> kept; // the chunk being handed out
    bool handedTail = false;
    bool pastFirst = false; // the caller has asked for more than the first chunk
    std::uint64_t handedOut = 0;

    std::span<const std::uint8_t> nextSequential() {
        for (;;) {
            auto chunk = sequential->next();
            if (chunk.empty()) {
                result = sequential->result();
                done = true;
                return {};
            }
            if (skip >= chunk.size()) {
                skip -= chunk.size();
                continue;
            }
            chunk = chunk.subspan(std::size_t(skip));
            skip = 0;
            return chunk;
        }
    }
};

ParallelInflater::ParallelInflater(unsigned workers, std::size_t chunkBytes) : impl_(std::make_unique<Impl>()) {
    impl_->workers = std::max(1u, workers);
    impl_->chunkBits = std::uint64_t(std::max<std::size_t>(chunkBytes, 1024)) * 8;
}

ParallelInflater::~ParallelInflater() = default;

void ParallelInflater::start(std::span<const std::uint8_t> in, std::uint64_t outputLimit) {
    const unsigned workers = impl_->workers;
    const std::uint64_t chunkBits = impl_->chunkBits;
    auto threads = impl_->threads ? impl_->threads : std::make_shared<Workers>(workers);
    impl_.reset(); // waits for the last stream's work
    impl_ = std::make_unique<Impl>();
    impl_->threads = std::move(threads);
    impl_->workers = workers;
    impl_->chunkBits = chunkBits;
    impl_->in = in;
    impl_->limit = outputLimit;
    impl_->launch();
}

std::span<const std::uint8_t> ParallelInflater::next() {
    Impl& m = *impl_;
    if (m.done) return {};
    if (!m.fallback) {
        auto got = m.nextParallel();
        if (!got.empty() || m.done) return got;
        // Fallen back: what was handed out is skipped in the sequential decode.
        m.skip = m.handedOut;
    }
    return m.nextSequential();
}

const InflateResult& ParallelInflater::result() const {
    return impl_->fallback && !impl_->done ? impl_->sequential->result() : impl_->result;
}

bool ParallelInflater::fellBack() const { return impl_->fallback; }

void DeflateStream::start(std::span<const std::uint8_t> in, bool deflate64, std::uint64_t outputLimit, bool parallel) {
    // After a stream that turned out small (members of a few KiB each), the rest go the plain way.
    if (inParallel_ && parallel_->result().bytesRead < kParallelInflateMinBytes) smallSeen_ = true;
    inParallel_ = parallel && !deflate64 && !smallSeen_ && useParallelInflate(in.size());
    if (!inParallel_) return sequential_.start(in, deflate64, outputLimit);
    if (!parallel_) parallel_ = std::make_unique<ParallelInflater>();
    parallel_->start(in, outputLimit);
}

std::span<const std::uint8_t> DeflateStream::next() { return inParallel_ ? parallel_->next() : sequential_.next(); }

const InflateResult& DeflateStream::result() const { return inParallel_ ? parallel_->result() : sequential_.result(); }

} // namespace readers::codecs
