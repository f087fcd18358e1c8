#pragma once
// The sliding window LZX and Quantum decode into, and the frame (data block) it fills: the bytes
// of a copy that runs past the frame's end wait for the next frame.
#include "readers/cab_decoders.h"
#include "readers/legacy_input.h"

#include <algorithm>
#include <span>
#include <vector>

namespace readers {

class CabWindow {
public:
    explicit CabWindow(int windowBits)
        : window_(std::size_t(1) << windowBits), mask_(std::uint32_t(window_.size() - 1)) {}

    void beginFrame(std::span<std::uint8_t> out) {
        out_ = out;
        outAt_ = std::min(pending_.size(), out.size());
        std::copy_n(pending_.begin(), outAt_, out.begin());
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(outAt_));
    }
    bool frameFull() const { return outAt_ >= out_.size(); }
    /// Bytes decoded in the folder so far.
    std::uint64_t position() const { return pos_; }

    void put(std::uint8_t b) {
        window_[pos_ & mask_] = b;
        ++pos_;
        if (outAt_ < out_.size()) out_[outAt_++] = b;
        else pending_.push_back(b);
    }
    /// Copies `length` bytes from `distance` back; the reason when it cannot.
    const char* copy(std::uint64_t distance, std::uint32_t length) {
        if (distance == 0 || distance > pos_ || distance > window_.size()) return kDistanceBeforeStart;
        if (pending_.size() + length > window_.size()) return kCabBlockSize;
        for (std::uint32_t k = 0; k < length; ++k) put(window_[(pos_ - distance) & mask_]);
        return nullptr;
    }

private:
    std::vector<std::uint8_t> window_;
    std::uint32_t mask_;
    std::uint64_t pos_ = 0;
    std::span<std::uint8_t> out_;
    std::size_t outAt_ = 0;
    std::vector<std::uint8_t> pending_;
};

} // namespace readers
