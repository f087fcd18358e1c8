#include "readers/inflate64.h"

#include "readers/inflate_tables.h"

#include "common/interaction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace readers {

namespace {

using namespace inflate_fast;

constexpr unsigned kMaxCodeLen = 15;
constexpr unsigned kNumLitlenSyms = 288;
constexpr unsigned kNumDistSyms = 32;
constexpr unsigned kNumPrecodeSyms = 19;

constexpr unsigned kPrecodeTableBits = 7;
constexpr unsigned kPrecodeEnough = 128; // 7-bit codes at most: no subtables

// RFC 1951 3.2.7: order of the code length code lengths.
constexpr std::array<std::uint8_t, kNumPrecodeSyms> kPrecodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                                     11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Code {
    std::uint16_t base;
    std::uint8_t extra;
};

// RFC 1951 3.2.5, symbols 257-285; 286 and 287 decode as a copy of length 0. With Deflate64 a length
// of exactly 258 is followed by 16 bits that give the length less 3.
constexpr std::array<Code, 31> kLengths = {{{3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},
                                            {10, 0},  {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},
                                            {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},
                                            {83, 4},  {99, 4},  {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5},
                                            {258, 0}, {0, 0},   {0, 0}}};
static_assert(kLengths.size() == kNumLitlenSyms - 257);

// RFC 1951 3.2.5, plus Deflate64's codes 30 and 31 (decoded in both modes).
constexpr std::array<Code, kNumDistSyms> kDistances = {
    {{1, 0},     {2, 0},     {3, 0},    {4, 0},    {5, 1},    {7, 1},    {9, 2},     {13, 2},
     {17, 3},    {25, 3},    {33, 4},   {49, 4},   {65, 5},   {97, 5},   {129, 6},   {193, 6},
     {257, 7},   {385, 7},   {513, 8},  {769, 8},  {1025, 9}, {1537, 9}, {2049, 10}, {3073, 10},
     {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12}, {16385, 13}, {24577, 13}, {32769, 14}, {49153, 14}}};

// Per-symbol entry templates (value, flags, extra bits); the builder adds the code length.
// Deflate64's length symbol 285 stands for 16 extra bits plus 3.
struct SymbolEntries {
    std::array<std::uint32_t, kNumLitlenSyms> litlen{};
    std::array<std::uint32_t, kNumLitlenSyms> litlen64{};
    std::array<std::uint32_t, kNumDistSyms> dist{};
    std::array<std::uint32_t, kNumPrecodeSyms> precode{};
    SymbolEntries() {
        for (std::uint32_t s = 0; s < 256; ++s) litlen[s] = kLiteral | s << 16;
        litlen[256] = kEob;
        for (std::size_t s = 257; s < kNumLitlenSyms; ++s)
            litlen[s] = std::uint32_t(kLengths[s - 257].base) << 16 | kLengths[s - 257].extra;
        litlen64 = litlen;
        litlen64[285] = 3u << 16 | 16;
        for (std::size_t s = 0; s < kNumDistSyms; ++s)
            dist[s] = std::uint32_t(kDistances[s].base) << 16 | kDistances[s].extra;
        for (std::uint32_t s = 0; s < kNumPrecodeSyms; ++s) precode[s] = s << 16;
    }
};
const SymbolEntries kSymbols;

// The next canonical code after `rev`, both bit-reversed (the order Deflate sends them in), for a
// code of `len` bits; a longer next code is the same with zeros appended, which reversed changes
// nothing. 0 after the last code.
inline unsigned nextReversed(unsigned rev, unsigned len) {
    unsigned bit = 1u << (len - 1);
    while (rev & bit) bit >>= 1;
    return bit ? (rev & (bit - 1)) + bit : 0;
}

bool buildTable(std::uint32_t* table, unsigned capacity, const std::uint8_t* lens, unsigned numSyms,
                const std::uint32_t* symEntries, unsigned tableBits);

// A distance entry no code reaches: distance 0, which every copy refuses.
constexpr std::uint32_t kNoDistance = 1u << 8 | 1;

// The distance table of a dynamic block. Besides complete codes, RFC 1951 3.2.7 allows a block of
// literals only to send no distance code at all, or one code of one bit (zlib takes both, and
// libdeflate writes them): the slots no code reaches then hold `kNoDistance`.
bool buildDistTable(std::uint32_t* table, const std::uint8_t* lens, unsigned numSyms) {
    unsigned used = 0, only = 0;
    for (unsigned s = 0; s < numSyms; ++s)
        if (lens[s]) {
            ++used;
            only = s;
        }
    if (used > 1 || (used == 1 && lens[only] != 1))
        return buildTable(table, kDistEnough, lens, numSyms, kSymbols.dist.data(), kDistTableBits);
    std::fill(table, table + (1u << kDistTableBits), kNoDistance);
    if (used == 1) // the code 0: every slot whose low bit is 0
        for (unsigned slot = 0; slot < (1u << kDistTableBits); slot += 2) table[slot] = kSymbols.dist[only] + (1u << 8 | 1);
    return true;
}

// Builds a canonical Huffman decode table from untrusted code lengths (0 to 15 each).
// Refuses over-subscribed and incomplete codes (an empty code and a lone 1-bit code included),
// so every slot of the table is filled when it succeeds.
bool buildTable(std::uint32_t* table, unsigned capacity, const std::uint8_t* lens, unsigned numSyms,
                const std::uint32_t* symEntries, unsigned tableBits) {
    std::array<unsigned, kMaxCodeLen + 1> count{};
    for (unsigned s = 0; s < numSyms; ++s) ++count[lens[s]];
    count[0] = 0;
    int left = 1;
    unsigned maxLen = 0;
    for (unsigned len = 1; len <= kMaxCodeLen; ++len) {
        left = left * 2 - int(count[len]);
        if (left < 0) return false;
        if (count[len]) maxLen = len;
    }
    if (left != 0) return false;

    std::array<unsigned, kMaxCodeLen + 2> offsets{};
    for (unsigned len = 1; len <= kMaxCodeLen; ++len) offsets[len + 1] = offsets[len] + count[len];
    std::array<std::uint16_t, kNumLitlenSyms> sorted{};
    for (unsigned s = 0; s < numSyms; ++s)
        if (lens[s]) sorted[offsets[lens[s]]++] = std::uint16_t(s);
    const unsigned numCodes = offsets[kMaxCodeLen + 1];

    // Codes that fit the main table, shortest first: each goes into the first 2^len slots, which are
    // then doubled, so that a code ends up in every slot whose low bits it is.
    unsigned k = 0, rev = 0;
    for (unsigned len = 1; len <= tableBits; ++len) {
        const std::uint32_t add = len << 8 | len;
        for (unsigned n = count[len]; n > 0; --n, ++k) {
            table[rev] = symEntries[sorted[k]] + add;
            rev = nextReversed(rev, len);
        }
        if (len < tableBits) std::memcpy(table + (1u << len), table, sizeof(std::uint32_t) << len);
    }

    // Longer codes go into subtables behind their main-table prefix.
    const unsigned mainMask = (1u << tableBits) - 1;
    unsigned nextFree = 1u << tableBits;
    unsigned curPrefix = ~0u, subStart = 0, subBits = 0;
    std::array<unsigned, kMaxCodeLen + 1> remaining = count;
    for (; k < numCodes; ++k) {
        const unsigned sym = sorted[k];
        const unsigned len = lens[sym];
        const unsigned prefix = rev & mainMask;
        if (prefix != curPrefix) {
            // A new subtable, as wide as the longest code that shares this prefix (zlib's rule).
            curPrefix = prefix;
            unsigned curr = len - tableBits;
            int room = 1 << curr;
            while (curr + tableBits < maxLen) {
                room -= int(remaining[curr + tableBits]);
                if (room <= 0) break;
                ++curr;
                room <<= 1;
            }
            subBits = curr;
            subStart = nextFree;
            nextFree += 1u << subBits;
            if (nextFree > capacity) return false;
            table[prefix] = subStart << 16 | kSubtable | subBits << 8 | tableBits;
        }
        const unsigned subLen = len - tableBits;
        const std::uint32_t entry = symEntries[sym] + (subLen << 8) + subLen;
        for (unsigned i = rev >> tableBits; i < (1u << subBits); i += 1u << subLen) table[subStart + i] = entry;
        --remaining[len];
        rev = nextReversed(rev, len);
    }
    return true;
}

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

struct FixedTables {
    CodeTables deflate{}, deflate64{};
    FixedTables() {
        // RFC 1951 3.2.6.
        std::array<std::uint8_t, kNumLitlenSyms + kNumDistSyms> lens{};
        std::fill(lens.begin(), lens.begin() + 144, std::uint8_t(8));
        std::fill(lens.begin() + 144, lens.begin() + 256, std::uint8_t(9));
        std::fill(lens.begin() + 256, lens.begin() + 280, std::uint8_t(7));
        std::fill(lens.begin() + 280, lens.begin() + 288, std::uint8_t(8));
        std::fill(lens.begin() + 288, lens.end(), std::uint8_t(5));
        for (CodeTables* t : {&deflate, &deflate64}) {
            buildTable(t->litlen.data(), kLitlenEnough, lens.data(), kNumLitlenSyms,
                       t == &deflate ? kSymbols.litlen.data() : kSymbols.litlen64.data(), kLitlenTableBits);
            buildTable(t->dist.data(), kDistEnough, lens.data() + kNumLitlenSyms, kNumDistSyms,
                       kSymbols.dist.data(), kDistTableBits);
        }
    }
};

const FixedTables& fixedTables() {
    static const FixedTables tables;
    return tables;
}

// An entry's value plus its extra bits, taken from the bit buffer as it was before the entry's
// bits were consumed.
inline unsigned entryValue(std::uint32_t e, std::uint64_t saved) {
    return (e >> 16) + unsigned((saved & ((std::uint64_t(1) << (e & 0xFF)) - 1)) >> ((e >> 8) & 0x1F));
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with BMI2's bzhi, which the compiler does not find for the mask on its own.
inline unsigned entryValueBmi2(std::uint32_t e, std::uint64_t saved) {
    std::uint64_t low;
    asm("bzhi %2, %1, %0" : "=r"(low) : "r"(saved), "r"(std::uint64_t(e)));
    return (e >> 16) + unsigned(low >> ((e >> 8) & 0x1F));
}
#endif

// Fast-loop margins: one iteration refills at most four times (8 bytes read, 7 taken, each) and
// writes at most three literals and a 258-byte copy plus the block-wise copy's overrun (three
// unchecked 16-byte blocks; a longer Deflate64 copy is checked on its own).
constexpr std::size_t kCopyOverrun = 48;
constexpr std::ptrdiff_t kFastInMargin = 48;
constexpr std::ptrdiff_t kFastOutMargin = 3 + 258 + kCopyOverrun;
static_assert(kFastInMargin == kWideInMargin && kFastOutMargin == kWideOutMargin);

// Hides a pointer's value from the optimiser, so that it does not vectorise a copy loop: most
// copies end after a turn or two, and the vector loop's setup would cost every copy.
template <class T>
inline void opaque(T*& p) {
#if defined(__GNUC__)
    asm("" : "+r"(p));
#else
    (void)p;
#endif
}

// Copies a match whose distance is at least `Block`, so that each block comes from bytes already
// written. Most copies are short: the first `Unchecked` blocks go without a test.
template <std::size_t Block, std::size_t Unchecked, class T>
__attribute__((always_inline)) inline void copyBlocks(T* out, const T* src, const T* stop) {
    for (std::size_t i = 0; i < Unchecked; ++i) std::memcpy(out + i * Block, src + i * Block, Block * sizeof(T));
    out += Unchecked * Block;
    src += Unchecked * Block;
    while (out < stop) {
        std::memcpy(out, src, Block * sizeof(T));
        out += Block;
        src += Block;
        opaque(out);
    }
}

// The decoder's registers, handed to the fast loop and back (`T`: bytes, or the parallel
// decoder's 16-bit symbols).
template <class T>
struct FastRegsOf {
    const std::uint8_t* in;
    T* out;
    std::uint64_t bitbuf;
    unsigned bitsleft;
    unsigned len = 0, distance = 0; // the copy a LongCopy end leaves to the caller
};

using FastRegs = FastRegsOf<std::uint8_t>;

// Where the fast loop stops (`inFast`, `outFast`: the margins before the ends) and what copies
// may reach (`win` to `outEnd`).
template <class T>
struct FastBoundsOf {
    const std::uint8_t* inFast;
    const T* outFast;
    const T* outEnd;
    const T* win;
};
using FastBounds = FastBoundsOf<std::uint8_t>;

// Decodes without bounds checks while `in` is before `inFast` and `out` before `outFast`.
// Inside, only the low byte of `bitsleft` counts (entries are subtracted whole). A refill leaves
// 56 to 63 bits counted and all 64 bits of `bitbuf` real (the bits above `bitsleft` are those of
// the next input byte, which the next refill ORs in again unchanged), so a lookup may peek past
// `bitsleft` and is made before the refill that follows it, off the refill's critical path.
// Between refills at most 53 bits are eaten (two literals, a subtable pointer and a Deflate64
// length with 16 extra bits) and at most 61 peeked (the distance lookup after them).
template <bool Deflate64, bool Bmi2, class T = std::uint8_t>
__attribute__((always_inline)) inline FastEnd fastBody(FastRegsOf<T>& r, const CodeTables& codes,
                                                       FastBoundsOf<T> bounds) {
    constexpr unsigned kLitMask = (1u << kLitlenTableBits) - 1;
    constexpr unsigned kDistMask = (1u << kDistTableBits) - 1;
    const std::uint32_t* const litlen = codes.litlen.data();
    const std::uint32_t* const dist = codes.dist.data();
    const auto [inFast, outFast, outEnd, win] = bounds;
    const std::uint8_t* in = r.in;
    T* out = r.out;
    std::uint64_t bitbuf = r.bitbuf;
    std::uint32_t bitsleft = r.bitsleft;
    std::uint64_t saved = 0; // the bits before the last entry was eaten: its extra bits
    FastEnd end = FastEnd::Margin;
    auto refill = [&] {
        bitbuf |= load64(in) << (bitsleft & 63);
        in += 7 - ((bitsleft >> 3) & 7);
        bitsleft |= 56;
    };
    auto eat = [&](std::uint32_t entry) {
        saved = bitbuf;
        bitbuf >>= entry & 63;
        bitsleft -= entry;
    };
    auto value = [&](std::uint32_t entry) {
#if defined(__x86_64__) && defined(__GNUC__)
        if constexpr (Bmi2) return entryValueBmi2(entry, saved);
#endif
        return entryValue(entry, saved);
    };
    refill();
    std::uint32_t e = litlen[bitbuf & kLitMask];
    do {
        // `e` is the main-table entry for the next bits.
        eat(e);
        if (e & kLiteral) {
            std::uint8_t lit = std::uint8_t(e >> 16);
            e = litlen[bitbuf & kLitMask];
            eat(e);
            *out++ = lit;
            if (e & kLiteral) {
                lit = std::uint8_t(e >> 16);
                e = litlen[bitbuf & kLitMask];
                eat(e);
                *out++ = lit;
                if (e & kLiteral) {
                    lit = std::uint8_t(e >> 16);
                    e = litlen[bitbuf & kLitMask];
                    refill();
                    *out++ = lit;
                    continue;
                }
            }
        }
        // `e` is eaten and is no main-table literal.
        if (e & (kSubtable | kEob)) [[unlikely]] {
            if (e & kEob) {
                end = FastEnd::BlockEnd;
                break;
            }
            e = litlen[(e >> 16) + (bitbuf & ((1u << ((e >> 8) & 0x1F)) - 1))];
            eat(e);
            if (e & kLiteral) {
                *out++ = std::uint8_t(e >> 16);
                e = litlen[bitbuf & kLitMask];
                refill();
                continue;
            }
            if (e & kEob) {
                end = FastEnd::BlockEnd;
                break;
            }
        }
        const unsigned len = value(e);
        e = dist[bitbuf & kDistMask];
        refill();
        if (e & kSubtable) [[unlikely]] {
            bitbuf >>= kDistTableBits;
            bitsleft -= kDistTableBits;
            e = dist[(e >> 16) + (bitbuf & ((1u << ((e >> 8) & 0x1F)) - 1))];
        }
        eat(e);
        const unsigned distance = value(e);
        // Distance 0 (`kNoDistance`) wraps round and is refused with the distances beyond the output.
        if (std::size_t(distance) - 1 >= std::size_t(out - win)) [[unlikely]] {
            end = FastEnd::BadDistance;
            break;
        }
        e = litlen[bitbuf & kLitMask];
        refill();
        if constexpr (Deflate64) {
            if (len + kCopyOverrun > std::size_t(outEnd - out)) [[unlikely]] {
                r.len = len;
                r.distance = distance;
                end = FastEnd::LongCopy;
                break;
            }
        }
        const T* src = out - distance;
        T* const stop = out + len;
        if (distance >= 16) {
            copyBlocks<16, 3>(out, src, stop);
        } else if (distance >= 8) {
            copyBlocks<8, 5>(out, src, stop);
        } else if (distance == 1) {
            const std::uint64_t pattern = (sizeof(T) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull) * *src;
            do {
                std::memcpy(out, &pattern, 8);
                out += 8 / sizeof(T);
                opaque(out);
            } while (out < stop);
        } else {
            // Distances 2 to 7: each store of eight values makes `distance` more right.
            do {
                std::array<T, 8> word;
                std::memcpy(word.data(), src, sizeof word);
                std::memcpy(out, word.data(), sizeof word);
                out += distance;
                src += distance;
            } while (out < stop);
        }
        out = stop;
    } while (in < inFast && out < outFast);
    r.in = in;
    r.out = out;
    r.bitsleft = bitsleft & 0xFF;
    r.bitbuf = bitbuf & ((std::uint64_t(1) << r.bitsleft) - 1);
    return end;
}

template <bool Deflate64>
__attribute__((noinline)) FastEnd fastPlain(FastRegs& r, const CodeTables& codes, FastBounds bounds) {
    return fastBody<Deflate64, false>(r, codes, bounds);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop compiled for BMI2, whose shifts and bit extraction take one instruction.
template <bool Deflate64>
__attribute__((noinline, target("bmi2"))) FastEnd fastBmi2(FastRegs& r, const CodeTables& codes, FastBounds bounds) {
    return fastBody<Deflate64, true>(r, codes, bounds);
}
const bool kHaveBmi2 = [] {
    __builtin_cpu_init(); // static initialisers may run before the library's own
    return __builtin_cpu_supports("bmi2") != 0;
}();
#endif

template <bool Deflate64>
FastEnd fastLoop(FastRegs& r, const CodeTables& codes, FastBounds bounds) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHaveBmi2) return fastBmi2<Deflate64>(r, codes, bounds);
#endif
    return fastPlain<Deflate64>(r, codes, bounds);
}

__attribute__((noinline)) FastEnd widePlain(FastRegsOf<std::uint16_t>& r, const CodeTables& codes,
                                            FastBoundsOf<std::uint16_t> bounds) {
    return fastBody<false, false, std::uint16_t>(r, codes, bounds);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((noinline, target("bmi2"))) FastEnd wideBmi2(FastRegsOf<std::uint16_t>& r, const CodeTables& codes,
                                                           FastBoundsOf<std::uint16_t> bounds) {
    return fastBody<false, true, std::uint16_t>(r, codes, bounds);
}
#endif

} // namespace

namespace {

// Streaming window: 64 KiB of history (the longest Deflate64 distance) and 1 MiB for new output.
constexpr std::size_t kHistory = 65536;
constexpr std::size_t kWindowSize = kHistory + (std::size_t(1) << 20);

enum class Phase { Header, Stored, Codes, Done };

} // namespace

struct Inflater::State {
    const std::uint8_t* inBegin = nullptr;
    const std::uint8_t* in = nullptr;
    const std::uint8_t* inEnd = nullptr;
    std::uint64_t bitbuf = 0;
    unsigned bitsleft = 0;   // valid bits in bitbuf
    std::size_t overrun = 0; // zero bytes fed in past the end of the input

