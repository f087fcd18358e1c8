/*
 * Edits sectioned key=value text while leaving untouched lines alone. The text is kept as a plain
 * list of lines and is searched anew on each call, so there is no index that an edit could leave
 * out of date. Reading, setting and removing all find the section header first and then the key's
 * line below it, and text() joins the lines again.
 */
#include "platform/ini_text.h"

#include "common/text.h"

namespace platform {

namespace {

constexpr std::size_t kNone = std::string::npos;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool isHeader(std::string_view line) {
    line = trim(line);
    // The size check keeps a lone "[" from serving as both brackets; "[]" is a header with an
    // empty name.
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

std::string_view headerName(std::string_view line) {
    line = trim(line);
    // Call only for a line that passed isHeader; on a shorter line the length would wrap around.
    return trim(line.substr(1, line.size() - 2));
}

} // namespace

IniText::IniText(std::string_view text, bool ignoreCase) : ignoreCase_(ignoreCase) {
    std::size_t start = 0;
    // A final newline adds no empty line: "a\n\n" gives the two lines "a" and "".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == kNone) end = text.size();
        std::string line(text.substr(start, end - start));
        // The carriage return is dropped here and text() writes bare newlines, so CRLF input comes
        // out with LF endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(std::move(line));
        start = end + 1;
    }
}

bool IniText::same(std::string_view a, std::string_view b) const {
    return ignoreCase_ ? common::iequals(a, b) : a == b;
}

std::size_t IniText::findSection(std::string_view section) const {
    // When a section name occurs twice, only the first occurrence is used.
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (isHeader(lines_[i]) && same(headerName(lines_[i]), section)) return i;
    return kNone;
}

std::size_t IniText::sectionEnd(std::size_t header) const {
    // Trailing blank lines are left out. With the header at 0, a key at 1, a blank at 2 and the
    // next header at 3 the result is 2, so a new key lands above the blank. An empty section gives
    // header + 1.
    std::size_t end = header + 1;
    for (std::size_t i = header + 1; i < lines_.size() && !isHeader(lines_[i]); ++i)
        if (!trim(lines_[i]).empty()) end = i + 1;
    return end;
}

std::size_t IniText::findKey(std::size_t header, std::string_view key) const {
    for (std::size_t i = header + 1; i < lines_.size() && !isHeader(lines_[i]); ++i) {
        std::string_view line = lines_[i];
        const auto eq = line.find('=');
        if (eq == kNone) continue;
        const std::string_view name = trim(line.substr(0, eq));
        // A commented-out "key=value" line must not be taken for the key.
        if (name.empty() || name.front() == ';' || name.front() == '#') continue;
        if (same(name, key)) return i;
    }
    return kNone;
}

std::optional<std::string> IniText::get(std::string_view section, std::string_view key) const {
    const std::size_t header = findSection(section);
    if (header == kNone) return std::nullopt;
    const std::size_t line = findKey(header, key);
    if (line == kNone) return std::nullopt;
    std::string_view text = lines_[line];
    // findKey returns only lines that contain an equals sign, so find cannot fail here; later
    // equals signs belong to the value.
    return std::string(trim(text.substr(text.find('=') + 1)));
}

void IniText::set(std::string_view section, std::string_view key, std::string_view value) {
    std::string line = std::string(key) + "=" + std::string(value);
    std::size_t header = findSection(section);
    if (header == kNone) {
        // One blank line separates the new section from the text before it, unless a blank is
        // already there.
        if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(std::move(line));
        return;
    }
    if (const std::size_t at = findKey(header, key); at != kNone) {
        // The entire line is replaced, including any indentation or blanks around the equals sign.
        lines_[at] = std::move(line);
        return;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(sectionEnd(header)), std::move(line));
}

bool IniText::remove(std::string_view section, std::string_view key) {
    const std::size_t header = findSection(section);
    if (header == kNone) return false;
    const std::size_t at = findKey(header, key);
    if (at == kNone) return false;
    // The section header stays, even if this was its last key.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

std::string IniText::text() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line;
        // Each line gets a newline, so text that lacked a final one gains it.
        out += '\n';
    }
    return out;
}

} // namespace platform
