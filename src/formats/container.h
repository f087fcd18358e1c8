#pragma once
// The KEL/DUN container: magic, scrambled tagged-text header, separator, data area, CRC trailer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

enum class Format { Kel, Dun };

inline constexpr std::string_view kSeparator = "*&%#@6&8";
inline constexpr std::string_view kScramblePrefix{"\x0A\x14\x19\x16\x00", 5};
inline constexpr std::size_t kScrambleKeyLength = 5; // the engines' fixed key; only its length matters
inline constexpr std::size_t kMaxEntries = 1001;
inline constexpr std::size_t kTrailerLength = 8;
inline constexpr std::size_t kDigestFieldLength = 82;
inline constexpr int kDigestIterations = 100000;

struct FormatTraits {
    std::string_view magic;       // first four bytes
    std::string_view openingTag;  // header record's opening
    std::string_view extension;   // default extension with the dot
    std::string_view kind;        // `TF` value
};
const FormatTraits& traits(Format format);

/// One row of an engine's entry table.
struct EntryRecord {
    std::string name;        // "\" between folders, 8-bit as stored
    std::int64_t size = 0;   // unpacked bytes
    std::int64_t packed = 0; // packed bytes (CSZ), length prefix included
    std::int16_t attributes = 32;
    std::string crc = "00000000"; // 8 upper-case hex digits
    bool operator==(const EntryRecord&) const = default;
};

/// The parsed header record.
struct HeaderRecord {
    std::string passwordField = "-";
    std::vector<EntryRecord> entries;
    std::string split = "0";
    std::string comment;
    bool operator==(const HeaderRecord&) const = default;
};

/// ScrambleHeader: prefix + reversed text raised by k (every character must be below 245).
std::string ScrambleHeader(std::string_view plain); // NOLINT(readability-identifier-naming): fixed name
/// UnscrambleHeader: drops the five-byte prefix, reverses, lowers every character below 250 by k.
std::string UnscrambleHeader(std::string_view scrambled); // NOLINT(readability-identifier-naming): fixed name

/// Decimal rendering of a size as written into SZ/CSZ.
std::string sizeText(std::int64_t value);

/// The five list texts of an engine (every item followed by "?").
struct ListTexts {
    std::string fl, sz, csz, crc, atr;
    void append(const EntryRecord& e);
    static ListTexts of(const std::vector<EntryRecord>& entries);
};

/// The plain header record text for the given fields.
std::string buildHeaderText(Format format, std::string_view passwordField, std::size_t count, const ListTexts& lists,
                            std::string_view split, std::string_view comment);
std::string buildHeaderText(Format format, const HeaderRecord& record);

/// Result of parsing: the record, or the description of what is wrong (shown after the engine's
/// "Error Occured : " / "Error : ").
struct ParseResult {
    std::optional<HeaderRecord> record;
    std::string error;
};

/// Parses an unscrambled header text (with its closing "</DATA>").
ParseResult parseHeaderText(std::string_view plain);

/// The pieces of a whole archive file split at the first separator.
struct SplitFile {
    std::string_view scrambledHeader; // from byte 5 (after the magic) up to the separator
    std::string_view dataWithTrailer; // everything after the separator
    std::string_view data() const {
        return dataWithTrailer.size() >= kTrailerLength ? dataWithTrailer.substr(0, dataWithTrailer.size() - kTrailerLength)
                                                        : std::string_view{};
    }
};
std::optional<SplitFile> splitArchive(std::string_view file);

/// Reads and parses a whole archive's header (no trailer check).
ParseResult readHeader(std::string_view file);

/// The magic, scrambled header, separator and data area; the trailer is appended separately.
std::string assembleArchive(Format format, std::string_view headerText, std::string_view dataArea);

/// CRC-32 text of everything before the last eight bytes equals those bytes.
bool trailerMatches(std::string_view file);
/// The eight-byte trailer text for the given bytes.
std::string trailerFor(std::string_view bytes);

// ---- password field ----

/// True when the field protects the archive (longer than one character).
bool hasPassword(std::string_view field);
/// "$" + 16 hex salt + "$" + 64 hex PBKDF2-HMAC-SHA-256 (100 000 iterations); "-" for passwords under two characters.
std::string makePasswordField(std::string_view password);
/// Same with a given 8-byte salt (tests).
std::string makePasswordFieldWithSalt(std::string_view password, std::string_view salt8);
bool isDigestField(std::string_view field);
/// A typed password against the field: digest form by derivation, any other form by exact comparison.
bool checkPassword(std::string_view field, std::string_view typed);

// ---- limits the header can hold ----

/// Empty when the text can stand in a header; else a description of why not.
std::string headerTextProblem(std::string_view text, bool isComment);

} // namespace formats
