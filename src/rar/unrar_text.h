#pragma once
// UTF-8 to and from the library's wide texts (wchar_t holds one code point on Linux), and the
// locale the library's own narrow/wide conversions must run under.
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <string>
#include <string_view>

namespace rar {

std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view text);

/// Names, passwords and paths cross the library as narrow texts converted with the thread's
/// locale (mbstowcs); under the "C" locale anything beyond ASCII would be lost, so library calls
/// run in a UTF-8 locale on this thread.
class Utf8Locale {
public:
    Utf8Locale() {
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return; // already so
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (utf8) previous_ = uselocale(utf8);
    }
    ~Utf8Locale() {
        if (previous_) uselocale(previous_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t previous_ = nullptr;
};

} // namespace rar
