// Finds the UnRAR library: libunrar.so from the system when it loads with every entry point we
// call, else our own implementation on libarchive.
#include "rar/unrar.h"
#include "rar/unrar_text.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace rar {
namespace {

// Writes into even when the name is missing; the null left there is what the false result reports.
template <typename T> bool bind(void* lib, const char* name, T& into) {
    into = reinterpret_cast<T>(dlsym(lib, name));
    return into != nullptr;
}

bool loadSystemLibrary(UnrarLibrary& l) {
    for (const char* file : {"libunrar.so", "libunrar.so.6", "libunrar.so.5"}) {
        // RTLD_NOW makes a library with unresolved symbols fail here, where the next name can
        // still be tried, and not at a later call.
        void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!lib) continue;
        bool all = bind(lib, "RAROpenArchive", l.RAROpenArchive) && bind(lib, "RAROpenArchiveEx", l.RAROpenArchiveEx) &&
                   bind(lib, "RARCloseArchive", l.RARCloseArchive) && bind(lib, "RARReadHeaderEx", l.RARReadHeaderEx) &&
                   bind(lib, "RARProcessFile", l.RARProcessFile) && bind(lib, "RARProcessFileW", l.RARProcessFileW) &&
                   bind(lib, "RARSetCallback", l.RARSetCallback) && bind(lib, "RARSetPassword", l.RARSetPassword);
        if (all) {
            l.origin = file;
            return true; // kept loaded for the life of the program
        }
        dlclose(lib);
        // The && chain stops at the first missing name, so l may hold pointers into the library
        // just closed; they must not survive into the next try or the false return.
        l = UnrarLibrary{};
    }
    return false;
}

} // namespace

// The search runs once, on the first call, and its outcome is kept, failure included: a library
// installed later is not noticed until restart. Null means none was usable.
const UnrarLibrary* systemUnrarLibrary() {
    static const std::optional<UnrarLibrary> library = []() -> std::optional<UnrarLibrary> {
        UnrarLibrary l;
        if (loadSystemLibrary(l)) return l;
        return std::nullopt;
    }();
    return library ? &*library : nullptr;
}

const UnrarLibrary& unrarLibrary() {
    static const UnrarLibrary& library = []() -> const UnrarLibrary& {
        const char* choice = std::getenv("BRAMBLE_UNRAR");
        // Only the exact value builtin skips the system library. The variable is read on the first
        // call alone, so later changes have no effect.
        if (!(choice && std::strcmp(choice, "builtin") == 0))
            if (const UnrarLibrary* system = systemUnrarLibrary()) return *system;
        return builtinUnrarLibrary();
    }();
    return library;
}

std::wstring utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
        // The mask keeps the lead byte's payload bits. For e2 82 ac, extra is 2 and the mask 0f,
        // giving 2; the loop then makes 82 and finally 20ac hex.
        char32_t cp = extra ? (c & (0x3fu >> extra)) : c;
        // ASCII has no extra bytes and so takes the byte-as-it-stands path too, as does a sequence
        // cut off by the end of the text.
        bool ok = extra > 0 && i + extra < text.size();
        for (std::size_t k = 1; ok && k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3f);
        }
        if (ok) {
            out.push_back(static_cast<wchar_t>(cp));
            i += extra + 1;
        } else {
            out.push_back(static_cast<wchar_t>(c)); // not UTF-8: the byte as it stands
            ++i;
        }
    }
    return out;
}

// Bytes that utf8ToWide passed through do not come back unchanged: a lone e9 becomes U+00E9 and is
// written here as c3 a9.
std::string wideToUtf8(std::wstring_view text) {
    std::string out;
    for (wchar_t wc : text) {
        auto cp = static_cast<std::uint32_t>(wc);
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | ((cp >> 18) & 0x07)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }
    return out;
}

} // namespace rar
