/*
 * Judges by text alone whether a link target stays below the extraction folder, and opens folders
 * and files there one path part at a time, so that O_NOFOLLOW refuses a symbolic link at each
 * part. Failure gives an empty descriptor.
 */
#include "rar/safe_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace rar {

bool linkStaysInside(const std::vector<std::string>& entryParts, const std::string& target) {
    if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
    // Folders between the link and the root: "a/b/link" starts at 2, so "../../x" passes, while
    // "../../../x" drops to -1 and is refused.
    long depth = static_cast<long>(entryParts.size()) - 1;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find_first_of("/\\", start);
        if (end == std::string::npos) end = target.size();
        std::string_view part(target.data() + start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

platform::UniqueFd openParentFolder(const platform::SafeFolder& folder, const std::vector<std::string>& parts) {
    platform::UniqueFd dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The last part is left to the caller. openat runs before reset replaces the parent descriptor
    // it needs.
    for (std::size_t i = 0; dir && i + 1 < parts.size(); ++i)
        dir.reset(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir;
}

platform::UniqueFd openExtracted(const platform::SafeFolder& folder, const std::string& relative) {
    auto parts = platform::entryPathParts(relative);
    if (!parts) return platform::UniqueFd();
    platform::UniqueFd dir = openParentFolder(folder, *parts);
    if (!dir) return dir;
    return platform::UniqueFd(::openat(dir.get(), parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace rar
