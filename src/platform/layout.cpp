#include "platform/platform.h"

namespace platform {

fs::path pluginFolder() {
    const fs::path program = programFolder();
    if (isFolder(program / "Plugin")) return program / "Plugin";
    return (program / ".." / "lib" / "bramble" / "Plugin").lexically_normal();
}

fs::path documentationFile() {
    return (programFolder() / ".." / "share" / "doc" / "bramble" / "README.md").lexically_normal();
}

std::string versionLine(std::string_view program) { return std::string(program) + " " + BRAMBLE_VERSION; }

} // namespace platform