    std::uint8_t* win = nullptr; // output window; win[0] is output byte number `base`
    std::uint8_t* out = nullptr;
    std::size_t capacity = 0;
    std::uint64_t base = 0;
    std::uint64_t limit = 0;

    Phase phase = Phase::Header;
    bool final = false;
    bool dynamic = false;
    bool suspended = false;
    unsigned storedLeft = 0;
    unsigned pendingLen = 0, pendingDist = 0; // a copy that did not fit the window yet
    bool deflate64 = false;
    std::uint64_t stopBit = UINT64_MAX; // a block starting here or later is left undecoded
    bool atStopBit = false;
    InflateResult result;

    std::uint8_t* outEnd() const {
        return win + std::size_t(std::min<std::uint64_t>(capacity, limit - base));
    }
    /// The window's end is the output limit: no more room can be made.
    bool atLimit() const { return base + capacity >= limit; }
};

struct Inflater::Tables {
    CodeTables codes;
    std::array<std::uint32_t, kPrecodeEnough> precode;
    std::array<std::uint8_t, kNumLitlenSyms + kNumDistSyms> lens;
    State state;
    std::unique_ptr<std::uint8_t[]> window;
};

Inflater::Inflater() : tables_(new Tables) {}
Inflater::~Inflater() { delete tables_; }

namespace {

enum class Build { Ok, TreeError, EndOfInput };

// Runs the decoder until the stream ends or (streaming only) the window needs sliding.
template <bool Deflate64>
void runBody(Inflater::Tables& t) {
    Inflater::State& s = t.state;
    const std::uint8_t* in = s.in;
    const std::uint8_t* const inEnd = s.inEnd;
    std::uint8_t* const win = s.win;
    std::uint8_t* out = s.out;
    std::uint8_t* const outEnd = s.outEnd();
    std::uint64_t bitbuf = s.bitbuf;
    unsigned bitsleft = s.bitsleft;
    std::size_t overrun = s.overrun;
    const bool atLimit = s.atLimit();

    // Checked reading: past the end the buffer fills with zeros, counted in `overrun`; consuming
    // any of them is the end-of-input failure.
    auto need = [&](unsigned n) {
        while (bitsleft < n) {
            std::uint64_t b = 0;
            if (in != inEnd) b = *in++;
            else ++overrun;
            bitbuf |= b << bitsleft;
            bitsleft += 8;
        }
    };
    auto overread = [&] { return overrun * 8 > bitsleft; };
    auto peek = [&](unsigned n) { return unsigned(bitbuf & ((std::uint64_t(1) << n) - 1)); };
    auto drop = [&](unsigned n) {
        bitbuf >>= n;
        bitsleft -= n;
    };
    auto take = [&](unsigned n) {
        const unsigned v = peek(n);
        drop(n);
        return v;
    };
    auto lookup = [&](const std::uint32_t* table, unsigned tableBits) {
        std::uint32_t e = table[bitbuf & ((1u << tableBits) - 1)];
        if (e & kSubtable) {
            drop(tableBits);
            e = table[(e >> 16) + peek((e >> 8) & 0x1F)];
        }
        return e;
    };
    // Consumes an entry's bits and gives its value with the extra bits added.
    auto consume = [&](std::uint32_t e) {
        const std::uint64_t saved = bitbuf;
        drop(e & 0xFF);
        return entryValue(e, saved);
    };
    auto readDynamic = [&]() -> Build {
        need(14);
        const unsigned numLitlen = take(5) + 257;
        const unsigned numDist = take(5) + 1;
        const unsigned numPrecode = take(4) + 4;
        std::array<std::uint8_t, kNumPrecodeSyms> preLens{};
        for (unsigned i = 0; i < numPrecode; ++i) {
            need(3);
            preLens[kPrecodeOrder[i]] = std::uint8_t(take(3));
        }
        if (overread()) return Build::EndOfInput;
        if (!buildTable(t.precode.data(), kPrecodeEnough, preLens.data(), kNumPrecodeSyms,
                        kSymbols.precode.data(), kPrecodeTableBits))
            return Build::TreeError;
        const unsigned n = numLitlen + numDist;
        for (unsigned i = 0; i < n;) {
            need(kPrecodeTableBits + 7);
            const unsigned sym = consume(t.precode[peek(kPrecodeTableBits)]);
            if (sym < 16) {
                t.lens[i++] = std::uint8_t(sym);
                continue;
            }
            std::uint8_t value = 0;
            unsigned repeat;
            if (sym == 16) {
                if (i == 0) return Build::TreeError;
                value = t.lens[i - 1];
                repeat = 3 + take(2);
            } else if (sym == 17) {
                repeat = 3 + take(3);
            } else {
                repeat = 11 + take(7);
            }
            if (overread()) return Build::EndOfInput;
            if (repeat > n - i) return Build::TreeError;
            std::memset(&t.lens[i], value, repeat);
            i += repeat;
        }
        if (overread()) return Build::EndOfInput;
        if (!buildTable(t.codes.litlen.data(), kLitlenEnough, t.lens.data(), numLitlen,
                        Deflate64 ? kSymbols.litlen64.data() : kSymbols.litlen.data(),
                        kLitlenTableBits) ||
            !buildDistTable(t.codes.dist.data(), t.lens.data() + numLitlen, numDist))
            return Build::TreeError;
        return Build::Ok;
    };
    auto save = [&] {
        s.in = in;
        s.out = out;
        s.bitbuf = bitbuf;
        s.bitsleft = bitsleft;
        s.overrun = overrun;
    };
    auto stop = [&](InflateStop how) {
        s.phase = Phase::Done;
        s.result.stop = how;
        save();
    };
    auto suspend = [&] {
        s.suspended = true;
        save();
    };
    auto copyBytes = [&](unsigned len, unsigned distance) {
        const std::uint8_t* src = out - distance;
        for (unsigned i = 0; i < len; ++i) out[i] = src[i];
        out += len;
    };

    for (;;) {
        switch (s.phase) {
        case Phase::Done: save(); return;

        case Phase::Header: {
            if (s.stopBit != UINT64_MAX &&
                (std::uint64_t(in - s.inBegin) + overrun) * 8 - bitsleft >= s.stopBit) {
                s.atStopBit = true;
                return stop(InflateStop::Finished);
            }
            need(3);
            s.final = take(1) != 0;
            const unsigned type = take(2);
            if (overread()) return stop(InflateStop::EndOfInput);
            if (type == 0) {
                // Back to a byte boundary; whole bytes still buffered go back to the input.
                drop(bitsleft & 7);
                for (; bitsleft >= 8; bitsleft -= 8) {
                    if (overrun) --overrun;
                    else --in;
                }
                bitbuf = 0;
                if (inEnd - in < 4) {
                    s.result.code = -1;
                    return stop(InflateStop::StoredOverrun);
                }
                const unsigned len = unsigned(in[0]) | unsigned(in[1]) << 8;
                const unsigned nlen = unsigned(in[2]) | unsigned(in[3]) << 8;
                in += 4;
                if (len != (~nlen & 0xFFFF)) s.result.code = -2;
                const std::uint64_t room = s.limit - s.base - std::uint64_t(out - win);
                if (std::size_t(inEnd - in) < len || room < len) {
                    s.result.code = -1;
                    return stop(InflateStop::StoredOverrun);
                }
                s.storedLeft = len;
                s.phase = Phase::Stored;
            } else if (type == 3) {
                s.result.code = -1;
                return stop(InflateStop::BadBlockType);
            } else {
                s.dynamic = type == 2;
                if (s.dynamic) {
                    const Build b = readDynamic();
                    if (b == Build::EndOfInput) return stop(InflateStop::EndOfInput);
                    if (b == Build::TreeError) return stop(InflateStop::TreeError);
                }
                s.phase = Phase::Codes;
            }
            break;
        }

        case Phase::Stored: {
            const unsigned n = unsigned(std::min<std::size_t>(s.storedLeft, std::size_t(outEnd - out)));
            if (n) {
                std::memcpy(out, in, n);
                out += n;
                in += n;
                s.storedLeft -= n;
            }
            if (s.storedLeft > 0) return suspend();
            s.phase = s.final ? Phase::Done : Phase::Header;
            if (s.final) return stop(InflateStop::Finished);
            break;
        }

        case Phase::Codes: {
            const CodeTables& codes =
                s.dynamic ? t.codes : Deflate64 ? fixedTables().deflate64 : fixedTables().deflate;
            const std::uint32_t* const litlen = codes.litlen.data();
            const std::uint32_t* const dist = codes.dist.data();
            if (s.pendingLen) {
                if (s.pendingLen > std::size_t(outEnd - out)) return suspend();
                copyBytes(s.pendingLen, s.pendingDist);
                s.pendingLen = 0;
            }
            for (;;) {
                if (inEnd - in >= kFastInMargin && outEnd - out >= kFastOutMargin) {
                    FastRegs r{in, out, bitbuf, bitsleft};
                    const FastEnd end =
                        fastLoop<Deflate64>(r, codes, {inEnd - kFastInMargin, outEnd - kFastOutMargin, outEnd, win});
                    in = r.in;
                    out = r.out;
                    bitbuf = r.bitbuf;
                    bitsleft = r.bitsleft;
                    if (end == FastEnd::BlockEnd) break;
                    if (end == FastEnd::BadDistance) return stop(InflateStop::BadDistance);
                    if (end == FastEnd::LongCopy) {
                        // Only a Deflate64 length comes this close to the end of the window.
                        if (r.len <= std::size_t(outEnd - out)) {
                            copyBytes(r.len, r.distance);
                            continue;
                        }
                        if (atLimit) return stop(InflateStop::OutputFull);
                        s.pendingLen = r.len;
                        s.pendingDist = r.distance;
                        return suspend();
                    }
                }
                // Near the window's end: let the caller slide it rather than creep on byte by byte.
                if (!atLimit && outEnd - out < kFastOutMargin) return suspend();

                // Checked step: one symbol.
                need(32);
                const std::uint32_t e = lookup(litlen, kLitlenTableBits);
                if (e & kLiteral) {
                    drop(e & 0xFF);
                    if (overread()) return stop(InflateStop::EndOfInput);
                    if (out == outEnd) return stop(InflateStop::OutputFull);
                    *out++ = std::uint8_t(e >> 16);
                    continue;
                }
                if (e & kEob) {
                    drop(e & 0xFF);
                    if (overread()) return stop(InflateStop::EndOfInput);
                    break;
                }
                const unsigned len = consume(e);
                need(32);
                const unsigned distance = consume(lookup(dist, kDistTableBits));
                if (overread()) return stop(InflateStop::EndOfInput);
                if (std::size_t(distance) - 1 >= std::size_t(out - win)) return stop(InflateStop::BadDistance);
                if (len > std::size_t(outEnd - out)) return stop(InflateStop::OutputFull);
                copyBytes(len, distance);
            }
            if (s.final) return stop(InflateStop::Finished);
            s.phase = Phase::Header;
            break;
        }
        }
    }
}

void runState(Inflater::Tables& t) {
    t.state.suspended = false;
    if (t.state.deflate64) runBody<true>(t);
    else runBody<false>(t);
    Inflater::State& s = t.state;
    s.result.bytesWritten = std::size_t(s.base + std::uint64_t(s.out - s.win));
    const std::size_t bitsFed = (std::size_t(s.in - s.inBegin) + s.overrun) * 8;
    const std::size_t consumedBits = bitsFed - std::min<std::size_t>(s.bitsleft, bitsFed);
    s.result.bytesRead = std::min(std::size_t(s.inEnd - s.inBegin), (consumedBits + 7) / 8);
}

void resetState(Inflater::State& s, std::span<const std::uint8_t> in, bool deflate64) {
    s = Inflater::State{};
    s.inBegin = s.in = in.data();
    s.inEnd = in.data() + in.size();
    s.deflate64 = deflate64;
}

} // namespace

InflateResult Inflater::decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool deflate64) {
    State& s = tables_->state;
    resetState(s, in, deflate64);
    s.win = s.out = out.data();
    s.capacity = out.size();
    s.limit = out.size();
    runState(*tables_);
    return s.result;
}

