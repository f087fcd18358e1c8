#pragma once
// What the list, extract, info and test commands share: the kind decision and opening a KEL or DUN
// archive into a window model, as the window does.
#include "cli/cli.h"
#include "common/window_model.h"
#include "formats/engine.h"

#include <optional>
#include <string>

namespace cli {

/// The window's kind decision for an existing file; std::nullopt (after a message) when it is no file.
std::optional<std::string> archiveKind(const std::string& path);
/// The engine for "KEL" or "DUN"; nullptr for every other kind.
formats::Engine* ownEngine(const std::string& kind);

} // namespace cli
