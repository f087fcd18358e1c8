/*
 * Builds compressed streams for old archive methods, giving the decoders input with a known
 * result. The LZ encoders take a token list, from tokenize or made by hand, and each writes it in
 * its own layout; arcPack and arcOldCrunch work on plain bytes and can be chained in that order.
 * Bit-oriented formats go through MsbWriter, which must be closed with finish, and the static code
 * tables get their codes from canonical. No state survives a call. Tokens are not checked, so the
 * caller must keep lengths and distances within the limits of the format.
 */
#include "legacy_encoders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <stdexcept>

namespace legacy_encoders {

namespace {

class MsbWriter {
public:
    // Writes the low `bits` bits of the value, highest first. Higher bits are ignored and a width
    // of 0 writes nothing, which arjFastest relies on.
    void put(std::uint32_t value, int bits) {
        for (int k = bits - 1; k >= 0; --k) bit((value >> k) & 1);
    }
    // `b` must be 0 or 1, as it is ORed in whole and a larger value would spoil bits already
    // collected.
    void bit(std::uint32_t b) {
        current_ = static_cast<std::uint8_t>((std::uint32_t{current_} << 1) | b);
        if (++count_ == 8) flush();
    }
    void byte(std::uint8_t b) { put(b, 8); }
    // Pads the last byte with zero bits. Without it up to seven final bits would be lost.
    std::string finish() {
        while (count_ != 0) bit(0);
        return out_;
    }

private:
    void flush() {
        out_.push_back(static_cast<char>(current_));
        current_ = 0;
        count_ = 0;
    }
    std::string out_;
    std::uint8_t current_ = 0;
    int count_ = 0;
};

/// Canonical codes for `lengths` (shorter first, then by symbol), as LHA assigns them.
std::vector<std::uint32_t> canonical(const std::vector<int>& lengths) {
    std::vector<std::uint32_t> codes(lengths.size());
    std::uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (std::size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len) codes[s] = code++;
        // Going one bit longer doubles the next free code. Lengths 2, 1, 2 give symbol 1 the code
        // 0, then symbols 0 and 2 the codes 10 and 11. A symbol of length 0 keeps code 0 and must
        // not be written.
        code <<= 1;
    }
    return codes;
}

int bitLength(unsigned v) { return static_cast<int>(std::bit_width(v)); }

/// A code length in the pre-code form: 3 bits, 7 and more in unary.
void putLength(MsbWriter& w, int length) {
    if (length < 7) {
        w.put(static_cast<std::uint32_t>(length), 3);
        return;
    }
    // Length 9 becomes 111, then 11 for the two steps above 7, then the closing 0.
    w.put(7, 3);
    for (int k = 7; k < length; ++k) w.bit(1);
    w.bit(0);
}

void putPtTable(MsbWriter& w, const std::vector<int>& lengths, int nbits, int special) {
    w.put(static_cast<std::uint32_t>(lengths.size()), nbits);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        putLength(w, lengths[i]);
        // After the `special`-th length the format has a 2-bit count of zero lengths to skip. It
        // is 0 here, so every length is written out. A `special` of -1 matches no index and leaves
        // the field out, as the position table needs.
        if (static_cast<int>(i) + 1 == special) w.put(0, 2);
    }
}

std::vector<int> uniform(const std::vector<bool>& used) {
    std::size_t count = static_cast<std::size_t>(std::count(used.begin(), used.end(), true));
    // The smallest common length that holds all used symbols: 5 symbols give bitLength(4) = 3
    // bits. A single symbol still gets 1 bit, because length 0 means unused. With 5 symbols three
    // of the eight codes stay free, so the decoder must accept incomplete codes.
    int len = std::max(1, bitLength(static_cast<unsigned>(count > 1 ? count - 1 : 1)));
    std::vector<int> lengths(used.size(), 0);
    for (std::size_t s = 0; s < used.size(); ++s)
        if (used[s]) lengths[s] = len;
    return lengths;
}

} // namespace

