/*
 * Holds an archive's listing in compact form and rebuilds a full `ListedEntry` when one is asked
 * for. An entry put in is split: numbers and flags go into a row, the method, version, system and
 * comment values into a record shared by entries with equal ones, and the name and link target
 * into byte blocks. Names are split again, so that a folder path is stored once for the entries in
 * it. Rows refer to the rest by index or `Ref`, which hold until `clear`; texts are only appended,
 * never freed singly.
 */
#include "readers/entry_table.h"

#include "readers/table_reader.h"

#include <cstring>

namespace readers {

namespace {

// A `Ref` is the block's index above bit 32 and the byte offset in that block below it: block 2,
// offset 5 is 0x200000005.
constexpr unsigned kRefBlockShift = 32;

// Must agree with `putLength` byte for byte, since `TextArena::add` reserves space by it: 0 to 127
// take one byte, 300 takes two.
std::size_t lengthBytes(std::size_t n) {
    std::size_t bytes = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++bytes;
    }
    return bytes;
}

// Seven bits to a byte, lowest first, the high bit set while more follow: 300 becomes AC 02.
char* putLength(char* at, std::size_t n) {
    while (n >= 0x80) {
        *at++ = static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    *at++ = static_cast<char>(n);
    return at;
}

// Returns the position after the number. There is no bounds check, so `at` must point at something
// `putLength` wrote.
const char* getLength(const char* at, std::size_t& n) {
    n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        n |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return at;
    }
}

} // namespace

// Layout of a group: part count, `number`, the length of each part, then the texts end to end
// without separators.
TextArena::Ref TextArena::add(std::initializer_list<std::string_view> parts, std::uint64_t number) {
    // The leading 1 is the part count's byte, enough for up to 127 parts.
    std::size_t bytes = 1 + lengthBytes(number);
    for (auto p : parts) bytes += lengthBytes(p.size()) + p.size();
    char* at = nullptr;
    Ref ref = 0;
    // With long groups kept out, opening a new shared block leaves less than a quarter of the old
    // one unused.
    if (bytes > kBlockBytes / 4) {
        // A long group gets a block of its own; the block being filled stays open.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
        at = blocks_.back().get();
        ref = Ref(blocks_.size() - 1) << kRefBlockShift;
    } else {
        // `SIZE_MAX` means no block is open yet.
        if (current_ == SIZE_MAX || used_ + bytes > kBlockBytes) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
            current_ = blocks_.size() - 1;
            used_ = 0;
        }
        at = blocks_[current_].get() + used_;
        ref = Ref(current_) << kRefBlockShift | used_;
        used_ += bytes;
    }
    at = putLength(at, parts.size());
    at = putLength(at, number);
    for (auto p : parts) at = putLength(at, p.size());
    for (auto p : parts) {
        // An empty view may hold a null pointer, which `memcpy` must not get even for zero bytes.
        if (!p.empty()) std::memcpy(at, p.data(), p.size());
        at += p.size();
    }
    return ref;
}

// The view points into the block and holds until `clear`. A `k` past the last part gives an empty
// view.
std::string_view TextArena::part(Ref ref, std::size_t k) const {
    const char* at = blocks_[ref >> kRefBlockShift].get() + (ref & 0xFFFFFFFFu);
    std::size_t count = 0;
    at = getLength(at, count);
    if (k >= count) return {};
    std::size_t number = 0;
    at = getLength(at, number);
    std::size_t skip = 0, length = 0;
    // Runs through every length even after `k` is found, because the texts start only after the
    // last one. For "ab", "cde" and `k` = 1, `skip` is 2 and `length` 3.
    for (std::size_t j = 0; j < count; ++j) {
        std::size_t n = 0;
        at = getLength(at, n);
        if (j < k) skip += n;
        if (j == k) length = n;
    }
    return {at + skip, length};
}

std::uint64_t TextArena::number(Ref ref) const {
    const char* at = blocks_[ref >> kRefBlockShift].get() + (ref & 0xFFFFFFFFu);
    std::size_t value = 0;
    at = getLength(at, value);
    // Overwrites the part count read just before, which only had to be stepped over.
    getLength(at, value);
    return value;
}

void TextArena::clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    current_ = SIZE_MAX;
    used_ = 0;
}

TextArena::Ref NameArena::add(std::string_view name, std::initializer_list<std::string_view> parts) {
    // A folder's own name is all folder (the names in it follow); any other name's folder is up
    // to its last slash.
    std::size_t cut = 0;
    // "a/b/c.txt" splits into "a/b/" and "c.txt"; "a/b/" is all folder with an empty rest, and
    // "c.txt" has no folder.
    if (!name.empty() && name.back() == '/') cut = name.size();
    else if (auto slash = name.rfind('/'); slash != std::string_view::npos) cut = slash + 1;
    std::uint32_t folder = 0;
    if (cut > 0) {
        const std::string_view path = name.substr(0, cut);
        if (auto known = folderIndex_.find(path); known != folderIndex_.end()) {
            folder = known->second;
        } else {
            const TextArena::Ref ref = folderTexts_.add({path});
            folders_.push_back(ref);
            // Taken after the push, so folder numbers start at 1 and 0 stays free for "no folder".
            folder = static_cast<std::uint32_t>(folders_.size());
            // The key is taken from the arena's copy, whose bytes stay in place until `clear`, not
            // from the caller's `name`.
            folderIndex_.emplace(folderTexts_.part(ref, 0), folder);
        }
    }
    const std::string_view rest = name.substr(cut);
    // The rest of the name is always part 0, so the extra texts start at part 1; at most three are
    // kept.
    switch (parts.size()) {
    case 0: return texts_.add({rest}, folder);
    case 1: return texts_.add({rest, parts.begin()[0]}, folder);
    case 2: return texts_.add({rest, parts.begin()[0], parts.begin()[1]}, folder);
    default: return texts_.add({rest, parts.begin()[0], parts.begin()[1], parts.begin()[2]}, folder);
    }
}