InflateResult Inflater::decodeAfter(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                   std::size_t history) {
    State& s = tables_->state;
    resetState(s, in, false);
    history = std::min(history, out.size());
    s.win = out.data();
    s.out = s.win + history;
    s.capacity = out.size();
    s.limit = out.size();
    runState(*tables_);
    s.result.bytesWritten -= history;
    return s.result;
}

InflateResult Inflater::decodeBits(std::span<const std::uint8_t> in, std::uint64_t startBit, std::uint64_t stopBit,
                                  std::span<std::uint8_t> out, std::size_t history, std::uint64_t& endBit,
                                  bool& final) {
    State& s = tables_->state;
    resetState(s, in, false);
    const std::size_t first = std::size_t(std::min<std::uint64_t>(startBit / 8, in.size()));
    s.in = in.data() + first;
    if (const unsigned skip = unsigned(startBit % 8); skip && first < in.size()) {
        s.bitbuf = std::uint64_t(*s.in++) >> skip;
        s.bitsleft = 8 - skip;
    }
    s.stopBit = stopBit;
    history = std::min(history, out.size());
    s.win = out.data();
    s.out = s.win + history;
    s.capacity = out.size();
    s.limit = out.size();
    runState(*tables_);
    s.result.bytesWritten -= history;
    endBit = (std::uint64_t(s.in - s.inBegin) + s.overrun) * 8 - s.bitsleft;
    final = !s.atStopBit && s.result.stop == InflateStop::Finished;
    return s.result;
}

