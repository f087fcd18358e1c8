#include "readers/lzh_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace readers {

namespace {

/// Canonical Huffman code read MSB first (LHA's make_table): codes of one length are
/// consecutive, shorter lengths first, symbols in increasing order within a length. Codes of up
/// to kTableBits bits are looked up at once, longer ones walked length by length.
class Huffman {
public:
    static constexpr int kMaxLength = 16;

    /// False when the lengths over-subscribe the code. An incomplete code is taken; its unused
    /// patterns decode as errors.
    bool build(const std::uint8_t* lengths, int count) {
        single_ = -1;
        std::array<std::uint32_t, kMaxLength + 1> counts{};
        for (int i = 0; i < count; ++i) {
            if (lengths[i] > kMaxLength) return false;
            ++counts[lengths[i]];
        }
        counts[0] = 0;
        std::uint32_t room = 0;
        for (int len = 1; len <= kMaxLength; ++len) room += counts[static_cast<std::size_t>(len)] << (kMaxLength - len);
        if (room > (1u << kMaxLength)) return false;
        std::uint32_t code = 0, index = 0;
        for (int len = 1; len <= kMaxLength; ++len) {
            auto l = static_cast<std::size_t>(len);
            first_[l] = code;
            offset_[l] = index;
            count_[l] = counts[l];
            index += counts[l];
            code = (code + counts[l]) << 1;
        }
        sorted_.resize(index);
        std::array<std::uint32_t, kMaxLength + 1> next = offset_;
        for (int i = 0; i < count; ++i)
            if (lengths[i] != 0) sorted_[next[lengths[i]]++] = static_cast<std::uint16_t>(i);
        table_.fill(kInvalid);
        for (int len = 1; len <= kMaxLength; ++len) {
            auto l = static_cast<std::size_t>(len);
            for (std::uint32_t k = 0; k < count_[l]; ++k) {
                const std::uint32_t c = first_[l] + k;
                const std::uint16_t symbol = sorted_[offset_[l] + k];
                if (len <= kTableBits) {
                    const std::uint32_t start = c << (kTableBits - len);
                    const auto entry = static_cast<std::uint16_t>(symbol << 5 | len);
                    std::fill_n(table_.begin() + start, std::size_t(1) << (kTableBits - len), entry);
                } else {
                    table_[c >> (len - kTableBits)] = kLong;
                }
            }
        }
        return true;
    }

    /// A code of one symbol and no bits.
    void single(int symbol) { single_ = symbol; }

    /// The next symbol, or -1 for a pattern the code does not hold.
    int decode(MsbBitReader& in) const {
        if (single_ >= 0) return single_;
        const std::uint16_t entry = table_[in.peek(kTableBits)];
        if (entry < kLong) {
            in.drop(entry & 31);
            return entry >> 5;
        }
        if (entry == kInvalid) return -1;
        const std::uint32_t look = in.peek(kMaxLength);
        for (int len = kTableBits + 1; len <= kMaxLength; ++len) {
            auto l = static_cast<std::size_t>(len);
            const std::uint32_t c = look >> (kMaxLength - len);
            if (c >= first_[l] && c - first_[l] < count_[l]) {
                in.drop(len);
                return sorted_[offset_[l] + c - first_[l]];
            }
        }
        return -1;
    }

private:
    static constexpr int kTableBits = 12;
    static constexpr std::uint16_t kLong = 0xFFFE, kInvalid = 0xFFFF;
    std::array<std::uint16_t, 1 << kTableBits> table_{};
    std::array<std::uint32_t, kMaxLength + 1> first_{}, offset_{}, count_{};
    std::vector<std::uint16_t> sorted_;
    int single_ = -1;
};

/// The window, the pending copy and the pull loop shared by every method. A subclass decodes
/// one symbol at a time: a literal byte, or a copy it records in `copyFrom_` / `copyLeft_`.
class LzDecoder : public EntryDecoder {
public:
    LzDecoder(ByteSource& source, std::uint64_t sizeBytes, std::size_t windowBytes)
        : in_(source), window_(windowBytes, ' '), mask_(windowBytes - 1), left_(sizeBytes) {}

