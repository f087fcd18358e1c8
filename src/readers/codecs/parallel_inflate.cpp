#include "readers/codecs/parallel_inflate.h"

#include "common/pipeline.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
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
// Chunks decoded or being decoded ahead of the caller.
constexpr std::size_t kMaxInFlight = 8;
// Full trial decodes a chunk's search may make before it leaves the chunk to the in-order redo.
constexpr int kMaxTrials = 16;

constexpr std::array<std::uint8_t, 19> kPrecodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                     33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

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

constexpr unsigned kFastBits = 10;

/// Canonical Huffman code: a 10-bit table for short codes and counts for the long ones.
struct Huffman {
    std::array<std::uint16_t, 16> count{};
    std::array<std::uint16_t, 288> symbol{};
    std::array<std::uint32_t, 1u << kFastBits> fast{}; // symbol | length << 16; 0: a longer code

    /// False for over-subscribed and incomplete codes (as the sequential decoder refuses them).
    bool build(const std::uint8_t* lens, unsigned numSyms) {
        count.fill(0);
        for (unsigned s = 0; s < numSyms; ++s) ++count[lens[s]];
        count[0] = 0;
        int left = 1;
        for (unsigned len = 1; len < 16; ++len) {
            left = left * 2 - count[len];
            if (left < 0) return false;
        }
        if (left != 0) return false;
        std::array<std::uint16_t, 16> offs{};
        for (unsigned len = 1; len < 15; ++len) offs[len + 1] = std::uint16_t(offs[len] + count[len]);
        for (unsigned s = 0; s < numSyms; ++s)
            if (lens[s]) symbol[offs[lens[s]]++] = std::uint16_t(s);
        fast.fill(0);
        unsigned code = 0, k = 0;
        for (unsigned len = 1; len <= kFastBits; ++len) {
            for (unsigned i = 0; i < count[len]; ++i, ++k, ++code) {
                unsigned rev = 0;
                for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
                const std::uint32_t entry = symbol[k] | len << 16;
                for (unsigned j = rev; j < (1u << kFastBits); j += 1u << len) fast[j] = entry;
            }
            code <<= 1;
        }
        return true;
    }

    /// The next symbol; at least 15 bits must be buffered.
    unsigned decode(Bits& bits) const {
        const std::uint32_t e = fast[bits.buf & ((1u << kFastBits) - 1)];
        if (e) {
            bits.drop(e >> 16);
            return e & 0xFFFF;
        }
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len < 16; ++len) {
            code |= int(bits.take(1));
            const int c = count[len];
            if (code - c < first) return symbol[std::size_t(index + (code - first))];
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return 0xFFFF; // not reached for a complete code
    }
};

struct BlockCodes {
    Huffman litlen, dist;
};

const BlockCodes& fixedCodes() {
    static const BlockCodes codes = [] {
        BlockCodes c;
        std::array<std::uint8_t, 288> lens{};
        std::fill(lens.begin(), lens.begin() + 144, std::uint8_t(8));
        std::fill(lens.begin() + 144, lens.begin() + 256, std::uint8_t(9));
        std::fill(lens.begin() + 256, lens.begin() + 280, std::uint8_t(7));
        std::fill(lens.begin() + 280, lens.end(), std::uint8_t(8));
        c.litlen.build(lens.data(), 288);
        // The fixed distance code has 32 five-bit codes; 30 and 31 never occur in sound data.
        std::array<std::uint8_t, 32> d32{};
        d32.fill(5);
        c.dist.build(d32.data(), 32);
        return c;
    }();
    return codes;
}