void Inflater::start(std::span<const std::uint8_t> in, bool deflate64, std::uint64_t outputLimit) {
    if (!tables_->window) tables_->window.reset(new std::uint8_t[kWindowSize]);
    State& s = tables_->state;
    resetState(s, in, deflate64);
    s.win = s.out = tables_->window.get();
    s.capacity = kWindowSize;
    s.limit = outputLimit;
    s.suspended = true; // nothing to slide yet; the first `next` runs the decoder
}

std::span<const std::uint8_t> Inflater::next() {
    State& s = tables_->state;
    if (!s.suspended) return {};
    const std::size_t used = std::size_t(s.out - s.win);
    if (used > kHistory) {
        std::memmove(s.win, s.out - kHistory, kHistory);
        s.base += used - kHistory;
        s.out = s.win + kHistory;
    }
    std::uint8_t* const from = s.out;
    runState(*tables_);
    return {from, std::size_t(s.out - from)};
}

const InflateResult& Inflater::result() const { return tables_->state.result; }

std::size_t Inflater::inputTaken() const { return std::size_t(tables_->state.in - tables_->state.inBegin); }

std::string_view inflateMessage(const InflateResult& result) {
    switch (result.stop) {
    case InflateStop::TreeError: return "Error in tree creation (Static)";
    case InflateStop::OutputFull: return "Incorrect Uncompressed Size";
    case InflateStop::EndOfInput: return "Unexpected End of File";
    default: return {};
    }
}