std::vector<Token> tokenize(std::string_view data, unsigned window, unsigned minLength, unsigned maxLength) {
    std::vector<Token> out;
    std::map<std::uint32_t, std::vector<std::size_t>> seen; // three bytes to their positions
    auto key = [&](std::size_t i) {
        return std::uint32_t(std::uint8_t(data[i])) << 16 | std::uint32_t(std::uint8_t(data[i + 1])) << 8 |
               std::uint8_t(data[i + 2]);
    };
    std::size_t i = 0;
    while (i < data.size()) {
        unsigned bestLength = 0, bestDistance = 0;
        // A key takes three bytes, so a candidate matches in at least three. Even with a
        // `minLength` of 2 no two-byte copy is produced, and the last two bytes can only be
        // literals or the tail of a copy.
        if (i + 3 <= data.size()) {
            auto& list = seen[key(i)];
            int tries = 0;
            // Newest positions come first, so distances only grow and the search can stop at the
            // first one outside the window. Together with the strict comparison below, the nearest
            // of equally long matches wins. The 32 tries bound the work on repetitive data.
            for (auto it = list.rbegin(); it != list.rend() && tries < 32; ++it, ++tries) {
                if (i - *it > window) break;
                // The match may run past `i` into the bytes it is producing. A run of one
                // character thus becomes a literal and copies from distance 1, which the decoder
                // must do byte by byte.
                unsigned len = 0;
                while (len < maxLength && i + len < data.size() && data[*it + len] == data[i + len]) ++len;
                if (len > bestLength) {
                    bestLength = len;
                    bestDistance = static_cast<unsigned>(i - *it);
                }
            }
        }
        const std::size_t step = bestLength >= minLength ? bestLength : 1;
        if (bestLength >= minLength) out.push_back(Token{false, 0, bestLength, bestDistance});
        else out.push_back(Token{true, static_cast<std::uint8_t>(data[i]), 0, 0});
        // Positions inside a copy are recorded too, so later matches can start there. This happens
        // after the search, so a position never finds itself at distance 0.
        for (std::size_t k = 0; k < step; ++k, ++i)
            if (i + 3 <= data.size()) seen[key(i)].push_back(i);
    }
    return out;
}

std::string staticHuffman(const std::vector<Token>& tokens, int np, int pbits, std::size_t blockSymbols, Tables tables) {
    // 510 is 256 literals plus the 254 copy lengths 3 to 256. 19 is three symbols for runs of
    // zeros plus the code lengths 1 to 16.
    constexpr int kNc = 510, kNt = 19;
    MsbWriter w;
    // `blockSymbols` must be from 1 to 65535: zero would never advance, and more does not fit the
    // 16-bit count.
    for (std::size_t start = 0; start < tokens.size(); start += blockSymbols) {
        const std::size_t end = std::min(tokens.size(), start + blockSymbols);
        std::vector<bool> usedC(kNc), usedP(static_cast<std::size_t>(np));
        auto cOf = [](const Token& t) { return t.literal ? int(t.byte) : int(t.length) + 253; };
        // The position symbol is the bit length of distance minus one. Distance 100 gives 99,
        // symbol 7, and six extra bits holding 99 - 64 = 35.
        auto pOf = [](const Token& t) { return bitLength(t.distance - 1); };
        for (std::size_t i = start; i < end; ++i) {
            usedC[static_cast<std::size_t>(cOf(tokens[i]))] = true;
            if (!tokens[i].literal) usedP[static_cast<std::size_t>(pOf(tokens[i]))] = true;
        }
        w.put(static_cast<std::uint32_t>(end - start), 16);
        std::vector<int> cLen(kNc, 9), pLen(static_cast<std::size_t>(np), 5), ptLen(kNt, 5);
        if (tables == Tables::Single) {
            // A count of 0 followed by a symbol number is the one-symbol form of a table. The same
            // form is used for all three tables here.
            w.put(0, 5), w.put(0, 5);                                      // pre-code: one symbol
            w.put(0, 9), w.put(static_cast<std::uint32_t>(cOf(tokens[start])), 9);
            w.put(0, pbits), w.put(0, pbits);
            continue; // every symbol of the block takes no bits
        }
        if (tables == Tables::Deep) {
            // The lengths must still leave room for every code. 502 codes of 9 bits and 8 of 16
            // fit, and in the pre-code symbol 11, which stands for the common length 9, takes 1
            // bit while symbol 18, for length 16, takes 8 and so needs the unary form.
            for (int s = 502; s < kNc; ++s) cLen[static_cast<std::size_t>(s)] = 16;
            std::fill(ptLen.begin(), ptLen.end(), 6);
            ptLen[11] = 1;
            ptLen[18] = 8;
            pLen[0] = 2;
        }
        if (tables == Tables::Sparse) {
            cLen = uniform(usedC);
            pLen = uniform(usedP);
        }
        const auto ptCode = canonical(ptLen);
        auto putPt = [&](int s) { w.put(ptCode[static_cast<std::size_t>(s)], ptLen[static_cast<std::size_t>(s)]); };
        putPtTable(w, ptLen, 5, 3);
        // Trailing zero lengths are not sent; the count tells the decoder where to stop.
        int n = kNc;
        while (n > 1 && cLen[static_cast<std::size_t>(n - 1)] == 0) --n;
        w.put(static_cast<std::uint32_t>(n), 9);
        for (int i = 0; i < n;) {
            if (cLen[static_cast<std::size_t>(i)] != 0) {
                putPt(cLen[static_cast<std::size_t>(i++)] + 2);
                continue;
            }
            int run = 0;
            while (i + run < n && cLen[static_cast<std::size_t>(i + run)] == 0) ++run;
            i += run;
            // Runs of 20 and more use symbol 2 with 9 extra bits, 3 to 18 use symbol 1 with 4
            // bits, and shorter ones repeat symbol 0. A run of 19 fits neither longer form, so it
            // is written as 18 and 1.
            while (run > 0) {
                if (run >= 20) {
                    const int k = std::min(run, 20 + 511);
                    putPt(2), w.put(static_cast<std::uint32_t>(k - 20), 9);
                    run -= k;
                } else if (run >= 3) {
                    const int k = std::min(run, 18);
                    putPt(1), w.put(static_cast<std::uint32_t>(k - 3), 4);
                    run -= k;
                } else {
                    putPt(0);
                    --run;
                }
            }
        }
        // A sparse block without copies has no position lengths at all, so it names symbol 0 in
        // the one-symbol form.
        if (std::count(usedP.begin(), usedP.end(), true) == 0 && tables == Tables::Sparse) {
            w.put(0, pbits), w.put(0, pbits);
        } else {
            putPtTable(w, pLen, pbits, -1);
        }
        const auto cCode = canonical(cLen), pCode = canonical(pLen);
        for (std::size_t i = start; i < end; ++i) {
            const Token& t = tokens[i];
            const auto c = static_cast<std::size_t>(cOf(t));
            w.put(cCode[c], cLen[c]);
            if (t.literal) continue;
            const auto p = static_cast<std::size_t>(pOf(t));
            w.put(pCode[p], pLen[p]);
            // The top bit is implied by the symbol, so only the bits below it follow. Symbols 0
            // and 1 stand for exactly one distance each and need none.
            if (p > 1) w.put((t.distance - 1) & ((1u << (p - 1)) - 1), static_cast<int>(p) - 1);
        }
    }
    return w.finish();
}

