// LZX as Cabinet folders use it: a window of 2^15 to 2^21 bytes, verbatim, aligned-offset and
// uncompressed blocks, three repeated offsets, code lengths sent as deltas against the previous
// block's, and the E8 call translation undone on each 32 KB frame. The bits are 16-bit
// little-endian words read from the top bit down; every data block holds one frame and starts on
// a word of its own, so the bit reader restarts with each block.
#include "readers/cab_decoders.h"
#include "readers/cab_window.h"
#include "readers/legacy_input.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace readers {

namespace {

// Turns compressed data blocks into output frames, one decodeBlock call per frame, in stream
// order. WordBits supplies the bits, readHeader opens a block and builds its HuffCode tables, and
// decodeCodes or copyRaw then fills the window until the block or the frame runs out. Blocks and
// frames end independently of each other, so the bytes a block still owes, its tables, the code
// lengths and the three repeated offsets live on between calls. The call translation is undone
// last, on the finished frame. The first error is kept and returned by later calls.
constexpr int kLiterals = 256;
constexpr int kLengthSymbols = 249;
constexpr int kPretreeSymbols = 20;
constexpr int kAlignedSymbols = 8;
constexpr int kMaxSlots = 50;
constexpr int kMaxMainSymbols = kLiterals + kMaxSlots * 8;
constexpr int kMinMatch = 2;
constexpr int kE8Frames = 32768; // translation covers the first 1 GB only

// Each slot starts where the one before ends: slots 4 and 5 take one extra bit and start at 4 and
// 6, slots 6 and 7 take two and start at 8 and 12. From slot 36 on the extra bits stay at 17, so
// 50 slots reach exactly 2^21.
struct SlotTables {
    std::array<std::uint8_t, kMaxSlots> extra{};
    std::array<std::uint32_t, kMaxSlots> base{};
    SlotTables() {
        std::uint32_t b = 0;
        for (int i = 0; i < kMaxSlots; ++i) {
            extra[std::size_t(i)] = std::uint8_t(i < 4 ? 0 : std::min(17, i / 2 - 1));
            base[std::size_t(i)] = b;
            b += std::uint32_t(1) << extra[std::size_t(i)];
        }
    }
};
const SlotTables kSlots;

// Needs windowBits in 15 to 21, which makeLzxDecoder checks; the count is the number of slots
// whose ranges add up to the window size, as 30 slots do for 2^15.
int slotsFor(int windowBits) {
    static constexpr std::array<int, 7> kCounts = {30, 32, 34, 36, 38, 42, 50};
    return kCounts[std::size_t(windowBits - 15)];
}

/// 16-bit little-endian words, top bit first; zeros past the end, counted.
class WordBits {
public:
    void reset(std::span<const std::uint8_t> in) {
        at_ = in.data();
        end_ = at_ + in.size();
        buffer_ = 0;
        count_ = 0;
        overrun_ = 0;
    }
    std::uint32_t peek(int n) {
        ensure(n);
        // The unread bits sit at the top of buffer_, so n must be at least 1: a shift by 64 is
        // undefined, which is why bits() answers 0 bits by itself.
        return std::uint32_t(buffer_ >> (64 - n));
    }
    void drop(int n) {
        buffer_ <<= n;
        count_ -= n;
    }
    std::uint32_t bits(int n) {
        if (n == 0) return 0;
        const std::uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Peeking ahead may pull in padding that is never used, so padding alone is no error. With two
    // padding bytes and 16 bits still buffered nothing false was consumed; with 13 left, three
    // padding bits were.
    bool overrun() const { return overrun_ * 8 > std::size_t(count_); }
    /// Drops the 1 to 16 bits up to the next word and hands buffered whole words back, so the
    /// bytes that follow can be read as they are. False when the data has ended.
    bool alignToBytes() {
        ensure(16);
        // A reader already on a word boundary skips a whole word. With 20 bits buffered, 4 are
        // dropped and the remaining 16 go back as two bytes.
        drop(count_ % 16 != 0 ? count_ % 16 : 16);
        if (overrun_ > 0) return false;
        at_ -= count_ / 8;
        buffer_ = 0;
        count_ = 0;
        return true;
    }
    bool byte(std::uint8_t& out) {
        if (at_ == end_) return false;
        out = *at_++;
        return true;
    }
    std::size_t bytesLeft() const { return std::size_t(end_ - at_); }
    const std::uint8_t* here() const { return at_; }
    void skipBytes(std::size_t n) { at_ += n; }

private:
    void ensure(int n) {
        while (count_ < n) {
            std::uint64_t word = 0;
            if (end_ - at_ >= 2) {
                word = std::uint64_t(at_[0]) | std::uint64_t(at_[1]) << 8;
                at_ += 2;
            } else {
                if (at_ != end_) word = *at_++;
                overrun_ += at_ == end_ && word == 0 ? 2 : 1;
            }
            buffer_ |= word << (48 - count_);
            count_ += 16;
        }
    }
    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
    std::size_t overrun_ = 0;
};

/// Canonical Huffman code of up to 16 bits: a table for the first `kFastBits` bits, counted
/// decoding for longer codes.
class HuffCode {
public:
    /// False when the lengths describe no complete code; all zero gives an empty code that
    /// fails only when used.
    bool build(const std::uint8_t* lengths, int symbols) {
        counts_.fill(0);
        for (int i = 0; i < symbols; ++i) ++counts_[lengths[i]];
        counts_[0] = 0;
        empty_ = true;
        // Counts the codes still free at each length: lengths 1, 2, 2 give 1, then 0. Below zero
        // means too many codes, and anything left after 16 bits means a gap.
        int left = 1;
        for (int len = 1; len <= 16; ++len) {
            left = left * 2 - counts_[std::size_t(len)];
            if (left < 0) return false;
            if (counts_[std::size_t(len)] != 0) empty_ = false;
        }
        if (empty_) return true;
        if (left != 0) return false;
        // offsets[len] is where symbols of that length begin in sorted_, which ends up ordered by
        // length and then by symbol, the canonical order both decoding paths rely on.
        std::array<std::uint16_t, 18> offsets{};
        for (int len = 1; len <= 16; ++len)
            offsets[std::size_t(len) + 1] = std::uint16_t(offsets[std::size_t(len)] + counts_[std::size_t(len)]);
        sorted_.assign(std::size_t(symbols), 0);
        for (int i = 0; i < symbols; ++i)
            if (lengths[i] != 0) sorted_[offsets[lengths[i]]++] = std::uint16_t(i);
        // Zero marks a prefix whose code is longer than kFastBits; a real entry is never zero
        // because its low five bits hold a length of at least 1.
        fast_.fill(0);
        std::uint32_t code = 0;
        std::size_t index = 0;
        for (int len = 1; len <= kFastBits; ++len) {
            for (int k = 0; k < counts_[std::size_t(len)]; ++k, ++code, ++index) {
                // Every index that begins with the code gets the entry: the 3-bit code 110 fills
                // 768 to 895.
                const std::uint32_t first = code << (kFastBits - len);
                const std::uint32_t span = std::uint32_t(1) << (kFastBits - len);
                for (std::uint32_t j = 0; j < span; ++j)
                    fast_[first + j] = std::uint32_t(sorted_[index]) << 5 | std::uint32_t(len);
            }
            code <<= 1;
        }
        return true;
    }
    /// The next symbol, or -1 when the code is empty.
    int decode(WordBits& in) const {
        if (empty_) return -1;
        const std::uint32_t v = in.peek(16);
        const std::uint32_t e = fast_[v >> (16 - kFastBits)];
        if (e != 0) {
            in.drop(int(e & 31));
            return int(e >> 5);
        }
        // first is the lowest code of the current length and index its place in sorted_, so code -
        // first picks the symbol within that length.
        int first = 0, index = 0;
        for (int len = 1; len <= 16; ++len) {
            const int code = int(v >> (16 - len));
            const int count = counts_[std::size_t(len)];
            if (code - first < count) {
                in.drop(len);
                return sorted_[std::size_t(index + code - first)];
            }
            index += count;
            first = (first + count) << 1;
        }
        return -1;
    }

private:
    static constexpr int kFastBits = 10;
    std::array<std::uint32_t, std::size_t(1) << kFastBits> fast_{};
    std::array<int, 17> counts_{};
    std::vector<std::uint16_t> sorted_;
    bool empty_ = true;
};

// The header field has three bits, so other values can arrive here by the cast; readHeader refuses
// them, and None too.
enum class BlockType { None = 0, Verbatim = 1, Aligned = 2, Uncompressed = 3 };

class LzxDecoder final : public CabBlockDecoder {
public:
    explicit LzxDecoder(int windowBits)
        : window_(windowBits),
          mainSymbols_(kLiterals + slotsFor(windowBits) * 8) {}