/// Reads a dynamic block's code lengths (after the 3 header bits) and builds both codes.
bool readDynamic(Bits& bits, BlockCodes& codes) {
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
    Huffman precode;
    if (!precode.build(pre.data(), 19)) return false;
    std::array<std::uint8_t, 320> lens{};
    const unsigned total = numLitlen + numDist;
    for (unsigned i = 0; i < total;) {
        bits.fill();
        const unsigned sym = precode.decode(bits);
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
    return codes.litlen.build(lens.data(), numLitlen) && codes.dist.build(lens.data() + numLitlen, numDist);
}

/// One chunk decoded: symbols while copies may still reach before the chunk, then plain bytes.
struct Decoded {
    bool ok = false;
    bool final = false;
    bool storedStart = false; // the first block is stored (its start bit may differ in padding)
    std::uint64_t startBit = 0, endBit = 0;
    std::vector<std::uint16_t> syms; // kWindow markers, then the chunk's first symbols
    std::size_t count = 0;           // symbols in use, markers included
    std::unique_ptr<std::uint8_t[]> tail; // kWindow bytes of history, then the rest of the chunk
    std::size_t tailBytes = 0;            // bytes after the history
    std::vector<std::uint8_t> head;       // the symbols with their markers filled in (reused)

    std::size_t bytes() const { return count - kWindow + tailBytes; }
};

/// The last 32 KiB of symbols (or all there are, back to `floor`) hold no marker.
bool cleanWindow(const std::uint16_t* syms, std::size_t out, std::size_t floor) {
    if (floor == kWindow) return true; // nothing before the chunk exists
    if (out - kWindow < kWindow) return false;
    std::uint16_t any = 0;
    for (std::size_t i = out - kWindow; i < out; ++i) any |= syms[i];
    return any < kMarkerBase;
}

/// Decodes the rest of a chunk with the plain decoder, from `d.endBit`, after its symbols.
void plainRest(std::span<const std::uint8_t> in, std::uint64_t stopBit, Decoded& d) {
    const std::size_t have = d.count - kWindow;
    const std::size_t history = std::min(have, kWindow);
    const std::size_t room = kMaxChunkSymbols > have ? kMaxChunkSymbols - have : 0;
    // Pages past what is written are never touched.
    if (!d.tail) d.tail.reset(new std::uint8_t[kWindow + kMaxChunkSymbols]);
    for (std::size_t i = 0; i < history; ++i)
        d.tail[kWindow - history + i] = std::uint8_t(d.syms[d.count - history + i]);
    Inflater inflater;
    std::uint64_t endBit = 0;
    bool final = false;
    const InflateResult r = inflater.decodeBits(in, d.endBit, stopBit,
                                                {d.tail.get() + kWindow - history, history + room}, history, endBit, final);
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
    if (d.syms.size() < kWindow + (std::size_t(1) << 18)) d.syms.resize(kWindow + (std::size_t(1) << 18));
    for (std::size_t i = 0; i < kWindow; ++i) d.syms[i] = std::uint16_t(kMarkerBase + i);
    std::size_t out = kWindow;
    const std::size_t floor = kWindow - history;
    Bits bits{in.data(), in.size()};
    bits.seek(startBit);
    BlockCodes dynamic;
    bool firstBlock = true;
    for (;;) {
        const std::uint64_t at = bits.tell();
        if (!firstBlock && at >= stopBit) {
            d.endBit = at;
            break;
        }
        // Once no copy can reach a marker any more, the plain decoder takes over.
        if ((!firstBlock || history == 0) && toBytes && cleanWindow(d.syms.data(), out, floor)) {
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
            if (out + len - kWindow > kMaxChunkSymbols) return;
            if (d.syms.size() < out + len) d.syms.resize(std::max(d.syms.size() * 2, out + len));
            std::uint16_t* o = d.syms.data() + out;
            for (unsigned i = 0; i < len; ++i) o[i] = in[p + 4 + i];
            out += len;
            bits.seek(std::uint64_t(p + 4 + len) * 8);
        } else {
            const BlockCodes* codes = &fixedCodes();
            if (type == 2) {
                if (!readDynamic(bits, dynamic)) return;
                codes = &dynamic;
            }
            for (;;) {
                // Room for two literals or a copy, and the block-wise copy's overrun.
                if (d.syms.size() < out + 258 + 16) {
                    if (out - kWindow > kMaxChunkSymbols) return;
                    d.syms.resize(d.syms.size() * 2);
                }
                std::uint16_t* const o = d.syms.data() + out;
                bits.fill();
                unsigned sym = codes->litlen.decode(bits);
                if (sym < 256) {
                    o[0] = std::uint16_t(sym);
                    ++out;
                    // 56 bits buffered: a second symbol needs no refill.
                    sym = codes->litlen.decode(bits);
                    if (sym < 256) {
                        o[1] = std::uint16_t(sym);
                        ++out;
                        continue;
                    }
                }
                if (sym == 256) break;
                if (sym > 285) return;
                const unsigned li = sym - 257;
                const unsigned len = kLengthBase[li] + bits.take(kLengthExtra[li]);
                bits.fill();
                const unsigned ds = codes->dist.decode(bits);
                if (ds >= 30) return;
                const unsigned dist = kDistBase[ds] + bits.take(kDistExtra[ds]);
                if (dist > out - floor) return;
                std::uint16_t* dst = d.syms.data() + out;
                const std::uint16_t* src = dst - dist;
                if (dist >= 8) {
                    // Eight symbols a step, each from symbols already written.
                    for (unsigned i = 0; i < len; i += 8) std::memcpy(dst + i, src + i, 16);
                } else {
                    for (unsigned i = 0; i < len; ++i) dst[i] = src[i];
                }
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
    BlockCodes codes;
    return readDynamic(bits, codes) ? 1 : 0;
}

/// A worker's chunk: finds the first block start at or after `from` and decodes to `to`.
void decodeChunk(std::span<const std::uint8_t> in, std::uint64_t from, std::uint64_t to, Decoded& d) {
    int trials = 0;
    const std::uint64_t lastBit = std::min<std::uint64_t>(to, std::uint64_t(in.size()) * 8);
    for (std::uint64_t at = from; at < lastBit; ++at) {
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
    // The cores this process may run on: under `taskset` or a container's limit, not the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool useParallelInflate(std::size_t compressedBytes) {
    // Measured: with two workers the markers' extra work eats the gain (0.85 x one worker).
    return compressedBytes > kParallelInflateMinBytes && parallelInflateWorkers() >= kParallelInflateMinWorkers;
}

namespace {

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

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    /// Nothing may still run on the input once it is gone.
    ~Impl() { waitAll(); }
    void waitAll() {
        for (auto& f : decoding) f.wait();
        for (auto& f : resolving) f.wait();
    }
    unsigned workers;
    std::uint64_t chunkBits;
    std::span<const std::uint8_t> in;
    std::uint64_t limit = 0;

    // Parallel state.
    std::deque<std::future<std::unique_ptr<Decoded>>> decoding; // chunk `nextChunk` on
    std::size_t nextChunk = 0;   // the chunk whose decode is at the front of `decoding`
    std::size_t launched = 0;    // chunks handed to workers
    std::uint64_t confirmed = 0; // where the next chunk must start
    bool sawFinal = false;
    std::array<std::uint8_t, kWindow> window{}; // the last 32 KiB produced (ends at kWindow)
    std::uint64_t produced = 0;
    struct Resolved {
        bool ok = false;
        std::unique_ptr<Decoded> chunk; // the symbols filled in (`head`), then its plain bytes
    };
    std::deque<std::future<Resolved>> resolving;
    Resolved current;
    bool headGiven = false;

    // Fallback: the sequential decoder from the start, skipping what was already handed out.
    bool fallback = false;
    std::unique_ptr<Inflater> sequential;
    std::uint64_t skip = 0;

    InflateResult result;
    bool done = false;

    std::uint64_t chunkEnd(std::size_t k) const { return (k + 1) * chunkBits; }
    std::size_t chunkCount() const { return std::size_t((std::uint64_t(in.size()) * 8 + chunkBits - 1) / chunkBits); }

    void launch() {
        // A chunk in flight holds tens of MB (its symbols, bytes and plain tail): at most eight.
        const std::size_t inFlight = std::min<std::size_t>(workers + 1, kMaxInFlight);
        // The first chunk goes alone: a stream that ends in it (one of many small gzip members)
        // costs no work on chunks past its end.
        const std::size_t allowed = confirmed > 0 || produced > 0 ? chunkCount() : 1;
        // Chunks decoded but not yet handed out count too: memory stays bounded when the caller
        // writes more slowly than the workers decode.
        while (!sawFinal && launched < std::min(allowed, chunkCount()) && decoding.size() + resolving.size() < inFlight) {
            const std::size_t k = launched++;
            const auto data = in;
            const std::uint64_t from = k * chunkBits, to = chunkEnd(k);
            decoding.push_back(threads->run([data, from, to, k, pool = pool] {
                auto d = pool->take();
                if (k == 0) decodeRange(data, 0, to, 0, *d);
                else decodeChunk(data, from, to, *d);
                return d;
            }));
        }
    }

    void toFallback() {
        fallback = true;
        waitAll();
        decoding.clear();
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
        if (fromTail) std::memcpy(next.data() + kWindow - fromTail, d->tail.get() + kWindow + d->tailBytes - fromTail, fromTail);
        const std::uint16_t* syms = d->syms.data();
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
        produced += n;
        confirmed = d->endBit;
        sawFinal = d->final;
        resolving.push_back(threads->run([chunk = std::move(d), old, lowest]() mutable {
            Resolved r;
            Decoded* shared = chunk.get();
            r.chunk = std::move(chunk);
            std::vector<std::uint8_t>& head = shared->head;
            head.resize(shared->count - kWindow);
            const std::uint16_t* s = shared->syms.data() + kWindow;
            bool bad = false;
            for (std::size_t i = 0; i < head.size(); ++i) {
                const std::uint16_t v = s[i];
                if (v < kMarkerBase) head[i] = std::uint8_t(v);
                else {
                    bad |= std::size_t(v - kMarkerBase) < lowest;
                    head[i] = (*old)[v - kMarkerBase];
                }
            }
            r.ok = !bad;
            return r;
        }, true));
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
            const std::size_t k = nextChunk++;
            if (k > 0 && confirmed >= chunkEnd(k)) {
                // An earlier block reached over this whole chunk.
                pool->give(std::move(d));
                launch();
                continue;
            }
            const bool fits = d->ok && (d->startBit == confirmed || (d->storedStart && storedSame(d->startBit)));
            if (!fits) {
                decodeRange(in, confirmed, chunkEnd(k), produced ? kWindow : 0, *d);
                if (!d->ok) return false;
            }
            if (!accept(std::move(d))) return false;
            launch();
            wait = false;
        }
        if (!sawFinal && decoding.empty() && launched >= chunkCount()) return false; // input ended early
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
                    if (!kept->head.empty()) {
                        handedOut += kept->head.size();
                        return kept->head;
                    }
                }
                const Decoded& d = *kept;
                const std::span<const std::uint8_t> tail(d.tail.get() + kWindow, d.tailBytes);
                handedTail = true;
                // The bytes stay alive in `kept` until the next call.
                if (!tail.empty()) {
                    handedOut += tail.size();
                    return tail;
                }
                continue;
            }
            if (!resolving.empty()) {
                if (!advance(false)) return toFallback(), std::span<const std::uint8_t>{};
                pool->give(std::move(kept));
                current = resolving.front().get();
                resolving.pop_front();
                launch();
                if (!current.ok) return toFallback(), std::span<const std::uint8_t>{};
                kept = std::move(current.chunk);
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

const InflateResult& ParallelInflater::result() const { return impl_->result; }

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
