#pragma once
// Real MSI packages made with wixl, and PATH pointed at programs made by the test.
#include "support/test_support.h"

#include <cstdlib>
#include <string>

namespace tools_test {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

/// Builds "<dir>/tiny tool.msi" with two files, one in a sub-folder, one with blanks in its name.
/// Returns the package path, or an empty path when wixl is not installed.
fs::path makePackage(const fs::path& dir);
/// The files the package installs (relative to the target folder) and their content.
const std::vector<std::pair<std::string, std::string>>& packageFiles();

/// A shell script `name` in `dir` that writes its arguments, one a line, to `dir/<name>.args`.
fs::path makeRecordingProgram(const fs::path& dir, const std::string& name, int exitStatus = 0);

/// Puts `dir` first on PATH (or PATH = `dir` alone) for the life of the object.
class PathGuard {
public:
    PathGuard(const fs::path& dir, bool alone);
    ~PathGuard();
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

private:
    std::string old_;
};

} // namespace tools_test
