#pragma once
// The signature table: 501 text rows "fingerprint|name". Rows 0 to 125 are built in; the rows of the
// external database "USER.DAT" follow from row 126 on.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

inline constexpr std::size_t kTableRows = 501;
inline constexpr std::size_t kBuiltInRows = 126;
inline constexpr std::size_t kMaxExternalRows = kTableRows - kBuiltInRows; // 375
inline constexpr std::string_view kExternalDatabaseName = "USER.DAT";

/// The external database's rows: its items (separated by commas or line ends, each trimmed of
/// surrounding blanks and enclosing double quotes) joined, split at ";", the part before the first
/// ";" dropped. Every later part is one row, "fingerprint|name".
std::vector<std::string> parseExternalDatabase(std::string_view text);

/// Where "USER.DAT" is read from: the configuration folder, else beside the program; nullopt when neither has it.
std::optional<std::filesystem::path> externalDatabasePath();

class SignatureTable {
public:
    /// Writes the built-in rows; with `readExternal`, also the rows of "USER.DAT" when it exists.
    void build(bool readExternal);
    /// Writes the built-in rows and the rows of `databaseText` (tests and callers with their own file).
    void buildWith(std::string_view databaseText);

    const std::string& row(std::size_t index) const { return rows_.at(index); }
    std::size_t externalCount() const { return externalCount_; }
    /// The number of external rows the file held beyond the table's room (they are not used).
    std::size_t droppedExternalRows() const { return dropped_; }

    /// Walks rows 0 to 125 + the external count (only the built-in rows when `includeExternal` is false);
    /// the first row whose text before its first "|" equals `fingerprint` exactly gives the name after it.
    std::optional<std::string> lookup(std::string_view fingerprint, bool includeExternal = true) const;

private:
    void writeBuiltIn();
    void addExternal(const std::vector<std::string>& external);

    std::array<std::string, kTableRows> rows_;
    std::size_t externalCount_ = 0;
    std::size_t dropped_ = 0;
};

} // namespace scan
