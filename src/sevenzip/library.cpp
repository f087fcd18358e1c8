#include "sevenzip/library.h"

#include "platform/platform.h"

#include <dlfcn.h>

#include <mutex>

namespace hatch {

namespace {
std::mutex gCandidatesMutex;
std::vector<std::filesystem::path> gCandidates;
} // namespace

std::vector<std::filesystem::path> libraryCandidates() {
    {
        std::lock_guard lock(gCandidatesMutex);
        if (!gCandidates.empty()) return gCandidates;
    }
    // Debian 13 ships the library in the 7zip package, Debian 12 in p7zip-full.
    return {platform::programFolder() / "7z.so", "/usr/lib/7zip/7z.so", "/usr/lib/p7zip/7z.so"};
}

void setLibraryCandidatesForTesting(std::vector<std::filesystem::path> candidates) {
    std::lock_guard lock(gCandidatesMutex);
    gCandidates = std::move(candidates);
}

SevenZipLibrary::SevenZipLibrary() {
    for (const auto& candidate : libraryCandidates()) {
        // RTLD_LOCAL keeps the library's generic exports (SysFreeString, GetLastError...) out of the
        // global namespace; RTLD_DEEPBIND would clash with the sanitizers.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) continue;
        void* symbol = ::dlsym(handle, "CreateObject");
        if (!symbol) {
            ::dlclose(handle);
            continue;
        }
        handle_ = handle;
        createObject_ = reinterpret_cast<CreateObjectFn>(symbol);
        path_ = candidate;
        return;
    }
    throw LibraryLoadError();
}

SevenZipLibrary::~SevenZipLibrary() {
    if (handle_) ::dlclose(handle_);
}

abi::HRESULT SevenZipLibrary::createObject(const abi::GUID& classId, const abi::GUID& interfaceId,
                                           void** out) const {
    *out = nullptr;
    return createObject_(&classId, &interfaceId, out);
}

} // namespace hatch
