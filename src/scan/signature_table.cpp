#include "scan/signature_table.h"

#include "platform/platform.h"

#include <fstream>
#include <sstream>

namespace scan {

namespace {

// Built-in rows by position. Rows 0, 3, 8, 43, 68 and 125 carry fingerprints of an older method and
// are kept as they are (they match only files whose fingerprint is that text). The EICAR rows are
// fingerprints of this engine's method (Vigil::fingerprint): the 68-byte antivirus test file as
// published by EICAR, and the forms it is usually found in (with a line end, padded with blanks to
// 128 bytes). Every other row is empty and never matches.
struct BuiltInRow {
    std::size_t index;
    std::string_view text;
};
constexpr BuiltInRow kBuiltIn[] = {
    {0, "26434B0E323BD68A|0 Bug.A"},
    {1, "275A021BBFB6489E|EICAR-Test-File"},             // the 68 bytes
    {2, "8B3F191819931D1F|EICAR-Test-File"},             // + CR LF
    {3, "29824EE190106B1|Andung.A"},
    {4, "131F95C51CC81946|EICAR-Test-File"},             // + LF
    {5, "839CDF7CF6FD2B0C|EICAR-Test-File"},             // padded with blanks to 128 bytes
    {8, "159BBCD70|Binar"},
    {43, "29824EE190106B1|Trojan.vb"},
    {68, "29824EE190106B1|Exploria"},
    {125, "2B91F3F624E9C239|A Letter"},
};

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

std::vector<std::string> parseExternalDatabase(std::string_view text) {
    // Items as a sequential read of comma- and line-separated values: a quoted item runs to its
    // closing quote (commas and line ends inside it are kept), anything after that up to the next
    // separator is dropped.
    std::string joined;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto isSeparator = [](char c) { return c == ',' || c == '\n' || c == '\r'; };
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < n && text[i] == '"') {
            std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) close = n;
            joined.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
            while (i < n && !isSeparator(text[i])) ++i;
        } else {
            std::size_t end = i;
            while (end < n && !isSeparator(text[end])) ++end;
            joined.append(trimBlanks(text.substr(i, end - i)));
            i = end;
        }
        if (i < n) ++i; // the separator
    }
    std::vector<std::string> rows;
    std::size_t semicolon = joined.find(';');
    while (semicolon != std::string::npos) {
        std::size_t next = joined.find(';', semicolon + 1);
        rows.push_back(joined.substr(semicolon + 1, next == std::string::npos ? std::string::npos : next - semicolon - 1));
        semicolon = next;
    }
    return rows;
}

std::optional<std::filesystem::path> externalDatabasePath() {
    for (const auto& folder : {platform::configFolder(), platform::programFolder()}) {
        auto candidate = folder / std::string(kExternalDatabaseName);
        if (platform::isFile(candidate)) return candidate;
    }
    return std::nullopt;
}

void SignatureTable::writeBuiltIn() {
    rows_.fill({});
    externalCount_ = 0;
    dropped_ = 0;
    for (const auto& r : kBuiltIn) rows_[r.index] = std::string(r.text);
}

void SignatureTable::addExternal(const std::vector<std::string>& external) {
    externalCount_ = std::min(external.size(), kMaxExternalRows);
    dropped_ = external.size() - externalCount_;
    for (std::size_t k = 0; k < externalCount_; ++k) rows_[kBuiltInRows + k] = external[k];
}

void SignatureTable::build(bool readExternal) {
    writeBuiltIn();
    if (!readExternal) return;
    auto path = externalDatabasePath();
    if (!path) return;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    addExternal(parseExternalDatabase(text.str()));
}

void SignatureTable::buildWith(std::string_view databaseText) {
    writeBuiltIn();
    addExternal(parseExternalDatabase(databaseText));
}

std::optional<std::string> SignatureTable::lookup(std::string_view fingerprint, bool includeExternal) const {
    const std::size_t last = kBuiltInRows + (includeExternal ? externalCount_ : 0);
    for (std::size_t r = 0; r < last; ++r) {
        std::string_view text = rows_[r];
        const std::size_t bar = text.find('|');
        std::string_view key = bar == std::string_view::npos ? text : text.substr(0, bar);
        if (key != fingerprint) continue;
        // A row without a name ends the walk unmarked.
        if (bar == std::string_view::npos) return std::nullopt;
        return std::string(text.substr(bar + 1));
    }
    return std::nullopt;
}

} // namespace scan
