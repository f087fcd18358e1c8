#include "readers/reader.h"

namespace readers {

std::string versionText(std::uint8_t version) {
    return std::to_string(version / 10) + "." + std::to_string(version % 10);
}

} // namespace readers
