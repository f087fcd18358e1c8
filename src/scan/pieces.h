#pragma once
// Reading a file in pieces, and finding texts across piece boundaries without loading the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

/// Calls `piece` with consecutive pieces of the file (at most 1 MiB each) until it returns false or
/// the file ends. False when the file cannot be opened or read.
bool forEachPiece(const std::filesystem::path& file, const std::function<bool(std::string_view)>& piece);

/// Reads up to `n` bytes at `offset`; fewer at the end of the file or on an error.
std::string readAt(const std::filesystem::path& file, std::uint64_t offset, std::size_t n);

/// Finds several needles in a stream of pieces, comparing through a byte table (case folding) and
/// keeping the last bytes of a piece so a needle split across two is found. Each needle is looked
/// for by one of its bytes, the one expected least often (a non-letter, else a rare letter), with
/// memchr; only the places where that byte occurs are compared in full.
class StreamSearch {
public:
    /// `needles` must already be folded; `fold` maps every byte to its folded form.
    StreamSearch(std::vector<std::string> needles, const std::array<unsigned char, 256>& fold);
    void feed(std::string_view piece);
    bool found(std::size_t needle) const { return found_.at(needle); }
    std::size_t foundCount() const { return foundCount_; }
    bool allFound() const { return foundCount_ == needles_.size(); }

private:
    struct Anchor {
        unsigned char byte;      // a raw byte whose folded form is the needle's anchor byte
        std::size_t needle;      // index into needles_
        std::size_t offset;      // position of the anchor inside the needle
    };
    void search(std::string_view text);

    std::vector<std::string> needles_;
    const std::array<unsigned char, 256>& fold_;
    std::vector<Anchor> anchors_;
    std::vector<bool> found_;
    std::size_t foundCount_ = 0;
    std::string carry_;      // the last bytes of the text searched so far
    std::string joined_;     // carry + the start of the next piece
    std::size_t keep_ = 0;   // longest needle - 1
};

/// ASCII case folding (upper to lower).
const std::array<unsigned char, 256>& asciiFold();
/// Windows-1252 case folding: ASCII letters, the accented capitals C0-DE (not D7) and
/// Š Œ Ž Ÿ to their small forms, as a text comparison without regard to case does in that code page.
const std::array<unsigned char, 256>& windows1252Fold();

} // namespace scan
