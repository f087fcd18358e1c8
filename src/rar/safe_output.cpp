#include "rar/safe_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace rar {

bool linkStaysInside(const std::vector<std::string>& entryParts, const std::string& target) {
    if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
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
    for (std::size_t i = 0; dir && i + 1 < parts.size(); ++i)
        dir.reset(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir;
}

platform::SafePathError makeLink(platform::SafeFolder& folder, const std::string& relative,
                                 const std::string& target) {
    using platform::SafePathError;
    using platform::SafePathProblem;
    auto parts = platform::entryPathParts(relative);
    if (!parts) return {SafePathProblem::UnsafeName, relative, 0};
    if (target.empty()) return {SafePathProblem::SystemError, relative, ENODATA}; // no target was read
    std::string parent;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) parent += (i ? "/" : "") + (*parts)[i];
    if (!parent.empty())
        if (SafePathError e = folder.makeFolders(parent)) return e;
    if (SafePathError e = folder.removeFile(relative)) return e;
    platform::UniqueFd dir = openParentFolder(folder, *parts);
    if (!dir) return {SafePathProblem::LinkOnPath, parent, 0};
    if (::symlinkat(target.c_str(), dir.get(), parts->back().c_str()) != 0)
        return {SafePathProblem::SystemError, relative, errno};
    return {};
}

platform::UniqueFd openExtracted(const platform::SafeFolder& folder, const std::string& relative) {
    auto parts = platform::entryPathParts(relative);
    if (!parts) return platform::UniqueFd();
    platform::UniqueFd dir = openParentFolder(folder, *parts);
    if (!dir) return dir;
    return platform::UniqueFd(::openat(dir.get(), parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace rar