std::uint64_t inflateBound(std::uint64_t compressedBytes, bool deflate64) {
    // Densest codes: a 1-bit length code and a 1-bit distance code copy 258 bytes (2 bits);
    // Deflate64's 16-bit length field copies 65538 bytes in 18 bits.
    const std::uint64_t perByte = deflate64 ? 29128 : 1032;
    return (compressedBytes + 1) * perByte;
}

InflateResult Inflate(std::vector<std::uint8_t>& data, std::int64_t lastOutputIndex, bool deflate64,
                      common::Interaction& ui) {
    const std::uint64_t expected = lastOutputIndex < 0 ? 0 : std::uint64_t(lastOutputIndex) + 1;
    std::vector<std::uint8_t> output(std::min(expected, inflateBound(data.size(), deflate64)));
    Inflater inflater;
    const InflateResult result = inflater.decode(data, output, deflate64);
    output.resize(result.bytesWritten);
    data.swap(output);
    const std::string_view message = inflateMessage(result);
    if (!message.empty()) ui.showMessage(common::MessageKind::Plain, "Bramble", message);
    return result;
}

namespace inflate_fast {

bool buildBlockTables(CodeTables& codes, const std::uint8_t* litlenLens, unsigned numLitlen,
                      const std::uint8_t* distLens, unsigned numDist) {
    return buildTable(codes.litlen.data(), kLitlenEnough, litlenLens, numLitlen, kSymbols.litlen.data(),
                      kLitlenTableBits) &&
           buildDistTable(codes.dist.data(), distLens, numDist);
}

const CodeTables& fixedBlockTables() { return fixedTables().deflate; }

FastEnd decodeWide(WideRegs& r, const CodeTables& codes, const std::uint8_t* inFast, std::uint16_t* outFast,
                   const std::uint16_t* win) {
    FastRegsOf<std::uint16_t> regs{r.in, r.out, r.bitbuf, r.bitsleft};
    const FastBoundsOf<std::uint16_t> bounds{inFast, outFast, outFast + kWideOutMargin, win};
#if defined(__x86_64__) && defined(__GNUC__)
    const FastEnd end = kHaveBmi2 ? wideBmi2(regs, codes, bounds) : widePlain(regs, codes, bounds);
#else
    const FastEnd end = widePlain(regs, codes, bounds);
#endif
    r = {regs.in, regs.out, regs.bitbuf, regs.bitsleft};
    return end;
}

} // namespace inflate_fast

} // namespace readers
