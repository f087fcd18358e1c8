/*
 * Compresses plain bytes into LZX, Quantum or stored frames, one per 32 KB of input, and packs
 * such frames into a cabinet image, so that the decoders have known input. For LZX, matches become
 * tokens, the token counts give code lengths, and the codes are written as bits. Quantum codes
 * each symbol at once with adaptive models. Match history, repeated offsets, previous code lengths
 * and models last for the whole stream, so frames have to be decoded in order. Options are not
 * checked; window bits must fit the tables.
 */
#include "cab_encoders.h"

#include "common/bytes.h"
#include "readers/cab_decoders.h"
#include "readers/quantum_model.h"

#include <algorithm>
#include <array>
#include <map>
#include <queue>

namespace cab_encoders {

namespace {

constexpr std::size_t kFrame = 32768;

/// Greedy matches: the longest of a few candidates at the same 3-byte hash, not crossing `end`.
struct Matcher {
    // Held by reference, so the string must outlive the matcher and stay unchanged.
    const std::string& data;
    std::size_t window;
    // Positions for each 3-byte key, in rising order because the encoders add them as they
    // advance. The search relies on that order.
    std::map<std::uint32_t, std::vector<std::size_t>> seen;

    std::uint32_t key(std::size_t i) const {
        return std::uint32_t(std::uint8_t(data[i])) | std::uint32_t(std::uint8_t(data[i + 1])) << 8 |
               std::uint32_t(std::uint8_t(data[i + 2])) << 16;
    }
    // The last two positions have no full key and are left out. A position has to be added after
    // the search at that position, or it would match itself at distance 0.
    void add(std::size_t i) {
        if (i + 3 <= data.size()) seen[key(i)].push_back(i);
    }
    /// Length and distance of the best match at `i` no longer than `most`, or length 0.
    std::pair<std::size_t, std::size_t> find(std::size_t i, std::size_t most, std::size_t least) {
        std::pair<std::size_t, std::size_t> best{0, 0};
        if (i + 3 > data.size() || most < least) return best;
        auto it = seen.find(key(i));
        if (it == seen.end()) return best;
        int tries = 0;
        // Walks from the nearest candidate back, so the first distance beyond the window ends the
        // search. Eight tries bound the time on repetitive data.
        for (auto p = it->second.rbegin(); p != it->second.rend() && tries < 8; ++p, ++tries) {
            const std::size_t distance = i - *p;
            if (distance > window) break;
            // A match may run into its own output: in a row of equal bytes, distance 1 gives a
            // match as long as the limit allows. The limit also keeps i + n inside the data.
            std::size_t n = 0;
            while (n < most && data[*p + n] == data[i + n]) ++n;
            // Only a strictly longer match replaces the best, so among equal lengths the nearest
            // is kept.
            if (n >= least && n > best.first) best = {n, distance};
        }
        return best;
    }
};

/// Huffman code lengths for `freq`, at most 16 bits and complete; `flat` (or a code too deep)
/// gives every symbol a code of k or k+1 bits.
std::vector<std::uint8_t> codeLengths(std::vector<std::size_t> freq, bool flat) {
    const std::size_t n = freq.size();
    // Here k is the base-2 logarithm of n, rounded down, and the last 2 * (n - 2^k) symbols get
    // one bit more, which fills the code exactly. For n = 20, k is 4: twelve codes of 4 bits and
    // eight of 5 give 12/16 + 8/32 = 1.
    auto flatCode = [n] {
        std::size_t k = 0;
        while ((std::size_t(2) << k) <= n) ++k;
        std::vector<std::uint8_t> lens(n, std::uint8_t(k));
        const std::size_t longer = 2 * (n - (std::size_t(1) << k));
        for (std::size_t i = 0; i < longer; ++i) lens[n - 1 - i] = std::uint8_t(k + 1);
        return lens;
    };
    if (flat) return flatCode();
    std::size_t used = 0;
    for (auto f : freq) used += f != 0;
    // With fewer than two symbols in use, the lowest unused ones are counted once. A tree of a
    // single leaf would give that symbol depth 0, which means no code.
    for (std::size_t i = 0; used < 2 && i < n; ++i)
        if (freq[i] == 0) {
            freq[i] = 1;
            ++used;
        }
    // A leaf has left = -1 and keeps its symbol in right; in an inner node both are indices into
    // nodes.
    struct Node {
        std::size_t weight;
        int left, right;
    };
    std::vector<Node> nodes;
    using Item = std::pair<std::size_t, int>;
    // Smallest weight first, ties by node index, so the same counts give the same tree on every
    // run.
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    for (std::size_t i = 0; i < n; ++i)
        if (freq[i] != 0) {
            nodes.push_back({freq[i], -1, int(i)});
            queue.push({freq[i], int(nodes.size() - 1)});
        }
    while (queue.size() > 1) {
        auto [wa, a] = queue.top();
        queue.pop();
        auto [wb, b] = queue.top();
        queue.pop();
        nodes.push_back({wa + wb, a, b});
        queue.push({wa + wb, int(nodes.size() - 1)});
    }
    std::vector<std::uint8_t> lens(n, 0);
    std::vector<std::pair<int, int>> stack{{queue.top().second, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (nodes[std::size_t(node)].left < 0) {
            // One code deeper than 16 bits drops the whole tree for the flat code, as cutting a
            // single length would break completeness.
            if (depth > 16) return flatCode();
            lens[std::size_t(nodes[std::size_t(node)].right)] = std::uint8_t(depth);
        } else {
            stack.push_back({nodes[std::size_t(node)].left, depth + 1});
            stack.push_back({nodes[std::size_t(node)].right, depth + 1});
        }
    }
    return lens;
}

/// Canonical codes for lengths.
std::vector<std::uint32_t> codesOf(const std::vector<std::uint8_t>& lens) {
    // Shorter codes come first and equal lengths go by symbol. Lengths {2, 1, 2} give symbol 1 the
    // code 0, symbol 0 the code 10 and symbol 2 the code 11. Length 0 keeps code 0 and must not be
    // written.
    std::vector<std::uint32_t> codes(lens.size(), 0);
    std::uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (std::size_t i = 0; i < lens.size(); ++i)
            if (lens[i] == len) codes[i] = code++;
        code <<= 1;
    }
    return codes;
}

/// LZX bits: 16-bit little-endian words filled from the top; frames cut where the caller says.
class WordWriter {
public:
    // Writes the low n bits of value, highest first; n = 0 writes nothing, which slots without
    // footer bits rely on.
    void bits(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            word_ = std::uint16_t(std::uint32_t(word_) << 1 | ((value >> i) & 1));
            if (++count_ == 16) flushWord();
        }
    }
    bool aligned() const { return count_ == 0; }
    void padWord() {
        if (count_ != 0) bits(0, 16 - count_);
    }
    // Bypasses the bit word, so it may be called only when the writer is aligned; otherwise the
    // byte would land before bits already given.
    void byte(std::uint8_t b) { frame_.push_back(char(b)); }
    // Pads first, so each frame starts on a fresh word.
    void cut() {
        padWord();
        frames.push_back(std::move(frame_));
        frame_.clear();
    }
    std::vector<std::string> frames;

private:
    void flushWord() {
        frame_.push_back(char(word_ & 0xFF));
        frame_.push_back(char(word_ >> 8));
        word_ = 0;
        count_ = 0;
    }
    std::string frame_;
    std::uint16_t word_ = 0;
    int count_ = 0;
};

struct SlotTable {
    std::array<int, 50> extra{};
    // One entry more than there are slots: base[50] is 2^21 and ends the search in slotOf.
    std::array<std::uint32_t, 51> base{};
    SlotTable() {
        for (int i = 0; i < 50; ++i) {
            // Slots 0 to 3 cover one value each, then the footer grows by one bit every second
            // slot up to 17. Slot 6 has two bits and covers 8 to 11.
            extra[std::size_t(i)] = i < 4 ? 0 : std::min(17, i / 2 - 1);
            base[std::size_t(i) + 1] = base[std::size_t(i)] + (std::uint32_t(1) << extra[std::size_t(i)]);
        }
    }
    int slotOf(std::uint32_t formatted) const {
        int s = 0;
        while (base[std::size_t(s) + 1] <= formatted) ++s;
        return s;
    }
};

// A literal has length 1, so both kinds advance the position alike. The footer is the offset
// within the slot, and slots 0 to 2 stand for the three recent distances.
struct LzxToken {
    bool literal;
    std::uint8_t byte;
    std::uint32_t length, footer;
    int slot;
};

/// Code lengths sent as deltas against `previous`, with a flat pretree.
void writeLengths(WordWriter& w, std::vector<std::uint8_t>& previous, const std::vector<std::uint8_t>& lens,
                  std::size_t first, std::size_t last) {
    std::vector<std::uint8_t> preLens = codeLengths(std::vector<std::size_t>(20, 1), true);
    const auto preCodes = codesOf(preLens);
    for (auto l : preLens) w.bits(l, 4);
    auto put = [&](int z) { w.bits(preCodes[std::size_t(z)], preLens[std::size_t(z)]); };
    for (std::size_t x = first; x < last;) {
        std::size_t run = 1;
        while (x + run < last && lens[x + run] == lens[x]) ++run;
        // Symbol 18 covers 20 to 51 zeros with five bits and symbol 17 covers 4 to 19 with four.
        // The longer form is tried first; a run over 51 is split and the rest goes through the
        // loop again.
        if (lens[x] == 0 && run >= 20) {
            run = std::min<std::size_t>(run, 51);
            put(18);
            w.bits(std::uint32_t(run - 20), 5);
        } else if (lens[x] == 0 && run >= 4) {
            run = std::min<std::size_t>(run, 19);
            put(17);
            w.bits(std::uint32_t(run - 4), 4);
        } else if (run >= 4) {
            run = std::min<std::size_t>(run, 5);
            put(19);
            w.bits(std::uint32_t(run - 4), 1);
            put((previous[x] + 17 - lens[x]) % 17);
        } else {
            run = 1;
            // Lengths are 0 to 16, so deltas are taken modulo 17. A previous 0 and a new 8 send 9,
            // and the reader gets back (0 + 17 - 9) % 17 = 8.
            put((previous[x] + 17 - lens[x]) % 17);
        }
        x += run;
    }
    // The next block's deltas start from these lengths, so only the range just sent is replaced.
    std::copy(lens.begin() + std::ptrdiff_t(first), lens.begin() + std::ptrdiff_t(last), previous.begin() + std::ptrdiff_t(first));
}

/// The compressor's side of the E8 translation, frame by frame.
std::string translateCalls(std::string data, std::int32_t size) {
    for (std::size_t start = 0; start < data.size() && start / kFrame < 32768; start += kFrame) {
        const std::size_t n = std::min(kFrame, data.size() - start);
        // Without this check n - 10 would wrap for a short last frame.
        if (n <= 10) break;
        for (std::size_t i = 0; i < n - 10;) {
            if (std::uint8_t(data[start + i]) != 0xE8) {
                ++i;
                continue;
            }
            char* p = data.data() + start + i + 1;
            const auto rel = std::int32_t(std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
                                          std::uint32_t(std::uint8_t(p[2])) << 16 |
                                          std::uint32_t(std::uint8_t(p[3])) << 24);
            const std::int64_t here = std::int64_t(start + i);
            std::int64_t abs = rel;
            // A target inside the file becomes absolute; one that would pass the end wraps to a
            // negative value. With size 300000 at position 1000, 299500 becomes -500. Values
            // outside both ranges stay as they are.
            if (rel + here >= 0 && rel + here < size) abs = rel + here;
            else if (rel >= size - here && rel < size) abs = std::int64_t(rel) - size;
            const auto v = std::uint32_t(abs);
            for (int k = 0; k < 4; ++k) p[k] = char(v >> (8 * k));
            // Skips the operand too, so an E8 within it is not taken for another call.
            i += 5;
        }
    }
    return data;
}

} // namespace

