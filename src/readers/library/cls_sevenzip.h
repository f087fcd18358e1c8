#pragma once
// The reader of 7z archives in the main window, over the 7-Zip library binding.
#include "readers/reader.h"

#include <memory>
#include <string>

namespace readers {

/// True when `path` begins with the 7z signature (a whole archive or the first volume of a set).
bool isSevenZipArchive(const std::string& path);
std::unique_ptr<ForeignReader> makeSevenZipReader(CurrentArchive& archive);
/// True when `path` begins as a squashfs image ("hsqs").
bool isSquashFsImage(const std::string& path);
std::unique_ptr<ForeignReader> makeSquashFsReader(CurrentArchive& archive);

} // namespace readers
