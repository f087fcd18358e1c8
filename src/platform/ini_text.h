#pragma once
// Sectioned settings text ("[Section]" lines, then "key=value" lines): the private-profile files
// and the desktop's mimeapps.list. Edits touch only the line of the key they change; every other
// line, comment and blank stays as it was.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniText {
public:
    /// `ignoreCase`: section and key names compare without regard to ASCII case (private-profile
    /// files); otherwise exactly (desktop files).
    explicit IniText(std::string_view text = {}, bool ignoreCase = true);

    /// The value with the blanks around it removed; std::nullopt when the key is missing.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    /// Sets the key, adding it at the end of its section, and the section at the end when missing.
    void set(std::string_view section, std::string_view key, std::string_view value);
    /// Removes the key; false when it was not there.
    bool remove(std::string_view section, std::string_view key);
    std::string text() const;

private:
    bool same(std::string_view a, std::string_view b) const;
    /// Index of the section's header line, or npos.
    std::size_t findSection(std::string_view section) const;
    /// Index of the key's line within the section that starts at `header`, or npos.
    std::size_t findKey(std::size_t header, std::string_view key) const;
    /// One past the section's last key line.
    std::size_t sectionEnd(std::size_t header) const;

    std::vector<std::string> lines_;
    bool ignoreCase_;
};

} // namespace platform
