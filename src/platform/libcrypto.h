#pragma once
// libcrypto, opened on first use: most runs never touch a password or a fingerprint, and mapping
// the library costs every short-lived command (a listing, the self-extractors) a noticeable start.
#include <dlfcn.h>

namespace platform {

/// The library's handle, or nullptr when it is not installed.
void* libcrypto();

/// A function of libcrypto by name; nullptr when the library or the function is missing.
template <typename Function>
Function libcryptoFunction(const char* name) {
    void* library = libcrypto();
    return library ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
}

} // namespace platform
