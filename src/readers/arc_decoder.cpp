#include "readers/arc_decoder.h"

#include <algorithm>
#include <array>
#include <vector>

namespace readers {

namespace {

// Both are negative, so they cannot be mistaken for a byte value of 0 to 255, and a single test
// for below zero catches either.
constexpr int kEnd = -1, kFailed = -2;

/// One step of the chain that turns ARC data into the file: each gives the next byte, kEnd, or
/// kFailed after recording why in the shared error; `read` gives many at once (0 at the end).
class Stage {
public:
    // Holds a reference to the owner's pointer, not a copy, so the owner's pointer must outlive
    // the stage.
    explicit Stage(const char*& error) : error_(error) {}
    virtual ~Stage() = default;
    virtual int get() = 0;
    // A result of 0 also follows a failure; the caller must look at the shared error to tell the
    // two apart.
    virtual std::size_t read(std::uint8_t* out, std::size_t capacity) = 0;

protected:
    int fail(const char* why) {
        error_ = why;
        return kFailed;
    }
    bool refuse(const char* why) {
        error_ = why;
        return false;
    }
    const char*& error_;
};

/// `read` through the stage's own `get`, which the compiler can call directly in a final class.
template <class FinalStage>
std::size_t readBytes(FinalStage& stage, std::uint8_t* out, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity) {
        const int c = stage.FinalStage::get();
        // Bytes gathered before an end or a failure are still returned; the negative value itself
        // is dropped, and only the shared error keeps the reason.
        if (c < 0) break;
        out[n++] = static_cast<std::uint8_t>(c);
    }
    return n;
}

class RawStage final : public Stage {
public:
    RawStage(const char*& error, ByteSource& source) : Stage(error), feed_(source) {}
    int get() override { return feed_.atEnd() ? kEnd : feed_.next(); }
    std::size_t read(std::uint8_t* out, std::size_t capacity) override { return readBytes(*this, out, capacity); }

private:
    ByteFeed feed_;
};

/// Method 3's run-length step: 90 hex then a count n repeats the last byte n - 1 more times;
/// 90 00 stands for 90 itself (and leaves the last byte as it was).
class RunLengthStage final : public Stage {
public:
    RunLengthStage(const char*& error, std::unique_ptr<Stage> inner) : Stage(error), inner_(std::move(inner)) {}
    int get() override {
        // A run is paid out one byte per call, so it can continue across the boundary between two
        // reads.
        if (repeatLeft_ > 0) {
            --repeatLeft_;
            return last_;
        }
        for (;;) {
            const int c = next();
            if (c < 0) return c;
            // Only literal bytes update last_. It starts as 0, so a run before any literal repeats
            // zero.
            if (c != kDle) return last_ = c;
            const int n = next();
            if (n < 0) return n;
            // last_ is left alone, so in 41 90 00 90 03 the final run repeats 41, not 90.
            if (n == 0) return kDle;
            // One repeat is returned now and n - 2 remain: 41 90 04 gives 41 once as a literal,
            // once here and twice from repeatLeft_, four in all. A count of 1 adds nothing, and
            // the loop goes on to the next byte.
            if (n >= 2) {
                repeatLeft_ = n - 2;
                return last_;
            }
        }
    }

