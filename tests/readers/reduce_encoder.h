#pragma once
// A small Reduce encoder for the tests, written from PKWARE's application note (section on
// reducing): literals and copies go through the DLE expander's byte form, then the follower-set
// coding.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reduce_test {

struct Token {
    bool literal = true;
    std::uint8_t byte = 0;
    unsigned length = 0;   // copies: 3 or more
    unsigned distance = 0; // copies: 1 or more (may reach before the start of the output)
};

struct EncodeOptions {
    bool followerSets = true;   // false: every set empty, all characters sent as 8 bits
    unsigned firstSetSize = 0;  // when non-zero, the size field written for character 255 (sets above 32 read as 32)
};

/// Greedy copies within the reach of `factor` (1 to 4).
std::vector<Token> tokenize(std::string_view data, int factor);
/// The compressed bytes for `tokens`.
std::vector<std::uint8_t> encode(const std::vector<Token>& tokens, int factor, const EncodeOptions& options = {});
inline std::vector<std::uint8_t> reduce(std::string_view data, int factor, const EncodeOptions& options = {}) {
    return encode(tokenize(data, factor), factor, options);
}

} // namespace reduce_test
