#include "sevenzip/sevenzip_abi.h"

#include <cstdlib>
#include <cwchar>
#include <new>

namespace hatch::abi {

BSTR allocBstr(std::u16string_view units) {
    const std::size_t bytes = units.size() * sizeof(wchar_t);
    auto* base = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(wchar_t)));
    if (!base) throw std::bad_alloc();
    const auto prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(base, &prefix, sizeof prefix);
    auto* text = reinterpret_cast<wchar_t*>(base + sizeof(std::uint32_t));
    for (std::size_t i = 0; i < units.size(); ++i) text[i] = static_cast<wchar_t>(units[i]);
    text[units.size()] = 0;
    return text;
}

void freeBstr(BSTR s) {
    if (s) std::free(reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t));
}

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
            len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            char32_t v = c & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
            bool ok = i + len <= s.size();
            for (std::size_t k = 1; ok && k < len; ++k) {
                const auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) ok = false;
                else v = (v << 6) | (cc & 0x3Fu);
            }
            if (ok) cp = v;
            else len = 1;
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(cp > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

template <typename Unit>
std::string unitsToUtf8(const Unit* s, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto u = static_cast<char32_t>(s[i]) & 0xFFFFu;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            auto lo = static_cast<char32_t>(s[i + 1]) & 0xFFFFu;
            if (lo >= 0xDC00 && lo < 0xE000) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        appendUtf8(out, u);
    }
    return out;
}
} // namespace

std::string utf16ToUtf8(const wchar_t* s) {
    if (!s) return {};
    return unitsToUtf8(s, std::wcslen(s));
}

std::string utf16ToUtf8(std::u16string_view s) { return unitsToUtf8(s.data(), s.size()); }

std::wstring toLibraryWide(std::string_view utf8) {
    auto units = utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

void clearVariant(PROPVARIANT& v) {
    if (v.vt == VT_BSTR) freeBstr(v.bstrVal);
    std::memset(&v, 0, sizeof v);
}

} // namespace hatch::abi