std::vector<std::string> lzx(const std::string& input, const LzxOptions& o) {
    const std::string data = o.e8Size != 0 ? translateCalls(input, o.e8Size) : input;
    static const SlotTable slots;
    static constexpr std::array<int, 7> kSlotCounts = {30, 32, 34, 36, 38, 42, 50};
    const int slotCount = kSlotCounts[std::size_t(o.windowBits - 15)];
    const std::size_t mainSymbols = 256 + std::size_t(slotCount) * 8;
    // Slots encode distance + 2, so the greatest distance is the window less 3. For 2^15 that
    // gives at most 32767, the last value of slot 29, the highest of the 30 slots.
    const std::size_t window = (std::size_t(1) << o.windowBits) - 3;
    Matcher matcher{data, window, {}};
    WordWriter w;
    std::vector<std::uint8_t> prevMain(mainSymbols, 0), prevLength(249, 0);
    std::array<std::uint32_t, 3> r = {1, 1, 1};
    w.bits(o.e8Size != 0, 1);
    if (o.e8Size != 0) {
        w.bits(std::uint32_t(o.e8Size) >> 16, 16);
        w.bits(std::uint32_t(o.e8Size) & 0xFFFF, 16);
    }
    std::size_t pos = 0, blockIndex = 0;
    // Makes no cut at the end of the data, as the last call to cut closes that frame; otherwise an
    // empty frame would follow.
    auto frameCut = [&](std::size_t at) {
        if (at % kFrame == 0 && at < data.size()) w.cut();
    };
    while (pos < data.size()) {
        const char type = o.blockTypes[blockIndex++ % o.blockTypes.size()];
        const std::size_t blockEnd = std::min(data.size(), pos + o.blockBytes);
        const std::size_t size = blockEnd - pos;
        w.bits(type == 'v' ? 1 : type == 'a' ? 2 : 3, 3);
        w.bits(std::uint32_t(size >> 8), 16);
        w.bits(std::uint32_t(size & 0xFF), 8);
        if (type == 'u') {
            // The padding is 1 to 16 bits, so a writer that is already aligned sends a whole zero
            // word.
            if (w.aligned()) w.bits(0, 16);
            else w.padWord();
            for (auto v : r)
                for (int k = 0; k < 4; ++k) w.byte(std::uint8_t(v >> (8 * k)));
            for (; pos < blockEnd;) {
                w.byte(std::uint8_t(data[pos]));
                matcher.add(pos);
                ++pos;
                // A cut at the block's end waits until the pad byte for an odd size is written, so
                // that byte stays in the frame it belongs to.
                if (pos < blockEnd) frameCut(pos);
            }
            if (size & 1) w.byte(0);
            frameCut(pos);
            continue;
        }
        // Tokens first (no match crosses a frame or the block's end), then the trees they need.
        std::vector<LzxToken> tokens;
        std::vector<std::size_t> mainFreq(mainSymbols, 0), lengthFreq(249, 0), alignedFreq(8, 0);
        for (std::size_t at = pos; at < blockEnd;) {
            const std::size_t frameEnd = (at / kFrame + 1) * kFrame;
            // The greatest length is 257, because lengths from 9 up index a table of 249 entries.
            const std::size_t most = std::min({std::size_t(257), blockEnd - at, frameEnd - at});
            auto [length, distance] = o.matches ? matcher.find(at, most, 3) : std::pair<std::size_t, std::size_t>{0, 0};
            LzxToken t{true, std::uint8_t(data[at]), 1, 0, 0};
            if (length != 0) {
                t.literal = false;
                t.length = std::uint32_t(length);
                const auto d = std::uint32_t(distance) + o.distanceSlack;
                // Repeated distances are looked for first, as they need no footer. Using one swaps
                // it with the first entry and does not rotate the three, while a new distance
                // pushes out the oldest.
                if (d == r[0]) t.slot = 0;
                else if (d == r[1]) t.slot = 1;
                else if (d == r[2]) t.slot = 2;
                else {
                    // Adding 2 keeps real distances clear of slots 0 to 2: distance 1 gives 3,
                    // hence slot 3, and distance 8 gives 10, hence slot 6 with footer 2.
                    t.slot = slots.slotOf(d + 2);
                    t.footer = d + 2 - slots.base[std::size_t(t.slot)];
                }
                if (t.slot < 3) {
                    std::swap(r[std::size_t(t.slot)], r[0]);
                } else {
                    r = {d, r[0], r[1]};
                }
                // Headers 0 to 6 hold lengths 2 to 8; header 7 sends the length less 9 through the
                // length tree.
                const std::uint32_t header = std::min<std::uint32_t>(t.length - 2, 7);
                ++mainFreq[256 + std::size_t(t.slot) * 8 + header];
                if (header == 7) ++lengthFreq[t.length - 9];
                if (type == 'a' && t.slot >= 3 && slots.extra[std::size_t(t.slot)] >= 3) ++alignedFreq[t.footer & 7];
            } else {
                ++mainFreq[t.byte];
            }
            for (std::uint32_t k = 0; k < t.length; ++k) matcher.add(at + k);
            at += t.length;
            tokens.push_back(t);
        }
        std::vector<std::uint8_t> alignedLens;
        if (type == 'a') {
            // Eight symbols make a tree at most 7 deep, so each length fits the three bits it is
            // sent in.
            alignedLens = codeLengths(alignedFreq, !o.fitted);
            for (auto l : alignedLens) w.bits(l, 3);
        }
        const auto mainLens = codeLengths(mainFreq, !o.fitted);
        std::vector<std::uint8_t> lengthLens(249, 0);
        // With no long match in a fitted block the length tree stays all zero; codeLengths would
        // invent two codes for it.
        if (std::any_of(lengthFreq.begin(), lengthFreq.end(), [](std::size_t f) { return f != 0; }) || !o.fitted)
            lengthLens = codeLengths(lengthFreq, !o.fitted);
        writeLengths(w, prevMain, mainLens, 0, 256);
        writeLengths(w, prevMain, mainLens, 256, mainSymbols);
        writeLengths(w, prevLength, lengthLens, 0, 249);
        const auto mainCodes = codesOf(mainLens), lengthCodes = codesOf(lengthLens), alignedCodes = codesOf(alignedLens);
        for (const LzxToken& t : tokens) {
            if (t.literal) {
                w.bits(mainCodes[t.byte], mainLens[t.byte]);
            } else {
                const std::uint32_t header = std::min<std::uint32_t>(t.length - 2, 7);
                const std::size_t symbol = 256 + std::size_t(t.slot) * 8 + header;
                w.bits(mainCodes[symbol], mainLens[symbol]);
                if (header == 7) w.bits(lengthCodes[t.length - 9], lengthLens[t.length - 9]);
                const int extra = slots.extra[std::size_t(t.slot)];
                if (t.slot >= 3) {
                    if (type == 'a' && extra >= 3) {
                        // The low three footer bits go through the aligned tree, after the upper
                        // ones. In slot 12, with five extra bits, footer 13 is sent as 1 in two
                        // bits and then aligned symbol 5.
                        w.bits(t.footer >> 3, extra - 3);
                        w.bits(alignedCodes[t.footer & 7], alignedLens[t.footer & 7]);
                    } else {
                        w.bits(t.footer, extra);
                    }
                }
            }
            pos += t.length;
            frameCut(pos);
        }
    }
    w.cut();
    return w.frames;
}

