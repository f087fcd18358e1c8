#pragma once
// What RAR extraction needs beyond platform::SafeFolder: symbolic links and hard links below the
// destination, made and read without following any link on the way.
#include "platform/safe_write.h"

#include <string>
#include <vector>

namespace rar {

/// Whether a link target, placed at `entryParts` (its own name last), stays inside the destination
/// when read lexically. Absolute targets never do.
bool linkStaysInside(const std::vector<std::string>& entryParts, const std::string& target);

/// Makes the symbolic link `relative` -> `target` below the destination, replacing a file or link
/// at its place; refused when a link stands on the way. The target is kept as stored, wherever it
/// leads: nothing is ever written through a link.
platform::SafePathError makeLink(platform::SafeFolder& folder, const std::string& relative, const std::string& target);

/// The folder holding the entry of `parts`, reached without following any link; invalid when a
/// part is missing or is not a plain folder.
platform::UniqueFd openParentFolder(const platform::SafeFolder& folder, const std::vector<std::string>& parts);

/// Opens an entry already extracted below the destination for reading, following no link.
platform::UniqueFd openExtracted(const platform::SafeFolder& folder, const std::string& relative);

} // namespace rar