    std::size_t read(std::uint8_t* out, std::size_t capacity) override { return readBytes(*this, out, capacity); }

private:
    static constexpr int kDle = 0x90;
    /// The inner stage's next byte, taken in blocks.
    int next() {
        if (at_ == length_) {
            at_ = 0;
            length_ = inner_->read(buffer_.data(), buffer_.size());
            // An empty block means end or failure, and the shared error decides which. The indexes
            // stay equal, so another call asks the inner stage again.
            if (length_ == 0) return error_ != nullptr ? kFailed : kEnd;
        }
        return buffer_[at_++];
    }
    std::unique_ptr<Stage> inner_;
    int last_ = 0, repeatLeft_ = 0;
    std::array<std::uint8_t, 8192> buffer_{};
    std::size_t at_ = 0, length_ = 0;
};

/// Method 4: a node count, that many pairs of 16-bit children (a child below 0 is the leaf
/// -(child + 1); leaf 256 ends the data), then codes read from the low bit of each byte up.
/// arc 5.21 cuts its data off inside the end code (the last byte holds only its first bits), so
/// the end of the data ends the codes too; an entry cut short is then shorter than its size.
class SqueezeStage final : public Stage {
public:
    SqueezeStage(const char*& error, ByteSource& source) : Stage(error), in_(source) {}
    int get() override {
        if (!started_ && !start()) return kFailed;
        if (nodes_.empty() || in_.atEnd()) return kEnd;
        int i = 0;
        while (i >= 0) {
            i = nodes_[static_cast<std::size_t>(i)][in_.bits(1)];
            if (in_.overrun()) return kEnd;
        }
        const int symbol = -(i + 1);
        return symbol == kEof ? kEnd : symbol;
    }
    std::size_t read(std::uint8_t* out, std::size_t capacity) override { return readBytes(*this, out, capacity); }

private:
    static constexpr int kEof = 256;
    bool start() {
        started_ = true;
        const std::uint32_t count = in_.bits(16);
        // A binary tree with 257 leaves, 256 byte values and the end mark, has 256 inner nodes, so
        // no larger count is needed.
        if (count > kEof) return refuse(kBadCodeTable);
        nodes_.resize(count);
        for (auto& node : nodes_) {
            for (int& child : node) {
                // The cast restores the sign: ffbe hex becomes -66, a leaf, where the plain value
                // would be 65470.
                child = static_cast<std::int16_t>(in_.bits(16));
                // This range check is what lets get index nodes_ unchecked and guarantees that
                // each leaf is a symbol from 0 to 256.
                if (child >= static_cast<int>(count) || child < -(kEof + 1)) return refuse(kBadCodeTable);
            }
        }
        if (in_.overrun()) return refuse(kDataEndsEarly);
        return true;
    }