std::vector<std::string> quantum(const std::string& data, const QuantumOptions& o) {
    static constexpr std::array<std::uint32_t, 43> kBase = {
        0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,     64,     96,     128,
        192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
        32768,  49152,  65536,  98304,  131072, 196608, 262144, 393216, 524288, 786432, 1048576, 1572864, 2097152};
    static constexpr std::array<std::uint32_t, 28> kLengthBase = {0,  1,  2,  3,  4,  5,  6,  8,   10,  12,  14,  18,  22, 26,
                                                                  30, 38, 46, 54, 62, 78, 94, 110, 126, 158, 190, 222, 254, 255};
    using readers::QuantumModel;
    std::array<QuantumModel, 4> literals = {QuantumModel(0, 64), QuantumModel(64, 64), QuantumModel(128, 64),
                                            QuantumModel(192, 64)};
    const int w2 = o.windowBits * 2;
    // Two slots per window bit; matches of length 3 and 4 have smaller models, capped at 24 and 36
    // slots. All models live outside the frame loop and go on adapting, while the coder's interval
    // starts afresh in each frame.
    QuantumModel offsets3(0, std::min(w2, 24)), offsets4(0, std::min(w2, 36)), offsetsLong(0, w2), lengthsLong(0, 27),
        selector(0, 7);
    Matcher matcher{data, std::size_t(1) << o.windowBits, {}};
    std::vector<std::string> frames;

    for (std::size_t start = 0; start < data.size() || frames.empty(); start += kFrame) {
        const std::size_t end = std::min(data.size(), start + kFrame);
        // The coder's bits, and raw bits to go in front of the coder bit of each index.
        std::vector<bool> coded;
        // Keyed by the coder bit that the raw bits precede. Equal keys keep their order of
        // insertion, so length bits stay ahead of offset bits.
        std::multimap<std::size_t, std::pair<std::uint32_t, int>> raw;
        std::uint16_t high = 0xFFFF, low = 0;
        std::size_t pending = 0, shifts = 0;
        auto emit = [&](bool bit) {
            coded.push_back(bit);
            for (; pending > 0; --pending) coded.push_back(!bit);
        };
        auto encode = [&](QuantumModel& m, int symbol) {
            const int i = m.indexOf(symbol);
            const std::uint32_t range = std::uint32_t(high - low) + 1, total = m.total();
            // Cumulative counts fall as the index rises, so index i gives the upper bound. High is
            // set first because it needs the old low. With a total of 4 and counts 4 and 3, the
            // interval 0 to 65535 becomes 49152 to 65535, and two 1 bits leave.
            high = std::uint16_t(low + m.cumulative(i) * range / total - 1);
            low = std::uint16_t(low + m.cumulative(i + 1) * range / total);
            m.bump(i + 1);
            for (;;) {
                if ((low & 0x8000) == (high & 0x8000)) {
                    emit((high & 0x8000) != 0);
                } else if ((low & 0x4000) && !(high & 0x4000)) {
                    ++pending;
                    low &= 0x3FFF;
                    high |= 0x4000;
                } else {
                    break;
                }
                low = std::uint16_t(low << 1);
                high = std::uint16_t(high << 1 | 1);
                ++shifts;
            }
        };
        auto extra = [&](std::uint32_t value, int n) {
            // By now the decoder has taken in 16 bits and one more for each shift, so the raw bits
            // have to come next at just that place.
            if (n > 0) raw.insert({16 + shifts, {value, n}});
        };
        auto slotOf = [](std::uint32_t v) {
            int s = 0;
            while (kBase[std::size_t(s) + 1] <= v) ++s;
            return s;
        };
        auto bitsOf = [](int slot) { return slot < 4 ? 0 : slot / 2 - 1; };
        for (std::size_t at = start; at < end;) {
            auto [length, distance] = o.matches ? matcher.find(at, std::min<std::size_t>(259, end - at), 3)
                                                : std::pair<std::size_t, std::size_t>{0, 0};
            // Without a match the distance is 0 and this wraps. The length test on the next line
            // comes first and keeps slotOf from running past its table.
            const auto v = std::uint32_t(distance - 1);
            // The model for length 3 has no slot from 24 up, so such a match is sent as literals.
            // Distance 5000 gives 4999, which lies in slot 24.
            if (length == 3 && slotOf(v) >= std::min(w2, 24)) length = 0;
            if (length == 0) {
                const auto b = std::uint8_t(data[at]);
                encode(selector, b >> 6);
                encode(literals[b >> 6], b);
                matcher.add(at);
                ++at;
                continue;
            }
            const int slot = slotOf(v);
            if (length <= 4) {
                encode(selector, length == 3 ? 4 : 5);
                encode(length == 3 ? offsets3 : offsets4, slot);
            } else {
                encode(selector, 6);
                const auto l = std::uint32_t(length - 5);
                int ls = 0;
                while (kLengthBase[std::size_t(ls) + 1] <= l && ls < 26) ++ls;
                encode(lengthsLong, ls);
                // Length 20 gives 15, which lies in slot 11 (14 to 17), so 1 is sent in two bits.
                // Length 259 gives 254, slot 26, with no extra bits.
                extra(l - kLengthBase[std::size_t(ls)], ls < 6 || ls == 26 ? 0 : (ls - 2) / 4);
                encode(offsetsLong, slot);
            }
            extra(v - kBase[std::size_t(slot)], bitsOf(slot));
            for (std::size_t k = 0; k < length; ++k) matcher.add(at + k);
            at += length;
        }
        ++pending; // close: two bits fix a value inside the last interval
        emit((low & 0x4000) != 0);
        std::size_t need = coded.size();
        if (!raw.empty()) need = std::max(need, raw.rbegin()->first);
        // Raw bits may belong beyond the last coder bit, so zeros fill the gap up to them.
        coded.resize(need, false);
        std::vector<bool> stream;
        auto it = raw.begin();
        for (std::size_t i = 0; i <= coded.size(); ++i) {
            for (; it != raw.end() && it->first == i; ++it)
                for (int k = it->second.second - 1; k >= 0; --k) stream.push_back(((it->second.first >> k) & 1) != 0);
            if (i < coded.size()) stream.push_back(coded[i]);
        }
        // The decoder reads 16 bits ahead but closing writes only two; the two zero bytes supply
        // the rest.
        std::string frame((stream.size() + 7) / 8 + 2, '\0');
        for (std::size_t i = 0; i < stream.size(); ++i)
            if (stream[i]) frame[i / 8] = char(frame[i / 8] | (0x80 >> (i % 8)));
        frames.push_back(std::move(frame));
        if (data.empty()) break;
    }
    return frames;
}

