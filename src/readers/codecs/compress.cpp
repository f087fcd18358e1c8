#include "readers/codecs/compress.h"

#include <array>
#include <vector>

namespace readers::codecs {

namespace {

// compress(1) layout: 1F 9D, then a flags byte (bits 0-4 the largest code size, bit 7 block
// mode: code 256 clears the table); codes follow LSB first, 9 bits wide at the start. The writer
// emits codes in groups of eight, so a group is n_bits bytes; when the code size grows or the
// table is cleared, the rest of the group in hand is padding.
constexpr std::size_t kHeaderBytes = 3;
constexpr unsigned kInitialBits = 9;
constexpr unsigned kClearCode = 256;
constexpr unsigned kMaxBits = 16;

class CompressDecoder final : public StreamDecoder {
public:
    explicit CompressDecoder(std::span<const std::uint8_t> input) : StreamDecoder(input) {
        prefix_.resize(std::size_t(1) << kMaxBits);
        suffix_.resize(std::size_t(1) << kMaxBits);
        stack_.reserve(std::size_t(1) << kMaxBits);
    }

protected:
    long long decode(std::uint8_t* out, std::size_t capacity) override {
        if (!started_) {
            if (input_.size() < kHeaderBytes || input_[0] != 0x1F || input_[1] != 0x9D) return fail("not compress data");
            maxBits_ = input_[2] & 0x1Fu;
            blockMode_ = (input_[2] & 0x80u) != 0;
            if (maxBits_ < kInitialBits || maxBits_ > kMaxBits) return fail("the largest code size is not 9 to 16 bits");
            maxMaxCode_ = 1u << maxBits_;
            freeEntry_ = blockMode_ ? kClearCode + 1 : kClearCode;
            bitPos_ = groupStart_ = kHeaderBytes * 8;
            started_ = true;
        }
        std::size_t produced = 0;
        while (produced < capacity) {
            if (!stack_.empty()) {
                // The string of the last code, last byte first.
                while (!stack_.empty() && produced < capacity) {
                    out[produced++] = stack_.back();
                    stack_.pop_back();
                }
                continue;
            }
            if (freeEntry_ > maxCode() && bits_ < maxBits_) {
                skipGroup();
                ++bits_;
            }
            const std::uint64_t totalBits = std::uint64_t(input_.size()) * 8;
            if (bitPos_ + bits_ > totalBits) break; // the rest are padding bits
            const unsigned code = readCode();
            if (oldCode_ < 0) {
                // The first code is a literal.
                if (code >= 256) return fail("the compressed data is corrupt (a first code above 255)");
                oldCode_ = static_cast<int>(code);
                finalChar_ = static_cast<std::uint8_t>(code);
                out[produced++] = finalChar_;
                continue;
            }
            if (code == kClearCode && blockMode_) {
                std::fill(prefix_.begin(), prefix_.begin() + 256, 0);
                freeEntry_ = kClearCode;
                skipGroup();
                bits_ = kInitialBits;
                continue;
            }
            unsigned walk = code;
            if (code >= freeEntry_) {
                // The code being defined: the previous string plus its own first byte.
                if (code > freeEntry_) return fail("the compressed data is corrupt (a code not yet defined)");
                stack_.push_back(finalChar_);
                walk = static_cast<unsigned>(oldCode_);
            }
            while (walk >= 256) {
                stack_.push_back(suffix_[walk]);
                walk = prefix_[walk];
            }
            finalChar_ = static_cast<std::uint8_t>(walk);
            stack_.push_back(finalChar_);
            if (freeEntry_ < maxMaxCode_) {
                prefix_[freeEntry_] = static_cast<std::uint16_t>(oldCode_);
                suffix_[freeEntry_] = finalChar_;
                ++freeEntry_;
            }
            oldCode_ = static_cast<int>(code);
        }
        consumed_ = std::min<std::uint64_t>((bitPos_ + 7) / 8, input_.size());
        // No checksum in this format: what decodes is all there is to confirm.
        if (produced == 0) return finish();
        markChecked(produced);
        return static_cast<long long>(produced);
    }

private:
    unsigned maxCode() const { return bits_ == maxBits_ ? maxMaxCode_ : (1u << bits_) - 1; }

    /// Moves to the end of the group of eight codes begun at `groupStart_`.
    void skipGroup() {
        const std::uint64_t group = std::uint64_t(bits_) * 8;
        const std::uint64_t used = bitPos_ - groupStart_;
        bitPos_ = groupStart_ + (used + group - 1) / group * group;
        groupStart_ = bitPos_;
    }

    unsigned readCode() {
        std::uint32_t value = 0;
        const std::size_t first = static_cast<std::size_t>(bitPos_ / 8);
        for (std::size_t i = 0; i < 3 && first + i < input_.size(); ++i)
            value |= std::uint32_t(input_[first + i]) << (8 * i);
        const unsigned code = (value >> (bitPos_ % 8)) & ((1u << bits_) - 1);
        bitPos_ += bits_;
        return code;
    }

    std::vector<std::uint16_t> prefix_;
    std::vector<std::uint8_t> suffix_;
    std::vector<std::uint8_t> stack_;
    bool started_ = false, blockMode_ = false;
    unsigned maxBits_ = kMaxBits, maxMaxCode_ = 0, freeEntry_ = 0, bits_ = kInitialBits;
    std::uint64_t bitPos_ = 0, groupStart_ = 0;
    int oldCode_ = -1;
    std::uint8_t finalChar_ = 0;
};

} // namespace

std::unique_ptr<StreamDecoder> makeCompressDecoder(std::span<const std::uint8_t> input) {
    return std::make_unique<CompressDecoder>(input);
}

} // namespace readers::codecs