std::string arjFastest(const std::vector<Token>& tokens) {
    MsbWriter w;
    // Writes k ones, a closing 0 and a number of first + k bits. Each group starts where the one
    // before ends. Length 10 gives v = 8: groups of 1, 2 and 4 values are passed, so it becomes
    // 1110 and 001. In the last group no 0 follows, as the ones cannot go on.
    auto unary = [&](unsigned v, int first, int stop) {
        int k = 0;
        unsigned plus = 0;
        while (first + k < stop && v >= plus + (1u << (first + k))) {
            plus += 1u << (first + k);
            ++k;
        }
        for (int j = 0; j < k; ++j) w.bit(1);
        if (first + k < stop) w.bit(0);
        w.put(v - plus, first + k);
    };
    for (const Token& t : tokens) {
        if (t.literal) {
            // A literal is the single bit 0. Copies write length minus 2, so their length must be
            // at least 3 or they would look like a literal.
            unary(0, 0, 7);
            w.byte(t.byte);
        } else {
            unary(t.length - 2, 0, 7);
            unary(t.distance - 1, 9, 13);
        }
    }
    return w.finish();
}

std::string lh1(const std::vector<Token>& tokens) {
    // 314 symbols are 256 literals and the copy lengths 3 to 60. A `son` value of kT or more marks
    // a leaf, and `parent` uses the same offset to find the leaf of a symbol.
    constexpr int kChars = 314, kT = kChars * 2 - 1, kRoot = kT - 1;
    std::vector<unsigned> freq(kT + 1);
    std::vector<int> parent(kT + kChars), son(kT);
    for (int i = 0; i < kChars; ++i) {
        freq[std::size_t(i)] = 1;
        son[std::size_t(i)] = i + kT;
        parent[std::size_t(i + kT)] = i;
    }
    for (int i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
        freq[std::size_t(j)] = freq[std::size_t(i)] + freq[std::size_t(i + 1)];
        son[std::size_t(j)] = i;
        parent[std::size_t(i)] = parent[std::size_t(i + 1)] = j;
    }
    // A sentinel above any real count. It stops the scan in update when the root or its neighbours
    // are raised.
    freq[kT] = 0xFFFF;
    auto F = [&](int i) -> unsigned& { return freq[std::size_t(i)]; };
    auto S = [&](int i) -> int& { return son[std::size_t(i)]; };
    auto P = [&](int i) -> int& { return parent[std::size_t(i)]; };
    auto rebuild = [&] {
        int j = 0;
        for (int i = 0; i < kT; ++i)
            if (S(i) >= kT) {
                // Leaves move to the front in their existing order with halved counts. Rounding up
                // keeps each count at 1 or more.
                F(j) = (F(i) + 1) / 2;
                S(j) = S(i);
                ++j;
            }
        for (int i = 0, k = kChars; k < kT; i += 2, ++k) {
            const unsigned f = F(k) = F(i) + F(i + 1);
            // Finds the place for the new parent so that counts stay in ascending order, then
            // shifts the larger nodes up by one.
            int at = k - 1;
            while (f < F(at)) --at;
            ++at;
            for (int m = k; m > at; --m) {
                F(m) = F(m - 1);
                S(m) = S(m - 1);
            }
            F(at) = f;
            S(at) = i;
        }
        for (int i = 0; i < kT; ++i) {
            P(S(i)) = i;
            if (S(i) < kT) P(S(i) + 1) = i;
        }
    };
    auto update = [&](int symbol) {
        if (F(kRoot) == 0x8000) rebuild();
        int c = P(symbol + kT);
        do {
            const unsigned k = ++F(c);
            int l = c + 1;
            // Counts must stay in ascending order by index. When a node passes its neighbour it
            // trades places with the last node of a smaller count. The first 'A' goes from 1 to 2
            // at index 65 and swaps with 313, as index 314 already holds 2. Siblings are adjacent,
            // so both children get the new parent.
            if (k > F(l)) {
                while (k > F(++l)) {
                }
                --l;
                F(c) = F(l);
                F(l) = k;
                const int i = S(c);
                P(i) = l;
                if (i < kT) P(i + 1) = l;
                const int j = S(l);
                S(l) = i;
                P(j) = c;
                if (j < kT) P(j + 1) = c;
                S(c) = j;
                c = l;
            }
        } while ((c = P(c)) != 0);
    };
    std::vector<int> posLen(64);
    for (int i = 0; i < 64; ++i) posLen[std::size_t(i)] = i < 1 ? 3 : i < 4 ? 4 : i < 12 ? 5 : i < 24 ? 6 : i < 48 ? 7 : 8;
    const auto posCode = canonical(posLen);
    MsbWriter w;
    for (const Token& t : tokens) {
        const int c = t.literal ? t.byte : int(t.length) + 253;
        std::vector<std::uint32_t> path;
        // The path is collected from leaf to root and written reversed. It must be read before
        // update, because the decoder can adjust its tree only after it knows the symbol.
        for (int k = P(c + kT); k != kRoot; k = P(k)) path.push_back(std::uint32_t(k & 1));
        for (auto it = path.rbegin(); it != path.rend(); ++it) w.bit(*it);
        update(c);
        if (t.literal) continue;
        // Distance 100 gives 99: the upper six bits are 1, sent as the code 0010, and the lower
        // six are 35, sent plainly.
        const unsigned p = t.distance - 1;
        w.put(posCode[p >> 6], posLen[p >> 6]);
        w.put(p & 63, 6);
    }
    return w.finish();
}

