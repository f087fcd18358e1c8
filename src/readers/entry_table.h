#pragma once
// Compact storage for the entry tables of the readers: an archive of a hundred thousand entries
// is listed in a few megabytes. Names live in one text arena, the other fields in fixed-size rows
// kept in blocks (growing never copies the rows already there), and the texts most entries share
// (method, version and system names, comments) once each, referred to by a number.
#include <compare>
#include <initializer_list>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace readers {

struct ListedEntry;

/// Fixed-size rows in blocks of `kBlockRows`: indexing is constant time and growth never moves
/// a row (so the table never needs twice its size while it grows).
template <class T, std::size_t kBlockRows = 4096>
class BlockVector {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        blocks_.clear();
        blocks_.shrink_to_fit();
        size_ = 0;
    }
    void push_back(const T& value) {
        if (size_ == blocks_.size() * kBlockRows) blocks_.push_back(std::make_unique<T[]>(kBlockRows));
        blocks_[size_ / kBlockRows][size_ % kBlockRows] = value;
        ++size_;
    }
    T& operator[](std::size_t i) { return blocks_[i / kBlockRows][i % kBlockRows]; }
    const T& operator[](std::size_t i) const { return blocks_[i / kBlockRows][i % kBlockRows]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

/// Texts stored one after another in large blocks, each group of texts known by one number. A
/// group keeps the lengths of its texts in front of them, so a row needs nothing but the number.
class TextArena {
public:
    using Ref = std::uint64_t;

    /// Stores `parts` as one group, with a number beside them; `part(ref, k)` and `number(ref)`
    /// give them back.
    Ref add(std::initializer_list<std::string_view> parts, std::uint64_t number = 0);
    /// Text `k` of the group at `ref` (empty when the group has fewer).
    std::string_view part(Ref ref, std::size_t k) const;
    std::uint64_t number(Ref ref) const;
    void clear();

private:
    static constexpr std::size_t kBlockBytes = 256 << 10;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t current_ = SIZE_MAX; // the block being filled
    std::size_t used_ = 0;           // its bytes in use
};

/// Entry names, the folder part of each stored once for all the names in that folder: an archive
/// of a tree repeats its folders' paths in every name.
class NameArena {
public:
    /// Stores `name` with the other texts `parts` (at most three) of its entry.
    TextArena::Ref add(std::string_view name, std::initializer_list<std::string_view> parts = {});
    std::string name(TextArena::Ref ref) const;
    /// The name ends in "/".
    bool isFolderName(TextArena::Ref ref) const { return texts_.number(ref) != 0 && texts_.part(ref, 0).empty(); }
    /// Text `k` of `parts`.
    std::string_view part(TextArena::Ref ref, std::size_t k) const { return texts_.part(ref, k + 1); }
    void clear();

private:
    TextArena texts_;                 // each name's last step, then its other texts; its folder by number
    TextArena folderTexts_;
    std::vector<TextArena::Ref> folders_; // folder n at folders_[n - 1]; 0 is none
    std::unordered_map<std::string_view, std::uint32_t> folderIndex_; // views into `folderTexts_`
};

/// The table of a `TableReader`: every `ListedEntry` field, stored compactly.
class EntryTable {
public:
    /// The fields of fixed size of one entry.
    struct Row {
        TextArena::Ref text = 0; // the name, then the link target
        std::uint64_t packedBytes = 0, sizeBytes = 0, dataPosition = 0;
        std::uint32_t crc = 0;
        std::uint32_t texts = 0; // into `texts_`
        std::uint32_t attributes = 0, unixMode = 0;
        std::uint16_t dosDate = 0, dosTime = 0;
        char type = '0';
        std::uint8_t flags = 0;
    };
    enum : std::uint8_t { kDir = 1, kEncrypted = 2, kHasAttributes = 4, kHasUnixMode = 8, kHasLink = 16 };

    /// The texts that many entries share.
    struct SharedTexts {
        std::string method, versionMadeBy, versionNeeded, systemMadeBy, systemNeeded, comment;
        auto operator<=>(const SharedTexts&) const = default;
    };

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    void clear();
    void push_back(const ListedEntry& entry);
    /// Rewrites entry `i` (the name and link target are stored again only when they changed).
    void replace(std::size_t i, const ListedEntry& entry);

    /// Entry `i` whole, made from its stored fields (a copy: changing it changes nothing here).
    const ListedEntry operator[](std::size_t i) const;
    const ListedEntry front() const;
    const ListedEntry back() const;

    // Single fields, without making the whole entry.
    const Row& row(std::size_t i) const { return rows_[i]; }
    std::string name(std::size_t i) const { return arena_.name(rows_[i].text); }
    std::optional<std::string_view> linkTarget(std::size_t i) const {
        if (!(rows_[i].flags & kHasLink)) return std::nullopt;
        return arena_.part(rows_[i].text, 0);
    }
    const SharedTexts& texts(std::size_t i) const { return texts_[rows_[i].texts]; }

private:
    Row rowOf(const ListedEntry& entry);

    BlockVector<Row> rows_;
    NameArena arena_;
    std::vector<SharedTexts> texts_;
    std::map<SharedTexts, std::uint32_t> textIndex_;
};

} // namespace readers