    std::size_t read(std::uint8_t* out, std::size_t capacity) override {
        std::size_t n = 0;
        while (n < capacity && left_ > 0 && error_ == nullptr) {
            if (copyLeft_ == 0) {
                const int symbol = next();
                if (symbol < 0) break;
                if (in_.overrun()) {
                    error_ = kDataEndsEarly;
                    break;
                }
                if (symbol < 256) {
                    const auto b = static_cast<std::uint8_t>(symbol);
                    window_[pos_++ & mask_] = b;
                    out[n++] = b;
                    --left_;
                    ++produced_;
                }
                continue;
            }
            const auto run = static_cast<std::size_t>(
                std::min<std::uint64_t>({copyLeft_, static_cast<std::uint64_t>(capacity - n), left_}));
            std::uint8_t* w = window_.data();
            for (std::size_t k = 0; k < run; ++k) {
                const std::uint8_t b = w[copyFrom_++ & mask_];
                w[pos_++ & mask_] = b;
                out[n + k] = b;
            }
            n += run;
            copyLeft_ -= run;
            left_ -= run;
            produced_ += run;
        }
        return n;
    }

protected:
    /// A literal (0 to 255), 256 after recording a copy, or -1 after setting `error_`.
    virtual int next() = 0;

    int fail(const char* why) {
        error_ = why;
        return -1;
    }
    /// A copy of `length` bytes from `distance` bytes back; refused when it reaches before the
    /// start of the output (the methods without a preset window).
    int copyBack(std::size_t length, std::size_t distance, std::size_t windowBytes) {
        if (distance > produced_ || distance > windowBytes) return fail(kDistanceBeforeStart);
        copyFrom_ = pos_ - distance;
        copyLeft_ = length;
        return 256;
    }
    /// A copy from a position of the preset window (LArc's absolute positions).
    int copyAt(std::size_t position, std::size_t length) {
        copyFrom_ = position;
        copyLeft_ = length;
        return 256;
    }

    MsbBitReader in_;
    std::vector<std::uint8_t> window_;
    std::size_t mask_;
    std::size_t pos_ = 0, copyFrom_ = 0;
    std::uint64_t copyLeft_ = 0, left_, produced_ = 0;
};

// LHA's -lh4- to -lh7- and ARJ methods 1 to 3: blocks of a 16-bit symbol count, then three code
// tables (the table of the length code lengths, the literal/length code, the position code).
constexpr int kNc = 256 + 256 + 2 - 3; // literals and lengths 3 to 256
constexpr int kNt = 19, kTBits = 5, kCBits = 9;
constexpr int kMaxNp = 17;

class StaticHuffmanDecoder final : public LzDecoder {
public:
    StaticHuffmanDecoder(ByteSource& source, std::uint64_t sizeBytes, std::size_t dictionaryBytes, int np, int pbits)
        : LzDecoder(source, sizeBytes, std::size_t(1) << 17), dictionary_(dictionaryBytes), np_(np), pbits_(pbits) {}

private:
    int next() override {
        if (blockLeft_ == 0) {
            blockLeft_ = in_.bits(16);
            if (blockLeft_ == 0) return fail(kBadCodeTable);
            if (!readPtLen(kNt, kTBits, 3) || !readCLen() || !readPtLen(np_, pbits_, -1)) return fail(kBadCodeTable);
        }
        --blockLeft_;
        const int c = c_.decode(in_);
        if (c < 0) return fail(kBadCode);
        if (c < 256) return c;
        int p = p_.decode(in_);
        if (p < 0) return fail(kBadCode);
        if (p > 1) p = static_cast<int>((1u << (p - 1)) + in_.bits(p - 1));
        return copyBack(static_cast<std::size_t>(c - 253), static_cast<std::size_t>(p) + 1, dictionary_);
    }