    const char* decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        // The state after an error no longer matches the stream, so later blocks get the same
        // error.
        if (failed_) return failed_;
        if (out.size() > kCabBlockBytes) return fail(kCabBlockSize);
        in_.reset(in);
        window_.beginFrame(out);
        if (!started_) {
            started_ = true;
            // Sent once, before the first block header: a flag and, if it is set, the 32-bit
            // translation size with its high half first.
            if (in_.bits(1) != 0) {
                const std::uint32_t high = in_.bits(16);
                e8Size_ = std::int32_t(high << 16 | in_.bits(16));
            }
        }
        while (!window_.frameFull()) {
            // A frame may hold several blocks and a block may span frames, so a header is read
            // only once the previous block is used up.
            if (blockLeft_ == 0 && !readHeader()) return failed_;
            const char* why = type_ == BlockType::Uncompressed ? copyRaw() : decodeCodes();
            if (why != nullptr) return fail(why);
        }
        if (in_.overrun()) return fail(kDataEndsEarly);
        // Matches refer to untranslated bytes, so this waits for the whole frame. It also uses
        // frame_ as this frame's index, hence the increment afterwards.
        translateE8(out);
        ++frame_;
        return nullptr;
    }

private:
    const char* fail(const char* why) {
        failed_ = why;
        return why;
    }

