/*
 * Splits path text at either separator and swaps separator styles, working on strings without
 * touching the disk. The splitters share one search for the last separator, so folder part plus
 * file part gives back the input. The base name ends at the first dot but the extension starts
 * after the last, so "a.tar.gz" yields "a" and "gz".
 */
#include "common/names.h"

namespace common {

static std::size_t lastSeparator(std::string_view path) { return path.find_last_of("\\/"); }

std::string FileNamePart(std::string_view path) {
    auto p = lastSeparator(path);
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string FolderPart(std::string_view path) {
    auto p = lastSeparator(path);
    return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string BaseNamePart(std::string_view path) {
    std::string name = FileNamePart(path);
    auto dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ExtensionPart(std::string_view name) {
    // A name under nine characters is its own window, so ".git" gives "git". "archive.tar.gz" is
    // cut to "ve.tar.gz" and gives "gz"; a name ending in a dot gives an empty extension.
    std::string_view tail = name.size() > 9 ? name.substr(name.size() - 9) : name;
    auto dot = tail.rfind('.');
    // A dot that opens the nine-character window leaves eight characters after it: too long for
    // an extension ("notes.markdown" is "folder").
    if (dot == std::string_view::npos || (dot == 0 && name.size() >= 9)) return "folder";
    return std::string(tail.substr(dot + 1));
}

std::string TypeText(std::string_view extension) { return std::string(extension) + " file"; }

std::string WithSeparator(std::string_view path) {
    if (!path.empty() && isSeparator(path.back())) return std::string(path);
    return std::string(path) + "/";
}

std::string entryToNative(std::string_view entryName) {
    std::string out(entryName);
    for (auto& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string nativeToEntry(std::string_view nativePath) {
    std::string out(nativePath);
    for (auto& c : out)
        if (c == '/') c = '\\';
    return out;
}

} // namespace common
