/*
 * Rejects a path that is no file before detecting its kind, then matches that kind text exactly,
 * case included, so "kel" would get no engine.
 */
#include "cli/own_format.h"

#include "platform/platform.h"

#include <iostream>

namespace cli {

std::optional<std::string> archiveKind(const std::string& path) {
    if (!platform::isFile(path)) {
        std::cerr << "bramble-cli: " << path << ": no such file\n";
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
