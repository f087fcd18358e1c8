/*
 * Loads libcrypto once, on the first call, and keeps the handle or the failure for the rest of the
 * run.
 */
#include "platform/libcrypto.h"

#include <initializer_list>

namespace platform {

void* libcrypto() {
    static void* const library = [] {
        for (const char* name : {"libcrypto.so.3", "libcrypto.so"})
            if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
        return static_cast<void*>(nullptr);
    }();
    return library;
}

} // namespace platform
