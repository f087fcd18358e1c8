#pragma once
// Shared test helpers: scratch folders, files, running the built programs.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

/// A fresh folder under the system temporary folder, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / std::string(name); }

private:
    fs::path path_;
};

void writeFile(const fs::path& path, std::string_view data);
std::string readFile(const fs::path& path);
/// Folder of the built programs (bramble-cli, hatch-cli, stubs): $BRAMBLE_BIN_DIR, else the build's bin folder.
fs::path binDir();
/// Source tree root: $BRAMBLE_SOURCE_DIR, else the tree the tests were built from.
fs::path sourceDir();
/// Runs a program with arguments (no shell); captures stdout and stderr together. Returns the exit status.
int run(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr,
        const fs::path& workingDir = {});
/// True when a program is on PATH.
bool haveProgram(std::string_view name);

/// Sets environment values for one test and puts the old ones back.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();
    void set(const char* name, const std::string& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace testing_support