    /// The lengths of the pre-code (`special` 3: a 2-bit run of zeros after the third) or of the
    /// position code: 3 bits each, 7 continued in unary.
    bool readPtLen(int nn, int nbits, int special) {
        const int n = static_cast<int>(in_.bits(nbits));
        Huffman& h = special == 3 ? pt_ : p_;
        if (n == 0) {
            const int c = static_cast<int>(in_.bits(nbits));
            if (c >= nn) return false;
            h.single(c);
            return true;
        }
        if (n > nn) return false;
        std::array<std::uint8_t, kNt> lengths{};
        int i = 0;
        while (i < n) {
            int c = static_cast<int>(in_.peek(3));
            if (c == 7) {
                const std::uint32_t look = in_.peek(16);
                for (std::uint32_t bit = 1u << 12; (look & bit) != 0; bit >>= 1) ++c;
                if (c > Huffman::kMaxLength) return false;
                in_.drop(c - 3);
            } else {
                in_.drop(3);
            }
            lengths[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(c);
            if (i == special) {
                int zeros = static_cast<int>(in_.bits(2));
                while (zeros-- > 0 && i < nn) lengths[static_cast<std::size_t>(i++)] = 0;
            }
        }
        return !in_.overrun() && h.build(lengths.data(), nn);
    }

    bool readCLen() {
        const int n = static_cast<int>(in_.bits(kCBits));
        if (n == 0) {
            const int c = static_cast<int>(in_.bits(kCBits));
            if (c >= kNc) return false;
            c_.single(c);
            return true;
        }
        if (n > kNc) return false;
        std::array<std::uint8_t, kNc> lengths{};
        int i = 0;
        while (i < n) {
            int c = pt_.decode(in_);
            if (c < 0 || in_.overrun()) return false;
            if (c <= 2) {
                c = c == 0 ? 1 : c == 1 ? static_cast<int>(in_.bits(4)) + 3 : static_cast<int>(in_.bits(kCBits)) + 20;
                if (i + c > kNc) return false;
                i += c; // already zero
            } else {
                lengths[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(c - 2);
            }
        }
        return !in_.overrun() && c_.build(lengths.data(), kNc);
    }

    std::size_t dictionary_;
    int np_, pbits_;
    std::uint32_t blockLeft_ = 0;
    Huffman pt_, c_, p_;
};

// -lh1-: Okumura's LZHUF. Literals and lengths 3 to 60 in an adaptive Huffman tree (rebuilt
// when the root's count reaches 8000 hex); the upper 6 bits of a position in a fixed code, the
// lower 6 bits plain. The window starts filled with spaces.
class AdaptiveHuffmanDecoder final : public LzDecoder {
public:
    AdaptiveHuffmanDecoder(ByteSource& source, std::uint64_t sizeBytes) : LzDecoder(source, sizeBytes, 4096) {
        for (int i = 0; i < kChars; ++i) {
            freq_[i] = 1;
            son_[i] = i + kT;
            parent_[i + kT] = i;
        }
        for (int i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[kT] = 0xFFFF;
        parent_[kRoot] = 0;
        // Position code: 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8.
        std::array<std::uint8_t, 64> lengths{};
        for (std::size_t i = 0; i < lengths.size(); ++i)
            lengths[i] = static_cast<std::uint8_t>(i < 1 ? 3 : i < 4 ? 4 : i < 12 ? 5 : i < 24 ? 6 : i < 48 ? 7 : 8);
        positions_.build(lengths.data(), 64);
    }

private:
    static constexpr int kChars = 256 - 3 + 60 + 1; // 314
    static constexpr int kT = kChars * 2 - 1;
    static constexpr int kRoot = kT - 1;
    static constexpr unsigned kMaxFreq = 0x8000;

    int next() override {
        int c = son_[kRoot];
        while (c < kT) {
            c = son_[c + static_cast<int>(in_.bits(1))];
            if (in_.overrun()) return fail(kDataEndsEarly);
        }
        c -= kT;
        update(c);
        if (c < 256) return c;
        const int high = positions_.decode(in_);
        const auto p = static_cast<std::size_t>(high) << 6 | in_.bits(6);
        copyFrom_ = pos_ - p - 1;
        copyLeft_ = static_cast<std::size_t>(c - 253);
        return 256;
    }

    void reconstruct() {
        int j = 0;
        for (int i = 0; i < kT; ++i) {
            if (son_[i] >= kT) {
                freq_[j] = (freq_[i] + 1) / 2;
                son_[j] = son_[i];
                ++j;
            }
        }
        for (int i = 0, k = kChars; k < kT; i += 2, ++k) {
            const unsigned f = freq_[k] = freq_[i] + freq_[i + 1];
            int at = k - 1;
            while (f < freq_[at]) --at;
            ++at;
            std::memmove(&freq_[at + 1], &freq_[at], sizeof(freq_[0]) * static_cast<std::size_t>(k - at));
            freq_[at] = f;
            std::memmove(&son_[at + 1], &son_[at], sizeof(son_[0]) * static_cast<std::size_t>(k - at));
            son_[at] = i;
        }
        for (int i = 0; i < kT; ++i) {
            const int k = son_[i];
            parent_[k] = i;
            if (k < kT) parent_[k + 1] = i;
        }
    }

    void update(int symbol) {
        if (freq_[kRoot] == kMaxFreq) reconstruct();
        int c = parent_[symbol + kT];
        do {
            const unsigned k = ++freq_[c];
            int l = c + 1;
            if (k > freq_[l]) {
                while (k > freq_[++l]) {
                }
                --l;
                freq_[c] = freq_[l];
                freq_[l] = k;
                const int i = son_[c];
                parent_[i] = l;
                if (i < kT) parent_[i + 1] = l;
                const int j = son_[l];
                son_[l] = i;
                parent_[j] = c;
                if (j < kT) parent_[j + 1] = c;
                son_[c] = j;
                c = l;
            }
        } while ((c = parent_[c]) != 0);
    }

    // Plain arrays: the tree code indexes with signed node numbers throughout.
    unsigned freq_[kT + 1] = {};
    int parent_[kT + kChars] = {};
    int son_[kT] = {};
    Huffman positions_;
};

// LArc -lzs-: a flag bit, then an 8-bit literal or an 11-bit window position and a 4-bit length
// (2 to 17). Positions are absolute in a 2 KB window of spaces whose output starts at 2048 - 17.
class LzsDecoder final : public LzDecoder {
public:
    LzsDecoder(ByteSource& source, std::uint64_t sizeBytes) : LzDecoder(source, sizeBytes, 2048) { pos_ = 2048 - 17; }

private:
    int next() override {
        if (in_.bits(1) != 0) return static_cast<int>(in_.bits(8));
        const std::size_t position = in_.bits(11);
        return copyAt(position, in_.bits(4) + 2);
    }
};

// LArc -lz5-: flag bytes (low bit first; 1 = literal), copies of two bytes: 12-bit absolute
// position (low byte, then high nibble) and length 3 to 18. The 4 KB window is preset with runs
// of every byte, ascending and descending bytes, zeros and spaces; output starts at 4096 - 18.
class Lz5Decoder final : public LzDecoder {
public:
    Lz5Decoder(ByteSource& source, std::uint64_t sizeBytes) : LzDecoder(source, sizeBytes, 4096) {
        std::size_t k = 0;
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 13; ++j) window_[k++] = static_cast<std::uint8_t>(i);
        for (int i = 0; i < 256; ++i) window_[k++] = static_cast<std::uint8_t>(i);
        for (int i = 0; i < 256; ++i) window_[k++] = static_cast<std::uint8_t>(255 - i);
        for (int i = 0; i < 128; ++i) window_[k++] = 0;
        pos_ = 4096 - 18; // the rest stays spaces
    }

private:
    int next() override {
        if (flagsLeft_ == 0) {
            flags_ = in_.bits(8);
            flagsLeft_ = 8;
        }
        const bool literal = (flags_ & 1) != 0;
        flags_ >>= 1;
        --flagsLeft_;
        if (literal) return static_cast<int>(in_.bits(8));
        const std::uint32_t low = in_.bits(8), high = in_.bits(8);
        return copyAt(low | (high & 0xF0) << 4, (high & 0x0F) + 3);
    }

    std::uint32_t flags_ = 0;
    int flagsLeft_ = 0;
};

// ARJ method 4: a length in unary-prefixed form (0 = literal of 8 bits; n = copy of n + 2
// bytes), then a position with 9 to 12 plain bits after its unary prefix.
class ArjFastestDecoder final : public LzDecoder {
public:
    ArjFastestDecoder(ByteSource& source, std::uint64_t sizeBytes) : LzDecoder(source, sizeBytes, std::size_t(1) << 15) {}

private:
    static constexpr std::size_t kDictionary = 26624;

    std::uint32_t unary(int firstWidth, int stopWidth) {
        std::uint32_t plus = 0, power = 1u << firstWidth;
        int width = firstWidth;
        for (; width < stopWidth; ++width) {
            if (in_.bits(1) == 0) break;
            plus += power;
            power <<= 1;
        }
        return plus + in_.bits(width);
    }

    int next() override {
        const std::uint32_t length = unary(0, 7);
        if (length == 0) return static_cast<int>(in_.bits(8));
        const std::uint32_t position = unary(9, 13);
        return copyBack(length + 2, std::size_t(position) + 1, kDictionary);
    }
};

} // namespace

std::unique_ptr<EntryDecoder> makeLzDecoder(LzMethod method, ByteSource& source, std::uint64_t sizeBytes) {
    switch (method) {
    case LzMethod::Lh1: return std::make_unique<AdaptiveHuffmanDecoder>(source, sizeBytes);
    case LzMethod::Lh4: return std::make_unique<StaticHuffmanDecoder>(source, sizeBytes, 4096, 14, 4);
    case LzMethod::Lh5: return std::make_unique<StaticHuffmanDecoder>(source, sizeBytes, 8192, 14, 4);
    case LzMethod::Lh6: return std::make_unique<StaticHuffmanDecoder>(source, sizeBytes, 32768, 16, 5);
    case LzMethod::Lh7: return std::make_unique<StaticHuffmanDecoder>(source, sizeBytes, 65536, kMaxNp, 5);
    case LzMethod::Lzs: return std::make_unique<LzsDecoder>(source, sizeBytes);
    case LzMethod::Lz5: return std::make_unique<Lz5Decoder>(source, sizeBytes);
    case LzMethod::Arj: return std::make_unique<StaticHuffmanDecoder>(source, sizeBytes, 26624, kMaxNp, 5);
    case LzMethod::Arj4: return std::make_unique<ArjFastestDecoder>(source, sizeBytes);
    }
    return nullptr;
}

} // namespace readers