std::string NameArena::name(TextArena::Ref ref) const {
    const auto folder = texts_.number(ref);
    const std::string_view rest = texts_.part(ref, 0);
    if (folder == 0) return std::string(rest);
    const std::string_view path = folderTexts_.part(folders_[folder - 1], 0);
    std::string out;
    out.reserve(path.size() + rest.size());
    out.append(path).append(rest);
    return out;
}

void NameArena::clear() {
    texts_.clear();
    folderTexts_.clear();
    folders_.clear();
    folders_.shrink_to_fit();
    folderIndex_ = {};
}

void EntryTable::clear() {
    rows_.clear();
    arena_.clear();
    texts_.clear();
    texts_.shrink_to_fit();
    textIndex_.clear();
}

// Fills everything but `row.text`, which the callers set.
EntryTable::Row EntryTable::rowOf(const ListedEntry& e) {
    Row row;
    row.packedBytes = e.packedBytes;
    row.sizeBytes = e.sizeBytes;
    row.dataPosition = e.dataPosition;
    row.crc = e.crc;
    row.attributes = e.attributes.value_or(0);
    row.unixMode = e.unixMode.value_or(0);
    row.dosDate = e.dosDate;
    row.dosTime = e.dosTime;
    row.type = e.type;
    // The flags tell an absent optional from a stored 0, as both leave 0 in the row.
    row.flags = static_cast<std::uint8_t>((e.isDir ? kDir : 0) | (e.encrypted ? kEncrypted : 0) |
                                          (e.attributes ? kHasAttributes : 0) | (e.unixMode ? kHasUnixMode : 0) |
                                          (e.linkTarget ? kHasLink : 0));
    SharedTexts shared{e.method, e.versionMadeBy, e.versionNeeded, e.systemMadeBy, e.systemNeeded, e.comment};
    // The index offered is the one the record gets if it is new; an equal record already known
    // keeps its own, and `texts_` does not grow.
    auto [it, added] = textIndex_.try_emplace(shared, static_cast<std::uint32_t>(texts_.size()));
    if (added) texts_.push_back(std::move(shared));
    row.texts = it->second;
    return row;
}

void EntryTable::push_back(const ListedEntry& e) {
    Row row = rowOf(e);
    row.text = e.linkTarget ? arena_.add(e.name, {*e.linkTarget}) : arena_.add(e.name);
    rows_.push_back(row);
}

void EntryTable::replace(std::size_t i, const ListedEntry& e) {
    Row row = rowOf(e);
    // Compared while row `i` still holds the old entry. Unchanged texts keep their `Ref`;
    // otherwise the old bytes stay in the arena until `clear`.
    const bool sameTexts = name(i) == e.name && linkTarget(i) == (e.linkTarget ? std::optional<std::string_view>(*e.linkTarget)
                                                                               : std::optional<std::string_view>());
    if (sameTexts) row.text = rows_[i].text;
    else row.text = e.linkTarget ? arena_.add(e.name, {*e.linkTarget}) : arena_.add(e.name);
    rows_[i] = row;
}

// Builds a new entry on each call, so changing a copy does not touch the table; `replace` does
// that.
const ListedEntry EntryTable::operator[](std::size_t i) const {
    const Row& row = rows_[i];
    const SharedTexts& shared = texts_[row.texts];
    ListedEntry e;
    e.name = name(i);
    e.packedBytes = row.packedBytes;
    e.sizeBytes = row.sizeBytes;
    e.crc = row.crc;
    e.method = shared.method;
    e.dosDate = row.dosDate;
    e.dosTime = row.dosTime;
    e.isDir = (row.flags & kDir) != 0;
    e.encrypted = (row.flags & kEncrypted) != 0;
    e.versionMadeBy = shared.versionMadeBy;
    e.versionNeeded = shared.versionNeeded;
    e.systemMadeBy = shared.systemMadeBy;
    e.systemNeeded = shared.systemNeeded;
    e.comment = shared.comment;
    if (row.flags & kHasAttributes) e.attributes = row.attributes;
    if (row.flags & kHasUnixMode) e.unixMode = row.unixMode;
    if (auto link = linkTarget(i)) e.linkTarget = std::string(*link);
    e.dataPosition = row.dataPosition;
    e.type = row.type;
    return e;
}

const ListedEntry EntryTable::front() const { return (*this)[0]; }
// Needs at least one entry: on an empty table `size() - 1` would wrap around.
const ListedEntry EntryTable::back() const { return (*this)[size() - 1]; }

} // namespace readers