    bool readHeader() {
        type_ = BlockType(in_.bits(3));
        const std::uint32_t high = in_.bits(16);
        // A 24-bit size in output bytes, high part first: 0x0123 and then 0x45 give 0x012345.
        blockLeft_ = high << 8 | in_.bits(8);
        if (in_.overrun()) return fail(kDataEndsEarly), false;
        switch (type_) {
        case BlockType::Aligned: {
            std::array<std::uint8_t, kAlignedSymbols> lens{};
            for (auto& l : lens) l = std::uint8_t(in_.bits(3));
            if (!aligned_.build(lens.data(), kAlignedSymbols)) return fail(kBadCodeTable), false;
            [[fallthrough]];
        }
        case BlockType::Verbatim:
            // The literal and match parts of the main alphabet each come with their own pretree.
            // The arrays still hold the previous lengths, which the deltas need.
            if (!readLengths(mainLengths_.data(), 0, kLiterals) ||
                !readLengths(mainLengths_.data(), kLiterals, mainSymbols_) ||
                !readLengths(lengthLengths_.data(), 0, kLengthSymbols))
                return false;
            if (in_.overrun()) return fail(kDataEndsEarly), false;
            if (!main_.build(mainLengths_.data(), mainSymbols_) || !lengths_.build(lengthLengths_.data(), kLengthSymbols))
                return fail(kBadCodeTable), false;
            return true;
        case BlockType::Uncompressed: {
            if (!in_.alignToBytes() || in_.bytesLeft() < 12) return fail(kDataEndsEarly), false;
            // An uncompressed block replaces all three repeated offsets with 32-bit little-endian
            // values, the 12 bytes checked for above.
            for (auto& r : repeats_) {
                const std::uint8_t* p = in_.here();
                r = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
                in_.skipBytes(4);
            }
            rawOdd_ = (blockLeft_ & 1) != 0;
            return true;
        }
        default: return fail(kCabBadBlockType), false;
        }
    }

