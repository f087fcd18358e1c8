#pragma once
// UTF-8 to and from the library's wide texts (wchar_t holds one code point on Linux).
#include <string>
#include <string_view>

namespace rar {

std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view text);

} // namespace rar