std::string lzs(const std::vector<Token>& tokens, bool absolute) {
    MsbWriter w;
    // The window position where the first output byte lands. `at` itself is never wrapped; masking
    // the difference is enough because the window size is a power of two.
    std::size_t at = 2048 - 17;
    for (const Token& t : tokens) {
        if (t.literal) {
            w.bit(1), w.byte(t.byte);
            ++at;
            continue;
        }
        w.bit(0);
        w.put(absolute ? t.distance : static_cast<std::uint32_t>((at - t.distance) & 2047), 11);
        w.put(t.length - 2, 4);
        at += t.length;
    }
    return w.finish();
}

std::string lz5(const std::vector<Token>& tokens, bool absolute) {
    std::string out;
    std::size_t at = 4096 - 18;
    for (std::size_t i = 0; i < tokens.size(); i += 8) {
        std::uint8_t flags = 0;
        // The flag byte comes before its eight items but is known only after them, so they are
        // gathered here first.
        std::string items;
        for (std::size_t k = 0; k < 8 && i + k < tokens.size(); ++k) {
            const Token& t = tokens[i + k];
            if (t.literal) {
                flags = static_cast<std::uint8_t>(flags | 1u << k);
                items.push_back(static_cast<char>(t.byte));
                ++at;
                continue;
            }
            // Position 845 with length 13 becomes 4D 3A: the low eight bits, then the upper four
            // position bits above length minus 3. Followed by a literal '!', the whole stream is
            // 02 4D 3A 21, since flag bits start at the lowest and a set bit means a literal.
            const auto pos = absolute ? t.distance : static_cast<std::uint32_t>((at - t.distance) & 4095);
            items.push_back(static_cast<char>(pos & 0xFF));
            items.push_back(static_cast<char>(((pos >> 4) & 0xF0) | (t.length - 3)));
            at += t.length;
        }
        out.push_back(static_cast<char>(flags));
        out += items;
    }
    return out;
}

