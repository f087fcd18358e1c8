/*
 * Formats the version numbers and decodes the name and comment bytes that the archive readers
 * report.
 */
#include "readers/reader.h"
#include "readers/table_reader.h"

#include "common/text.h"

namespace readers {

std::string versionText(std::uint8_t version) {
    return std::to_string(version / 10) + "." + std::to_string(version % 10);
}

std::string archiveText(std::string_view bytes) { return common::decodeLegacyText(bytes); }

} // namespace readers
