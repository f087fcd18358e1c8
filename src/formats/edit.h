#pragma once
// Editing and testing an own-format archive outside the engine class: the name test of "Add Files"
// and the "Test Archive" command.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace common { class Interaction; }

namespace formats {

/// IsNameListed: true when the file name of `path` equals one of `rows` exactly (case-sensitive).
bool IsNameListed(const std::vector<std::string>& rows, std::string_view path); // NOLINT: fixed name

/// The items of a list text ("a?b?c?" gives a, b, c).
std::vector<std::string> listItems(std::string_view listText);

/// Checks the trailer, the header and every entry (unpacked in memory: length, size and CRC-32).
/// Empty when all is well, else what is wrong. With `progress`, the busy window's bar counts the
/// entries and its Cancel stops the check between them (`kVerifyCancelled`).
std::string verifyArchive(const std::filesystem::path& archive, common::Interaction* progress = nullptr);
inline constexpr std::string_view kVerifyCancelled = "the check was cancelled";

/// "Test Archive": verifyArchive, reported through `ui`. True when the archive is intact.
bool TestArchive(const std::filesystem::path& archive, common::Interaction& ui); // NOLINT: fixed name

} // namespace formats
