/*
 * Turns plain text into Reduce-compressed bytes in two stages that can be used apart. tokenize
 * makes a greedy list of literals and back copies; encode also accepts hand-built lists, so a test
 * can ask for copies that tokenize would not pick. encode first flattens the tokens into
 * characters in which DLE introduces a copy, and counts followers over those characters, not over
 * the text. The 256 follower sets go to the bit writer before the first character, because the
 * characters are coded against them.
 */
#include "reduce_encoder.h"

#include "zip_test_support.h"

#include <algorithm>
#include <array>

namespace reduce_test {

namespace {

constexpr std::uint8_t kDle = 144;

// The length field's maximum, one extra byte and the implied 3: factor 1 gives 127 + 255 + 3 =
// 385, factor 4 gives 15 + 255 + 3 = 273.
unsigned maxLength(int factor) { return ((1u << (8 - factor)) - 1) + 255 + 3; }
unsigned maxDistance(int factor) { return 256u << factor; }

// Bits that index a set: 1 for sets of one or two, 5 for up to 32.
unsigned indexBits(unsigned size) {
    if (size == 0) return 0;
    unsigned bits = 1;
    while ((1u << bits) < size) ++bits;
    return bits;
}

} // namespace

std::vector<Token> tokenize(std::string_view data, int factor) {
    std::vector<Token> out;
    for (std::size_t pos = 0; pos < data.size();) {
        unsigned bestLen = 0, bestDist = 0;
        const std::size_t reach = std::min<std::size_t>(pos, maxDistance(factor));
        for (std::size_t d = 1; d <= reach; ++d) {
            // The match may run past pos into bytes it produces itself, so a long run of one
            // character becomes a literal and copies at distance 1.
            unsigned len = 0;
            while (pos + len < data.size() && len < maxLength(factor) && data[pos + len] == data[pos + len - d]) ++len;
            // Strictly longer only, so the nearest of equally long matches wins.
            if (len > bestLen) {
                bestLen = len;
                bestDist = unsigned(d);
            }
        }
        // A copy of 3 from within 256 bytes would be written as DLE 0, the escaped DLE itself.
        if (bestLen >= 4 || (bestLen == 3 && bestDist > 256)) {
            out.push_back({false, 0, bestLen, bestDist});
            pos += bestLen;
        } else {
            out.push_back({true, std::uint8_t(data[pos]), 0, 0});
            ++pos;
        }
    }
    return out;
}

std::vector<std::uint8_t> encode(const std::vector<Token>& tokens, int factor, const EncodeOptions& options) {
    // The expander's byte form.
    const unsigned lengthBits = 8 - unsigned(factor);
    const unsigned mask = (1u << lengthBits) - 1;
    std::vector<std::uint8_t> chars;
    for (const auto& t : tokens) {
        if (t.literal) {
            chars.push_back(t.byte);
            if (t.byte == kDle) chars.push_back(0);
            continue;
        }
        const unsigned l = t.length - 3, d = t.distance - 1;
        const unsigned v = (d >> 8) << lengthBits | std::min(l, mask);
        chars.push_back(kDle);
        chars.push_back(std::uint8_t(v));
        // A full length field announces this byte, so it is sent even when it is 0. At factor 1,
        // length 200 at distance 1 gives l = 197 and the bytes 144, 127, 70, 0.
        if (l >= mask) chars.push_back(std::uint8_t(l - mask));
        chars.push_back(std::uint8_t(d & 0xFF));
    }

    // Follower sets: the most frequent followers of each character, at most 32.
    std::array<std::vector<std::uint8_t>, 256> sets;
    if (options.followerSets) {
        std::vector<std::array<unsigned, 256>> counts(256);
        for (auto& c : counts) c.fill(0);
        unsigned last = 0;
        for (auto c : chars) {
            ++counts[last][c];
            last = c;
        }
        for (unsigned c = 0; c < 256; ++c) {
            std::vector<std::uint8_t> followers;
            for (unsigned f = 0; f < 256; ++f)
                if (counts[c][f]) followers.push_back(std::uint8_t(f));
            // Stable, so equally frequent followers stay in byte order and the output is
            // reproducible.
            std::stable_sort(followers.begin(), followers.end(),
                             [&](auto a, auto b) { return counts[c][a] > counts[c][b]; });
            if (followers.size() > 32) followers.resize(32);
            sets[c] = followers;
        }
    }
    zip_test::BitWriter w;
    for (int c = 255; c >= 0; --c) {
        const auto& set = sets[std::size_t(c)];
        unsigned sizeField = unsigned(set.size());
        if (c == 255 && options.firstSetSize) sizeField = options.firstSetSize;
        w.bits(sizeField, 6);
        // A size field above 32 is read as 32: send 32 members then.
        const std::size_t members = std::min<std::size_t>(sizeField, 32);
        for (std::size_t i = 0; i < members; ++i) w.bits(i < set.size() ? set[i] : 0, 8);
    }
    unsigned last = 0;
    for (auto c : chars) {
        const auto& set = sets[last];
        // The index width must follow the size the reader sees, not the real set: a field of 40
        // means 32 members and 5-bit indexes.
        const std::size_t readSize = (last == 255 && options.firstSetSize) ? std::min(options.firstSetSize, 32u) : set.size();
        if (readSize == 0) {
            w.bits(c, 8);
        } else {
            auto it = std::find(set.begin(), set.end(), c);
            if (it == set.end()) {
                w.bits(1, 1);
                w.bits(c, 8);
            } else {
                w.bits(0, 1);
                w.bits(unsigned(it - set.begin()), indexBits(unsigned(readSize)));
            }
        }
        last = c;
    }
    return w.take();
}

} // namespace reduce_test
