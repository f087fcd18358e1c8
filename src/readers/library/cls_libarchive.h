#pragma once
// The reader of the archive kinds libarchive serves here: ISO 9660, cpio, ar, xar, rpm and deb.
#include "readers/reader.h"

#include <memory>
#include <string>

namespace readers {

/// True when libarchive reads `path` as one of those kinds (its first header, or its end).
bool isLibArchiveKind(const std::string& path);
std::unique_ptr<ForeignReader> makeLibArchiveReader(CurrentArchive& archive);

} // namespace readers
