// Quantum (David Stafford's compressor, as Cabinet folders use it): an arithmetic coder over
// adaptive frequency models picks one of seven actions (a literal from one of four byte ranges,
// or a match of length 3, 4 or more), match offsets and lengths taking extra bits straight from
// the stream. Bits are read top bit first. Each data block is one frame whose coder starts
// afresh; models and window run on through the folder.
#include "readers/cab_decoders.h"
#include "readers/cab_window.h"
#include "readers/legacy_input.h"
#include "readers/quantum_model.h"

#include <algorithm>
#include <array>
#include <vector>

namespace readers {

namespace {

// Rebuilds each frame by repeatedly decoding a selector, then the literal or match it announces,
// and passing the result to the window. decode() narrows a 16-bit interval by the model's
// frequencies and refills it through bits(), the same reader that supplies the raw extra bits, so
// the order of these calls must follow the stream exactly. The coder registers and bit buffer are
// set afresh in each decodeBlock call, while models and window carry over, so blocks must be
// decoded in order. The first error sticks.
constexpr std::array<std::uint32_t, 42> kPositionBase = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,     64,     96,
    128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,
    16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608, 262144, 393216, 524288, 786432, 1048576, 1572864};
constexpr std::array<std::uint8_t, 42> kPositionExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,
                                                         6,  6,  7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12,
                                                         13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19};
// Length slots for selector 6, with 5 added by the caller: slot 6 has base 6 and one extra bit,
// giving lengths 11 and 12, and the last slot gives 259.
constexpr std::array<std::uint8_t, 27> kLengthBase = {0,  1,  2,  3,  4,  5,  6,  8,   10,  12,  14,  18,  22, 26,
                                                      30, 38, 46, 54, 62, 78, 94, 110, 126, 158, 190, 222, 254};
constexpr std::array<std::uint8_t, 27> kLengthExtra = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                       3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

class QuantumDecoder final : public CabBlockDecoder {
public:
    // Two slots per window bit cover the window exactly. Short matches have capped models: 24
    // slots reach distance 4096 for length 3, and 36 slots reach 262144 for length 4.
    explicit QuantumDecoder(int windowBits)
        : window_(windowBits),
          literals_{QuantumModel(0, 64), QuantumModel(64, 64), QuantumModel(128, 64), QuantumModel(192, 64)},
          offsets3_(0, std::min(windowBits * 2, 24)), offsets4_(0, std::min(windowBits * 2, 36)),
          offsetsLong_(0, windowBits * 2), lengthsLong_(0, 27), selector_(0, 7) {}

    const char* decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (failed_) return failed_;
        if (out.size() > kCabBlockBytes) return fail(kCabBlockSize);
        if (in.empty() && !out.empty()) return fail(kDataEndsEarly);
        at_ = in.data();
        end_ = at_ + in.size();
        buffer_ = 0;
        count_ = 0;
        overrun_ = 0;
        window_.beginFrame(out);
        high_ = 0xFFFF;
        low_ = 0;
        // The coder works 16 bits ahead: it fills code_ here, and decode() then takes one new bit
        // for each shift.
        code_ = std::uint16_t(bits(16));
        while (!window_.frameFull()) {
            // The coder reads a little ahead of what it decodes; a frame far past its data is damaged.
            if (overrun_ > 8) return fail(kDataEndsEarly);
            const int selector = decode(selector_);
            if (selector < 4) {
                window_.put(std::uint8_t(decode(literals_[std::size_t(selector)])));
                continue;
            }
            std::uint32_t length, distance;
            if (selector == 4 || selector == 5) {
                const int slot = decode(selector == 4 ? offsets3_ : offsets4_);
                // Slot 7 has base 12 and two extra bits, so with the 1 added it covers distances
                // 13 to 16.
                distance = kPositionBase[std::size_t(slot)] + bits(kPositionExtra[std::size_t(slot)]) + 1;
                length = selector == 4 ? 3 : 4;
            } else if (selector == 6) {
                // The length slot and its extra bits come before the position slot; reading them
                // in another order would take the wrong bits.
                const int lengthSlot = decode(lengthsLong_);
                length = kLengthBase[std::size_t(lengthSlot)] + bits(kLengthExtra[std::size_t(lengthSlot)]) + 5;
                const int slot = decode(offsetsLong_);
                distance = kPositionBase[std::size_t(slot)] + bits(kPositionExtra[std::size_t(slot)]) + 1;
            } else {
                return fail(kBadCode);
            }
            if (const char* why = window_.copy(distance, length)) return fail(why);
        }
        return nullptr;
    }

