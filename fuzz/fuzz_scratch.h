#pragma once
// The scratch folder of a fuzz run: box/out is the destination (nothing else may appear in box),
// work the working folder.
#include "platform/platform.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "bramble-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        fs::path p = pattern;
        fs::create_directories(p / "box/out");
        platform::setWorkingFolderForTesting(p / "work");
        return p;
    }();
    return folder;
}

} // namespace fuzz