std::string arcPack(std::string_view data) {
    std::string out;
    for (std::size_t i = 0; i < data.size();) {
        const char c = data[i];
        // The marker byte is always escaped one by one and never starts a run, so a zero after it
        // can only mean the literal.
        if (static_cast<std::uint8_t>(c) == 0x90) {
            out += std::string("\x90\x00", 2);
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < data.size() && data[i + run] == c && run < 255) ++run;
        out.push_back(c);
        // A coded run takes three bytes, so shorter ones are copied as they are. The count
        // includes the first byte and ends at 255: 300 times b is written as b 90 FF b 90 2D.
        if (run >= 3) {
            out.push_back(static_cast<char>(0x90));
            out.push_back(static_cast<char>(run));
        } else {
            out.append(run - 1, c);
        }
        i += run;
    }
    return out;
}

std::string arcOldCrunch(std::string_view data, bool fastHash) {
    // The index of a slot is the code that gets written. The decoder must therefore place each
    // entry in the same slot, which fixes the hash, the collision steps and the order of
    // insertion. A `next` of 0 ends a chain.
    struct Slot {
        bool used = false;
        unsigned next = 0, predecessor = 0, follower = 0;
    };
    std::vector<Slot> table(4096);
    auto hash = [&](unsigned p, unsigned f) {
        // With the predecessor 0xFFFF the sum wraps, so 'A' hashes as 64. The fast hash then gives
        // 64 * 15073 mod 4096 = 2112, the other one (2112 * 2112 >> 6) mod 4096 = 64.
        const unsigned sum = (p + f) & 0xFFFF;
        if (fastHash) return (sum * 15073u) & 0xFFF;
        const std::uint32_t local = (sum | 0x0800u) & 0xFFFF;
        return static_cast<unsigned>(((local * local) >> 6) & 0xFFF);
    };
    auto add = [&](unsigned p, unsigned f) {
        unsigned at = hash(p, f);
        if (table[at].used) {
            while (table[at].next != 0) at = table[at].next;
            // On a collision the search goes to the end of the chain, jumps 101 slots on and takes
            // the next free one. It would never end on a full table, which is why `left` is
            // checked before each add in the main loop.
            unsigned free = (at + 101) & 0xFFF;
            while (table[free].used) free = (free + 1) & 0xFFF;
            table[at].next = free;
            at = free;
        }
        table[at] = Slot{true, 0, p, f};
    };
    auto find = [&](unsigned p, unsigned f) -> int {
        for (unsigned at = hash(p, f);; at = table[at].next) {
            if (table[at].used && table[at].predecessor == p && table[at].follower == f) return int(at);
            if (table[at].next == 0) return -1;
        }
    };
    constexpr unsigned kNone = 0xFFFF;
    // All single bytes are entered first, in this order, so the lookup for a new string's first
    // byte cannot fail.
    for (unsigned c = 0; c < 256; ++c) add(kNone, c);
    int left = 4096 - 256;
    MsbWriter w;
    if (data.empty()) return {};
    int current = find(kNone, std::uint8_t(data[0]));
    for (std::size_t i = 1; i < data.size(); ++i) {
        const unsigned c = std::uint8_t(data[i]);
        const int longer = find(unsigned(current), c);
        if (longer >= 0) {
            current = longer;
            continue;
        }
        w.put(unsigned(current), 12);
        if (left > 0) {
            add(unsigned(current), c);
            --left;
        }
        current = find(kNone, c);
    }
    // The last string is still pending when the input ends. With an odd number of 12-bit codes,
    // finish adds four zero bits.
    w.put(unsigned(current), 12);
    return w.finish();
}

} // namespace legacy_encoders
