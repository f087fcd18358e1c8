#pragma once
// Text rules shared by every subsystem: the code-page rule for names read from archives,
// digit grouping, rounding and number rendering.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

bool isValidUtf8(std::string_view s);
/// Names and comments read from archives: kept when valid UTF-8, else decoded as Windows-1252.
std::string decodeLegacyText(std::string_view s);
/// Windows-1252 bytes to UTF-8.
std::string cp1252ToUtf8(std::string_view s);
/// IBM code page 437 bytes to UTF-8 (the ZIP names' code page when the UTF-8 flag is clear);
/// bytes below 0x80 stay ASCII, as in file names.
std::string cp437ToUtf8(std::string_view s);
/// Shift_JIS bytes (Windows code page 932) to UTF-8; nullopt when they are not valid Shift_JIS.
std::optional<std::string> shiftJisToUtf8(std::string_view s);

/// "1234567" with "," gives "1,234,567"; negative numbers keep their sign in front.
std::string groupDigits(std::int64_t value, std::string_view separator);
/// Rounds to a whole number with halves to the even neighbour (banker's rounding).
std::int64_t roundHalfEven(double value);
/// Rounds to `decimals` places with halves to even, rendered with the locale's decimal separator
/// (trailing zeros dropped, as a plain number would print).
std::string formatDecimal(double value, int decimals);
/// Decimal separator of the user's locale ("." or ",").
char localeDecimalSeparator();

std::string toUpperAscii(std::string_view s);
std::string toLowerAscii(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool endsWith(std::string_view s, std::string_view suffix);
bool startsWith(std::string_view s, std::string_view prefix);

/// JSON string literal with quotes.
std::string jsonQuote(std::string_view s);

/// A Unix mode as `ls -l` shows it: the type letter and nine permission letters, with s/S and
/// t/T for setuid, setgid and sticky ("-rwxr-xr-x", "lrwxrwxrwx", "drwxr-xr-x").
std::string unixModeText(std::uint32_t mode);
/// DOS attribute bits as letters in the order R H S D A ("RA" for read-only and archive; empty for none).
std::string dosAttributeLetters(std::uint32_t attributes);

} // namespace common