private:
    const char* fail(const char* why) {
        failed_ = why;
        return why;
    }

    std::uint32_t bits(int n) {
        while (count_ < n) {
            // Past the end zeros are supplied and each missing byte is counted, which decodeBlock
            // checks before every selector.
            std::uint64_t b = 0;
            if (at_ != end_) b = *at_++;
            else ++overrun_;
            buffer_ |= b << (56 - count_);
            count_ += 8;
        }
        // Zero extra bits must return here, as a 64-bit shift by 64 is undefined.
        if (n == 0) return 0;
        const auto v = std::uint32_t(buffer_ >> (64 - n));
        buffer_ <<= n;
        count_ -= n;
        return v;
    }

    int decode(QuantumModel& model) {
        const std::uint32_t range = std::uint32_t((high_ - low_) & 0xFFFF) + 1;
        const std::uint32_t total = model.total();
        const std::uint32_t scaled = std::uint32_t(((code_ - low_) & 0xFFFF) + 1);
        // Maps the code's place in the interval onto the frequency scale, and the search takes the
        // first entry whose cumulative count is not above it. With the full interval, code_ 0x8000
        // and cumulative counts 7, 6, 5, 4, 3 and so on, target is 3 and i is 4.
        const std::uint32_t target = ((scaled * total - 1) / range) & 0xFFFF;
        int i = 1;
        while (i < model.entries() && model.cumulative(i) > target) ++i;
        const int symbol = model.symbol(i - 1);
        // Both bounds are based on the old low_, so high_ must be set first. The example above
        // gives 28086 to 37448, which contains 0x8000.
        high_ = std::uint16_t(low_ + model.cumulative(i - 1) * range / total - 1);
        low_ = std::uint16_t(low_ + model.cumulative(i) * range / total);
        // The model adapts only after its counts have set the interval, so that they are the ones
        // the symbol was coded with.
        model.bump(i);
        for (;;) {
            // Equal top bits are settled and shifted out. Differing ones end the loop unless low_
            // starts with 01 and high_ with 10, where the interval could become too narrow.
            if ((low_ & 0x8000) != (high_ & 0x8000)) {
                if ((low_ & 0x4000) == 0 || (high_ & 0x4000) != 0) break;
                // Underflow: the interval straddles the middle.
                code_ ^= 0x4000;
                // Removes the second bit so the interval can widen: 0x7F00 to 0x8100 becomes
                // 0x7E00 to 0x8201 after the shift. code_ gets the matching change to keep its
                // place.
                low_ &= 0x3FFF;
                high_ |= 0x4000;
            }
            low_ = std::uint16_t(low_ << 1);
            high_ = std::uint16_t(high_ << 1 | 1);
            code_ = std::uint16_t(std::uint32_t(code_) << 1 | bits(1));
        }
        return symbol;
    }

    CabWindow window_;
    std::array<QuantumModel, 4> literals_;
    QuantumModel offsets3_, offsets4_, offsetsLong_, lengthsLong_, selector_;
    std::uint16_t high_ = 0, low_ = 0, code_ = 0;
    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
    std::size_t overrun_ = 0;
    const char* failed_ = nullptr;
};

} // namespace

std::unique_ptr<CabBlockDecoder> makeQuantumDecoder(int windowBits) {
    // The upper limit matches the position tables, whose 42 slots are two for each of 21 window
    // bits.
    if (windowBits < 10 || windowBits > 21) return nullptr;
    return std::make_unique<QuantumDecoder>(windowBits);
}

} // namespace readers
