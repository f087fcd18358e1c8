#include "cli/own_format.h"

#include "platform/platform.h"

#include <iostream>

namespace cli {

std::optional<std::string> archiveKind(const std::string& path) {
    // A FIFO or a device would hang the reading, a folder has nothing to read: refused first.
    if (const std::string problem = platform::inputProblem(path); !problem.empty()) {
        std::cerr << "bramble-cli: " << path << ": " << problem << "\n";
        return std::nullopt;
    }
    return common::DetectArchiveKind(path);
}

formats::Engine* ownEngine(const std::string& kind) {
    if (kind == "KEL") return &formats::ModKEL2ND();
    if (kind == "DUN") return &formats::ModBinder();
    return nullptr;
}

} // namespace cli
