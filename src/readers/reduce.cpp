/*
 * Expands reduced data in two layers: bits become characters through follower sets, and characters
 * become output through an escape-driven copy machine. unreduce loads the 256 sets first, then
 * decodes one character at a time, the previous one choosing the set, and passes it to the state
 * machine that fills the caller's buffer. UnReduce wraps this for a whole vector and sizes that
 * buffer beforehand.
 */
#include "readers/reduce.h"

#include <algorithm>
#include <array>

namespace readers {

namespace {

constexpr unsigned kDle = 144;
constexpr unsigned kMaxFollowers = 32;

// Bits that index a follower set of a given size (0 to 32).
constexpr std::array<std::uint8_t, kMaxFollowers + 1> kIndexBits = {0, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
                                                                    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

// Least significant bit first; reading past the end sets `exhausted` and gives zeros.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> in) : in_(in) {}
    unsigned read(unsigned n) {
        while (count_ < n) {
            if (pos_ == in_.size()) {
                exhausted_ = true;
                return 0;
            }
            // New bytes go above the bits still held; with reads of at most 8 bits, buf_ never
            // holds more than 15.
            buf_ |= std::uint32_t(in_[pos_++]) << count_;
            count_ += 8;
        }
        const unsigned v = buf_ & ((1u << n) - 1);
        buf_ >>= n;
        count_ -= n;
        return v;
    }
    bool exhausted() const { return exhausted_; }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::uint32_t buf_ = 0;
    unsigned count_ = 0;
    bool exhausted_ = false;
};

} // namespace

std::uint64_t reduceBound(std::uint64_t compressedBytes) {
    // Every character costs at least 2 bits; the longest copy (factor 1: 127 + 255 + 3 = 385 bytes)
    // takes four characters.
    return (compressedBytes + 1) * 385;
}

std::size_t unreduce(std::span<const std::uint8_t> in, int factor, std::span<std::uint8_t> out) {
    if (factor < 1 || factor > 4) return 0;
    BitReader bits(in);
    std::array<std::uint8_t, 256> setSize{};
    std::array<std::array<std::uint8_t, kMaxFollowers>, 256> sets{};
    // Sets are stored from character 255 down to 0, each as a 6-bit count and then that many
    // bytes.
    for (int c = 255; c >= 0; --c) {
        const unsigned n = std::min(bits.read(6), kMaxFollowers);
        setSize[std::size_t(c)] = std::uint8_t(n);
        for (unsigned i = 0; i < n; ++i) sets[std::size_t(c)][i] = std::uint8_t(bits.read(8));
    }
    if (bits.exhausted()) return 0;

    const unsigned lengthBits = 8 - unsigned(factor);
    const unsigned lengthMask = (1u << lengthBits) - 1;
    std::size_t pos = 0;
    const std::size_t size = out.size();
    unsigned last = 0, state = 0, length = 0, distHigh = 0;
    while (pos < size) {
        unsigned c;
        const unsigned n = setSize[last];
        // An empty set has no flag bit, so the short-circuit matters: reading one there would
        // shift every later code.
        if (n == 0 || bits.read(1) == 1) c = bits.read(8);
        else c = sets[last][bits.read(kIndexBits[n])];
        if (bits.exhausted()) break;
        last = c;
        switch (state) {
        case 0:
            if (c == kDle) state = 1;
            else out[pos++] = std::uint8_t(c);
            break;
        case 1:
            if (c == 0) {
                out[pos++] = std::uint8_t(kDle);
                state = 0;
            } else {
                // With factor 2 the low 6 bits are the length: 69 gives length 5 and distHigh 256,
                // and a following 10 makes distance 267 and a copy of 8 bytes.
                length = c & lengthMask;
                distHigh = (c >> lengthBits) * 256;
                state = length == lengthMask ? 2 : 3;
            }
            break;
        case 2:
            length += c;
            state = 3;
            break;
        default: {
            const std::size_t distance = distHigh + c + 1;
            const std::size_t end = std::min(size, pos + length + 3);
            // Copied byte by byte because source and target may overlap: distance 1 repeats the
            // previous byte.
            for (; pos < end; ++pos) out[pos] = pos >= distance ? out[pos - distance] : 0;
            state = 0;
            break;
        }
        }
    }
    return pos;
}

int UnReduce(std::vector<std::uint8_t>& data, int method, std::int64_t lastOutputIndex) {
    const std::uint64_t expected = lastOutputIndex < 0 ? 0 : std::uint64_t(lastOutputIndex) + 1;
    // The bound keeps a huge declared size from allocating more than the input could fill.
    std::vector<std::uint8_t> output(std::min(expected, reduceBound(data.size())));
    // A method outside 2 to 5 becomes a factor that unreduce rejects, which leaves data empty.
    output.resize(unreduce(data, method - 1, output));
    data.swap(output);
    return 0;
}

} // namespace readers