    LsbBitReader in_;
    std::vector<std::array<int, 2>> nodes_;
    bool started_ = false;
};

/// Methods 8 and 9: LZW as Unix compress does it in block mode (codes of 9 bits growing to the
/// maximum, 256 clears the table, 257 is the first free code); codes come in groups of as many
/// bytes as the width, and a group is abandoned when the width changes.
class DynamicLzwStage final : public Stage {
public:
    // The tables have one slot per possible code, 4096 for 12 bits and 8192 for 13. maxMaxCode_
    // must stay declared before the vectors, since their sizes use it and members are initialized
    // in declaration order.
    DynamicLzwStage(const char*& error, ByteSource& source, int maxBits, bool bitsByte)
        : Stage(error), feed_(source), maxBits_(maxBits), maxMaxCode_(1 << maxBits), bitsByte_(bitsByte),
          prefix_(static_cast<std::size_t>(maxMaxCode_)), suffix_(static_cast<std::size_t>(maxMaxCode_)),
          stack_(static_cast<std::size_t>(maxMaxCode_) + 1) {
        for (int c = 0; c < 256; ++c) suffix_[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
    }

    int get() override {
        // A string is decoded from its last byte to its first, so popping the stack gives it in
        // the right order. New codes are read only once it is empty.
        if (top_ > 0) return stack_[--top_];
        if (first_) {
            first_ = false;
            // With bitsByte_ set, the data opens with a byte naming the maximum width, which must
            // match the one given to the constructor.
            if (bitsByte_ && (feed_.atEnd() || feed_.next() != maxBits_)) return fail(kBadCodeTable);
            const int code = getCode();
            if (code < 0) return kEnd;
            // No string exists yet for a longer code to refer to, so the first must be a plain
            // byte.
            if (code >= 256) return fail(kBadCode);
            oldCode_ = finChar_ = code;
            return code;
        }
        int code = getCode();
        if (code < 0) return kEnd;
        if (code == kClear) {
            clearFlag_ = true;
            // One below the first free code, because the code after a clear has no predecessor in
            // the new table. The entry added for it below lands in slot 256, the clear code's own
            // number, and real entries start at 257 again.
            freeEnt_ = kFirst - 1;
            code = getCode();
            if (code < 0) return kEnd;
        }
        const int inCode = code;
        // The code may name the entry this step is about to add: the previous string plus its own
        // first byte. After code 97, code 257 pushes 97, expands old code 97 and so yields two
        // bytes of 97. Anything higher is an error.
        if (code >= freeEnt_) {
            if (code > freeEnt_) return fail(kBadCode);
            stack_[top_++] = static_cast<std::uint8_t>(finChar_);
            code = oldCode_;
        }
        while (code >= 256) {
            // Keeps one place for the push after the loop and bounds the walk along the prefixes.
            if (top_ >= stack_.size() - 1) return fail(kBadCode);
            stack_[top_++] = suffix_[static_cast<std::size_t>(code)];
            code = prefix_[static_cast<std::size_t>(code)];
        }
        finChar_ = suffix_[static_cast<std::size_t>(code)];
        stack_[top_++] = static_cast<std::uint8_t>(finChar_);
        // A full table is kept as it is until a clear code arrives.
        if (freeEnt_ < maxMaxCode_) {
            prefix_[static_cast<std::size_t>(freeEnt_)] = static_cast<std::uint16_t>(oldCode_);
            suffix_[static_cast<std::size_t>(freeEnt_)] = static_cast<std::uint8_t>(finChar_);
            ++freeEnt_;
        }
        // Must be the code as read; code itself has been walked down to a single byte by now.
        oldCode_ = inCode;
        return stack_[--top_];
    }
    std::size_t read(std::uint8_t* out, std::size_t capacity) override { return readBytes(*this, out, capacity); }

private:
    static constexpr int kClear = 256, kFirst = 257, kInitBits = 9;

    int getCode() {
        if (clearFlag_ || offset_ >= size_ || freeEnt_ > maxCode_) {
            // The width grows when the next free code no longer fits: at 512 with 9 bits it
            // becomes 10. At full width the limit is the table size itself, which freeEnt_ never
            // exceeds, so growth stops.
            if (freeEnt_ > maxCode_) {
                ++nBits_;
                maxCode_ = nBits_ >= maxBits_ ? maxMaxCode_ : (1 << nBits_) - 1;
            }
            if (clearFlag_) {
                nBits_ = kInitBits;
                maxCode_ = (1 << nBits_) - 1;
                clearFlag_ = false;
            }
            // nBits_ bytes hold exactly eight codes. Starting again at offset 0 drops whatever was
            // left of the old group, as the format requires after a width change or clear.
            int got = 0;
            while (got < nBits_ && !feed_.atEnd()) group_[static_cast<std::size_t>(got++)] = feed_.next();
            if (got == 0) return -1;
            offset_ = 0;
            // The bound for offsets at which a whole code still fits. Nine bytes of 9-bit codes
            // give 72 - 8 = 64, so the eighth code at bit 63 passes and bit 72 does not.
            size_ = got * 8 - (nBits_ - 1);
        }
        // The last group can be too short for even one code; one byte at 9 bits gives a size of 0.
        if (offset_ >= size_) return -1;
        // At most 13 bits from bit 7 of a byte: four bytes hold them (the group has room).
        const auto at = static_cast<std::size_t>(offset_ >> 3);
        const std::uint32_t word = std::uint32_t(group_[at]) | std::uint32_t(group_[at + 1]) << 8 |
                                   std::uint32_t(group_[at + 2]) << 16 | std::uint32_t(group_[at + 3]) << 24;
        const auto code = static_cast<int>((word >> (offset_ & 7)) & ((1u << nBits_) - 1));
        offset_ += nBits_;
        return code;
    }

    ByteFeed feed_;
    int maxBits_, maxMaxCode_;
    bool bitsByte_;
    std::vector<std::uint16_t> prefix_;
    std::vector<std::uint8_t> suffix_, stack_;
    std::size_t top_ = 0;
    // The widest group is 13 bytes, and the four-byte load in getCode reaches index 14 at most.
    std::array<std::uint8_t, 16> group_{};
    int nBits_ = kInitBits, maxCode_ = (1 << kInitBits) - 1, freeEnt_ = kFirst;
    int offset_ = 0, size_ = 0;
    bool clearFlag_ = false, first_ = true;
    int oldCode_ = 0, finChar_ = 0;
};

/// Methods 5 to 7: fixed 12-bit codes (high bits first) into a 4096-slot string table whose
/// slots are chosen by hashing predecessor and follower (mid-square for 5 and 6, a multiply for
/// 7), collisions chained from the slot 101 further on. The table fills once and is then kept.
class OldLzwStage final : public Stage {
public:
    OldLzwStage(const char*& error, ByteSource& source, bool fastHash) : Stage(error), in_(source), fastHash_(fastHash) {
        // Codes are slot numbers, so these single bytes must go in first and in this order: each
        // collision depends on what is already stored.
        for (int c = 0; c < 256; ++c) add(kNoPredecessor, c);
    }

