/*
 * Gives tests scratch folders, whole-file reading and writing, program runs and temporary
 * environment values. Folders and environment values are tied to objects whose destructors undo
 * them, so a test that ends early cleans up too. Running and finding programs is handed on to the
 * platform layer.
 */
#include "support/test_support.h"

#include "platform/platform.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "bramble-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a closing
    // zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code ec2;
        // Runs before the iterator steps into the entry, so a folder without read permission can
        // still be entered. nofollow spares the targets of links, and the separate ec2 keeps one
        // failure from ending the walk.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec2);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, std::string_view data) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, with no error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path binDir() {
    const char* d = std::getenv("BRAMBLE_BIN_DIR");
    return d && *d ? fs::path(d) : fs::path(BRAMBLE_DEFAULT_BIN_DIR);
}

fs::path sourceDir() {
    const char* d = std::getenv("BRAMBLE_SOURCE_DIR");
    return d && *d ? fs::path(d) : fs::path(BRAMBLE_DEFAULT_SOURCE_DIR);
}

int run(const std::string& program, const std::vector<std::string>& args, std::string* output,
        const fs::path& workingDir) {
    return platform::runAndWait(program, args, workingDir, output);
}

bool haveProgram(std::string_view name) { return platform::findProgram(name).has_value(); }

void ScopedEnv::set(const char* name, const std::string& value) {
    // Only the first set of a name saves the old value, so setting it twice still restores the
    // original.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

} // namespace testing_support
