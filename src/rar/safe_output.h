#pragma once
// What RAR extraction needs beyond platform::SafeFolder: where a link's target leads, and entries
// below the destination read without following any link on the way.
#include "platform/safe_write.h"

#include <string>
#include <vector>

namespace rar {

/// Whether a link target, placed at `entryParts` (its own name last), stays inside the destination
/// when read lexically. Absolute targets never do.
bool linkStaysInside(const std::vector<std::string>& entryParts, const std::string& target);

/// The folder holding the entry of `parts`, reached without following any link; invalid when a
/// part is missing or is not a plain folder.
platform::UniqueFd openParentFolder(const platform::SafeFolder& folder, const std::vector<std::string>& parts);

/// Opens an entry already extracted below the destination for reading, following no link.
platform::UniqueFd openExtracted(const platform::SafeFolder& folder, const std::string& relative);

} // namespace rar
