#pragma once
// Small encoders for the tests, written from the format notes, for the methods no tool here
// writes (and for shapes the tools never make): LHA/ARJ static Huffman blocks with chosen code
// tables, ARJ method 4, -lh1- adaptive Huffman, LArc -lzs- and -lz5-, ARC packing and the old
// hashed 12-bit crunching.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace legacy_encoders {

/// A literal, or a copy from `distance` bytes back (or from the absolute window position
/// `position` for LArc's methods).
struct Token {
    bool literal = true;
    std::uint8_t byte = 0;
    unsigned length = 0;
    unsigned distance = 0;
};

/// Greedy matching within `window` bytes, copies of `minLength` to `maxLength` bytes.
std::vector<Token> tokenize(std::string_view data, unsigned window, unsigned minLength, unsigned maxLength);

/// How the static Huffman encoder writes its code tables.
enum class Tables {
    Flat,   // every literal/length 9 bits, every position symbol 5 bits
    Deep,   // some codes of 16 bits (past the decoder's direct table), lengths written in unary
    Sparse, // only the symbols used have codes; runs of zero lengths in all three forms
    Single, // one-symbol tables (no bits per symbol); the data must be one literal repeated
};

/// -lh4- to -lh7- and ARJ 1-3: blocks of `blockSymbols` symbols. `np`/`pbits` as the method has.
std::string staticHuffman(const std::vector<Token>& tokens, int np, int pbits, std::size_t blockSymbols, Tables tables);
/// ARJ method 4.
std::string arjFastest(const std::vector<Token>& tokens);
/// -lh1- (copies of 3 to 60 bytes within 4096).
std::string lh1(const std::vector<Token>& tokens);
/// LArc -lzs-: tokens' distances become absolute window positions; `absolute` copies go as they are.
std::string lzs(const std::vector<Token>& tokens, bool absolute = false);
std::string lz5(const std::vector<Token>& tokens, bool absolute = false);
/// ARC method 3's run-length step.
std::string arcPack(std::string_view data);
/// ARC methods 5 (`fastHash` false, no packing first), 6 (packed first) and 7 (`fastHash`).
std::string arcOldCrunch(std::string_view data, bool fastHash);

} // namespace legacy_encoders