    /// Code lengths `first`..`last` of `lens`, as deltas coded with a pretree of their own.
    bool readLengths(std::uint8_t* lens, int first, int last) {
        std::array<std::uint8_t, kPretreeSymbols> preLens{};
        for (auto& l : preLens) l = std::uint8_t(in_.bits(4));
        if (!pretree_.build(preLens.data(), kPretreeSymbols)) return fail(kBadCodeTable), false;
        for (int x = first; x < last;) {
            // Padding zeros could otherwise go on decoding as valid lengths after the data has
            // ended.
            if (in_.overrun()) return fail(kDataEndsEarly), false;
            int z = pretree_.decode(in_);
            if (z < 0) return fail(kBadCode), false;
            if (z == 17 || z == 18) {
                // Runs of 4 to 19 or 20 to 51 zero lengths, cut off at last so that they cannot
                // leave the range.
                const int run = z == 17 ? 4 + int(in_.bits(4)) : 20 + int(in_.bits(5));
                for (int k = 0; k < run && x < last; ++k) lens[x++] = 0;
            } else if (z == 19) {
                const int run = 4 + int(in_.bits(1));
                z = pretree_.decode(in_);
                if (z < 0 || z > 16) return fail(kBadCode), false;
                // The delta is taken from the old length of the first entry only, and the result
                // is repeated over the run of 4 or 5.
                const auto value = std::uint8_t((lens[x] + 17 - z) % 17);
                for (int k = 0; k < run && x < last; ++k) lens[x++] = value;
            } else {
                // Lengths wrap modulo 17, which keeps them within 0 to 16 as HuffCode::build
                // requires: an old 5 with z = 7 gives 15.
                lens[x] = std::uint8_t((lens[x] + 17 - z) % 17);
                ++x;
            }
        }
        return true;
    }

    const char* copyRaw() {
        while (blockLeft_ > 0 && !window_.frameFull()) {
            std::uint8_t b = 0;
            if (!in_.byte(b)) return kDataEndsEarly;
            window_.put(b);
            --blockLeft_;
        }
        // An odd-sized raw block is followed by a pad byte that brings the reader back to a word
        // boundary. Its absence at the end of the data is no error.
        if (blockLeft_ == 0 && rawOdd_) {
            std::uint8_t pad = 0;
            (void)in_.byte(pad);
            rawOdd_ = false;
        }
        return nullptr;
    }