    int get() override {
        if (top_ > 0) return stack_[--top_];
        const int newCode = getCode();
        if (newCode < 0) return kEnd;
        if (first_) {
            first_ = false;
            // Only the single-byte entries exist at this point, so a used slot yields its one byte
            // directly.
            if (!table_[static_cast<std::size_t>(newCode)].used) return fail(kBadCode);
            oldCode_ = newCode;
            return finChar_ = table_[static_cast<std::size_t>(newCode)].follower;
        }
        int code = newCode;
        // An empty slot is taken as the entry about to be added below: the previous string
        // followed by its own first byte, which is pushed first because it comes out last.
        if (!table_[static_cast<std::size_t>(code)].used) {
            code = oldCode_;
            stack_[top_++] = static_cast<std::uint8_t>(finChar_);
        }
        while (table_[static_cast<std::size_t>(code)].predecessor != kNoPredecessor) {
            if (top_ >= stack_.size() - 1) return fail(kBadCode);
            stack_[top_++] = table_[static_cast<std::size_t>(code)].follower;
            code = table_[static_cast<std::size_t>(code)].predecessor;
        }
        finChar_ = table_[static_cast<std::size_t>(code)].follower;
        stack_[top_++] = static_cast<std::uint8_t>(finChar_);
        // The 3840 additions left after the 256 single bytes fill the table exactly; from then on
        // every 12-bit code is in use.
        if (codesLeft_ > 0) {
            add(oldCode_, finChar_);
            --codesLeft_;
        }
        oldCode_ = newCode;
        return stack_[--top_];
    }
    std::size_t read(std::uint8_t* out, std::size_t capacity) override { return readBytes(*this, out, capacity); }

private:
    static constexpr int kTableSize = 4096;
    static constexpr std::uint16_t kNoPredecessor = 0xFFFF;
    struct Slot {
        bool used = false;
        std::uint16_t next = 0, predecessor = 0;
        std::uint8_t follower = 0;
    };

    int getCode() {
        // Twelve bits give 0 to 4095, so the result can index table_ without a check. A partial
        // code at the end of the data counts as the end.
        const auto code = static_cast<int>(in_.bits(12));
        return in_.overrun() ? -1 : code;
    }

    unsigned hash(unsigned predecessor, unsigned follower) const {
        // The sum wraps at 16 bits, so a single byte 65 with predecessor ffff gives 64. The
        // mid-square then picks slot 64 (2112 squared, shifted by 6, low 12 bits), and the
        // multiply picks slot 2112.
        const unsigned sum = (predecessor + follower) & 0xFFFF;
        if (fastHash_) return (sum * 15073u) & 0xFFF;
        const std::uint32_t local = (sum | 0x0800u) & 0xFFFF;
        return ((local * local) >> 6) & 0xFFF;
    }