std::vector<std::string> stored(const std::string& data) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < data.size(); at += kFrame) frames.push_back(data.substr(at, kFrame));
    return frames;
}

std::string cabinet(const std::vector<Folder>& folders, const std::vector<File>& files, const Layout& layout) {
    const bool reserve = layout.headerReserve != 0 || layout.folderReserve != 0 || layout.dataReserve != 0;
    std::size_t headerBytes = 36 + (reserve ? 4 + layout.headerReserve : 0);
    const std::size_t foldersAt = headerBytes;
    const std::size_t filesAt = foldersAt + folders.size() * (8 + layout.folderReserve);
    std::size_t dataAt = filesAt;
    // All offsets are fixed before anything is written. Without reserves, one folder and one file
    // named a.txt put the files at 36 + 8 = 44 and the data at 44 + 16 + 6 = 66.
    for (const File& f : files) dataAt += 16 + f.name.size() + 1;

    common::ByteWriter blocks;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> starts;
    for (const Folder& folder : folders) {
        starts.push_back({std::uint32_t(dataAt + blocks.size()), std::uint16_t(folder.frames.size())});
        std::size_t at = 0;
        for (const std::string& frame : folder.frames) {
            // The output size comes from the folder's data, so its frames must be cut every 32 KB
            // as the encoders do.
            const auto size = std::uint16_t(std::min(kFrame, folder.data.size() - at));
            at += size;
            const std::array<std::uint8_t, 4> sizes = {std::uint8_t(frame.size()), std::uint8_t(frame.size() >> 8),
                                                       std::uint8_t(size), std::uint8_t(size >> 8)};
            const auto bytes = common::asBytes(frame);
            // The payload is summed first and that sum seeds the one over the two size fields.
            // Reserved bytes are not covered, and 0 is written when checksums are off.
            const std::uint32_t sum = layout.checksums ? readers::cabBlockChecksum(
                                                             sizes.data(), 4, readers::cabBlockChecksum(bytes.data(), bytes.size(), 0))
                                                       : 0;
            blocks.u32le(sum).u16le(std::uint16_t(frame.size())).u16le(size).zeros(layout.dataReserve).text(frame);
        }
    }
    common::ByteWriter w;
    w.text("MSCF").u32le(0).u32le(std::uint32_t(dataAt + blocks.size())).u32le(0).u32le(std::uint32_t(filesAt)).u32le(0);
    w.u8(3).u8(1).u16le(std::uint16_t(folders.size())).u16le(std::uint16_t(files.size()));
    w.u16le(reserve ? 4 : 0).u16le(0x1234).u16le(0);
    if (reserve) w.u16le(layout.headerReserve).u8(layout.folderReserve).u8(layout.dataReserve).zeros(layout.headerReserve);
    for (std::size_t i = 0; i < folders.size(); ++i)
        w.u32le(starts[i].first).u16le(starts[i].second).u16le(folders[i].type).zeros(layout.folderReserve);
    for (const File& f : files)
        w.u32le(f.size).u32le(f.offset).u16le(f.folder).u16le(0x5264).u16le(0x28C4).u16le(0x20).text(f.name).u8(0);
    // The blocks go last, right after the file entries, where the folder offsets computed above
    // expect them.
    w.text(blocks.str());
    return w.take();
}

} // namespace cab_encoders
