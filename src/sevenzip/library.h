#pragma once
// Loading the 7-Zip library with dlopen and making its 7z handler objects.
#include "sevenzip/sevenzip_abi.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace hatch {

/// The text shown when the library or its "CreateObject" export is missing; Hatch then ends.
inline constexpr const char* kLibraryLoadError =
    "Could not load CreateObject function from 7za.dll\r\nPerhaps 7za.dll not found";

class LibraryLoadError : public std::runtime_error {
public:
    LibraryLoadError() : std::runtime_error(kLibraryLoadError) {}
};

/// Where the library is looked for: "7z.so" in the program's folder, then the 7zip package's copy,
/// then the p7zip package's.
std::vector<std::filesystem::path> libraryCandidates();
/// Replaces the search list (tests); an empty list restores the default.
void setLibraryCandidatesForTesting(std::vector<std::filesystem::path> candidates);

/// One loaded copy of the library. Throws LibraryLoadError when no candidate loads or lacks "CreateObject".
class SevenZipLibrary {
public:
    SevenZipLibrary();
    ~SevenZipLibrary();
    SevenZipLibrary(const SevenZipLibrary&) = delete;
    SevenZipLibrary& operator=(const SevenZipLibrary&) = delete;

    /// CreateObject(class id, interface id, out object); the object arrives with one reference.
    abi::HRESULT createObject(const abi::GUID& classId, const abi::GUID& interfaceId, void** out) const;
    const std::filesystem::path& path() const { return path_; }

private:
    using CreateObjectFn = abi::HRESULT (*)(const abi::GUID*, const abi::GUID*, void**);
    void* handle_ = nullptr;
    CreateObjectFn createObject_ = nullptr;
    std::filesystem::path path_;
};

} // namespace hatch
