/*
 * Derives installed locations from the program's own folder, so the tree can be moved as a whole,
 * and answers the two informational command line options.
 */
#include "platform/platform.h"

#include <cstdio>

namespace platform {

fs::path pluginFolder() {
    const fs::path program = programFolder();
    // A Plugin folder beside the program comes before the installed one.
    if (isFolder(program / "Plugin")) return program / "Plugin";
    return (program / ".." / "lib" / "bramble" / "Plugin").lexically_normal();
}

fs::path documentationFile() {
    return (programFolder() / ".." / "share" / "doc" / "bramble" / "README.md").lexically_normal();
}

std::string versionLine(std::string_view program) { return std::string(program) + " " + BRAMBLE_VERSION; }

bool answerHelpOrVersion(int argc, char** argv, std::string_view program, std::string_view help) {
    // The options count only as the sole argument; otherwise false tells the caller to carry on.
    if (argc != 2) return false;
    const std::string_view argument = argv[1];
    if (argument == "--help") std::fwrite(help.data(), 1, help.size(), stdout);
    else if (argument == "--version") std::printf("%s\n", versionLine(program).c_str());
    else return false;
    return true;
}

} // namespace platform
