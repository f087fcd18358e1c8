/*
 * Starts side programs as detached processes without arguments, and replaces the working folder
 * with a fresh one. Every launch goes through start(), which fills one string with either the
 * started path or the failure text; its bool result tells which. The public functions turn a
 * failure into a title and text to show, and return std::nullopt on success.
 */
#include "tools/launchers.h"

#include "platform/platform.h"

namespace tools {
namespace {

std::string notFound(const char* name) {
    return std::string("the program \"") + name + "\" was not found beside " + platform::programFolder().string() +
           " or on PATH";
}

/// Starts `name` with no arguments; the path of the started program, or the description of
/// what failed.
bool start(const char* name, std::string& pathOrError) {
    const auto program = platform::findSideProgram(name);
    if (!program) {
        pathOrError = notFound(name);
        return false;
    }
    if (!platform::startDetached(program->string(), {})) {
        pathOrError = "the program " + program->string() + " could not be started";
        return false;
    }
    pathOrError = program->string();
    return true;
}

std::optional<LaunchError> startOrError(const char* name) {
    std::string description;
    if (start(name, description)) return std::nullopt;
    return LaunchError{"ERROR", "Error occured : " + description};
}

} // namespace

std::optional<LaunchError> startZipEditor() { return startOrError("quire"); }

std::optional<LaunchError> startHatch() { return startOrError("hatch"); }

std::optional<LaunchError> ArchiveExtractorLauncher::open() {
    std::string description;
    if (!start("tamp", description)) return LaunchError{"Bramble", "Error : " + description};
    // Count and path change only after a successful start, so a failed attempt leaves both
    // describing the previous one.
    ++started_;
    latest_ = description;
    return std::nullopt;
}

void clearTempFolder() {
    platform::removeWorkingFolder();
    platform::ensureWorkingFolder();
}

} // namespace tools