    void add(int predecessor, int follower) {
        unsigned at = hash(static_cast<unsigned>(predecessor), static_cast<unsigned>(follower));
        if (table_[at].used) {
            // A next of 0 marks the end of a chain. The new entry is linked there, and the guards
            // keep both searches finite.
            for (int guard = 0; table_[at].next != 0 && guard < kTableSize; ++guard) at = table_[at].next;
            // The search starts from the chain's last slot, not the hashed one, and wraps: from
            // 4000 it begins at 5. Codes are slot numbers, so a different probe order would change
            // their meaning.
            unsigned free = (at + 101) & 0xFFF;
            for (int guard = 0; table_[free].used && guard < kTableSize; ++guard) free = (free + 1) & 0xFFF;
            if (table_[free].used) return;
            table_[at].next = static_cast<std::uint16_t>(free);
            at = free;
        }
        table_[at] = Slot{true, 0, static_cast<std::uint16_t>(predecessor), static_cast<std::uint8_t>(follower)};
    }

    MsbBitReader in_;
    bool fastHash_;
    std::array<Slot, kTableSize> table_{};
    std::array<std::uint8_t, kTableSize + 2> stack_{};
    std::size_t top_ = 0;
    int codesLeft_ = kTableSize - 256;
    bool first_ = true;
    int oldCode_ = 0, finChar_ = 0;
};

class ArcDecoder final : public EntryDecoder {
public:
    // sizeBytes is the size after unpacking. The run-length stage wraps the others for methods 3,
    // 4, 6, 7 and 8, while 5 and 9 deliver their strings directly. Methods outside 3 to 9 would
    // leave stage_ null, and read does not test for that.
    ArcDecoder(int method, ByteSource& source, std::uint64_t sizeBytes) : left_(sizeBytes) {
        switch (method) {
        case 3: stage_ = std::make_unique<RunLengthStage>(error_, std::make_unique<RawStage>(error_, source)); break;
        case 4:
            stage_ = std::make_unique<RunLengthStage>(error_, std::make_unique<SqueezeStage>(error_, source));
            break;
        case 5: stage_ = std::make_unique<OldLzwStage>(error_, source, false); break;
        case 6:
        case 7:
            stage_ = std::make_unique<RunLengthStage>(error_, std::make_unique<OldLzwStage>(error_, source, method == 7));
            break;
        case 8:
            stage_ = std::make_unique<RunLengthStage>(error_,
                                                      std::make_unique<DynamicLzwStage>(error_, source, 12, true));
            break;
        case 9: stage_ = std::make_unique<DynamicLzwStage>(error_, source, 13, false); break;
        default: break;
        }
    }

    std::size_t read(std::uint8_t* out, std::size_t capacity) override {
        // An error is final: once one is recorded, no further call reaches the stages.
        if (left_ == 0 || error_ != nullptr) return 0;
        // Capping at left_ keeps anything the stages produce beyond the stated size out of the
        // result.
        const std::size_t n = stage_->read(out, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_)));
        left_ -= n;
        // A stage may end without an error of its own, but bytes are still due here, so the entry
        // is reported as cut short.
        if (n == 0 && error_ == nullptr) error_ = kDataEndsEarly;
        return n;
    }

private:
    std::unique_ptr<Stage> stage_;
    std::uint64_t left_;
};

} // namespace

std::unique_ptr<EntryDecoder> makeArcDecoder(int method, ByteSource& source, std::uint64_t sizeBytes) {
    if (method == 1 || method == 2) return std::make_unique<StoredDecoder>(source, sizeBytes);
    // Null tells the caller that the method is not supported; it also keeps ArcDecoder to the
    // methods its switch covers.
    if (method < 3 || method > 9) return nullptr;
    return std::make_unique<ArcDecoder>(method, source, sizeBytes);
}

} // namespace readers