    const char* decodeCodes() {
        while (blockLeft_ > 0 && !window_.frameFull()) {
            if (in_.overrun()) return kDataEndsEarly;
            const int symbol = main_.decode(in_);
            if (symbol < 0) return kBadCode;
            if (symbol < kLiterals) {
                window_.put(std::uint8_t(symbol));
                --blockLeft_;
                continue;
            }
            // Symbol 300 is 44 past the literals: header 4 and slot 5, so length 6. Header 7 means
            // length 9 or more, with the rest coded separately.
            const int header = (symbol - kLiterals) & 7;
            const int slot = (symbol - kLiterals) >> 3;
            std::uint32_t length = std::uint32_t(header) + kMinMatch;
            if (header == 7) {
                const int footer = lengths_.decode(in_);
                if (footer < 0) return kBadCode;
                length += std::uint32_t(footer);
            }
            std::uint32_t distance;
            if (slot < 3) {
                distance = repeats_[std::size_t(slot)];
                // A swap with the front, not a rotation: slot 2 turns {10, 20, 30} into {30, 20,
                // 10}. Slot 0 changes nothing.
                repeats_[std::size_t(slot)] = repeats_[0];
                repeats_[0] = distance;
            } else {
                const int extra = kSlots.extra[std::size_t(slot)];
                // The first three slots stand for the repeats, so coded positions lie 2 above the
                // distance: slot 3 means distance 1.
                distance = kSlots.base[std::size_t(slot)] - 2;
                if (type_ == BlockType::Aligned && extra >= 3) {
                    // The low three bits come from the aligned code and only the upper ones are
                    // read raw. Slot 8, with base 16 and three extra bits, gives 14 + low.
                    distance += in_.bits(extra - 3) << 3;
                    const int low = aligned_.decode(in_);
                    if (low < 0) return kBadCode;
                    distance += std::uint32_t(low);
                } else {
                    distance += in_.bits(extra);
                }
                repeats_[2] = repeats_[1];
                repeats_[1] = repeats_[0];
                repeats_[0] = distance;
            }
            // A match may not run past its block; this also keeps the unsigned blockLeft_ from
            // wrapping below zero.
            if (length > blockLeft_) return kCabBlockSize;
            if (const char* why = window_.copy(distance, length)) return why;
            blockLeft_ -= length;
        }
        return nullptr;
    }

    /// Calls (E8) carry absolute targets in the stream; back to the relative ones.
    void translateE8(std::span<std::uint8_t> frame) const {
        // A size of 0 means no translation was asked for. The last 10 bytes of a frame are left
        // alone, and the size test keeps the subtraction below from wrapping.
        if (e8Size_ == 0 || frame_ >= kE8Frames || frame.size() <= 10) return;
        const std::int64_t start = std::int64_t(frame_) * std::int64_t(kCabBlockBytes);
        for (std::size_t i = 0; i < frame.size() - 10;) {
            if (frame[i] != 0xE8) {
                ++i;
                continue;
            }
            std::uint8_t* p = frame.data() + i + 1;
            const auto target = std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                             std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
            const std::int64_t here = start + std::int64_t(i);
            if (target >= -here && target < e8Size_) {
                // With here = 1000, a target of 1500 becomes 500. A negative one wraps by the
                // size: -200 with e8Size_ 12000 becomes 11800.
                const std::int64_t relative = target >= 0 ? target - here : std::int64_t(target) + e8Size_;
                const auto v = std::uint32_t(relative);
                for (int k = 0; k < 4; ++k) p[k] = std::uint8_t(v >> (8 * k));
            }
            // The four operand bytes are skipped even when left unchanged, so an E8 among them
            // does not count as a call.
            i += 5;
        }
    }

    CabWindow window_;
    int mainSymbols_;
    std::array<std::uint8_t, kMaxMainSymbols> mainLengths_{};
    std::array<std::uint8_t, kLengthSymbols> lengthLengths_{};
    HuffCode main_, lengths_, aligned_, pretree_;
    // Start at 1 and carry over from block to block and frame to frame; only matches and
    // uncompressed block headers change them.
    std::array<std::uint32_t, 3> repeats_ = {1, 1, 1};
    BlockType type_ = BlockType::None;
    std::uint32_t blockLeft_ = 0;
    bool rawOdd_ = false;
    bool started_ = false;
    std::int32_t e8Size_ = 0;
    std::uint32_t frame_ = 0;
    WordBits in_;
    const char* failed_ = nullptr;
};

} // namespace

std::unique_ptr<CabBlockDecoder> makeLzxDecoder(int windowBits) {
    // Outside this range slotsFor would index past its table, so the caller gets null instead of a
    // decoder.
    if (windowBits < 15 || windowBits > 21) return nullptr;
    return std::make_unique<LzxDecoder>(windowBits);
}

} // namespace readers
