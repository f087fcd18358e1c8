/*
 * Turns text of several encodings into UTF-8 and renders numbers, JSON strings and file attributes
 * as text. Bytes of unknown encoding go through `decodeLegacyText`, which keeps valid UTF-8 and
 * otherwise falls back to the Windows-1252 table; `jsonQuote` starts with that same step. The two
 * table decoders share `appendUtf8`, while Shift_JIS is left to iconv and can fail. The functions
 * keep no state of their own, but the decimal rendering depends on the process's C locale and
 * floating-point rounding mode.
 */
#include "common/text.h"

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <iconv.h>

namespace common {

// Decodes each sequence to its code point, since the bit patterns alone would let through forms
// that UTF-8 forbids. Empty text is valid.
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1Fu; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0Fu; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07u; }
        else return false;
        for (std::size_t k = 1; k <= n; ++k) {
            // A sequence cut off by the end of the text is invalid; the test also keeps the read
            // below in bounds.
            if (i + k >= s.size()) return false;
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        // Rejects overlong forms, values past U+10FFFF and surrogates. E0 80 AF, for example, has
        // well-formed bytes but yields 0x2F, which is below 0x800 and so too small for three
        // bytes.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Writes at most three bytes, so `cp` must not exceed 0xFFFF; the 16-bit tables guarantee that.
// 0x20AC becomes E2 82 AC.
static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string cp1252ToUtf8(std::string_view s) {
    // 0x80..0x9F differ from Latin-1; undefined slots map to their C1 code points.
    static const std::uint16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // Plain `char` may be signed; without the cast, bytes from 0x80 up could turn negative and
        // pass the ASCII test.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) out += ch;
        else if (c < 0xA0) appendUtf8(out, high[c - 0x80]);
        else appendUtf8(out, c);
    }
    return out;
}

// Each byte has a mapping, so this cannot fail: 0x82 takes `kHigh[2]`, 0x00E9, and comes out as C3
// A9.
std::string cp437ToUtf8(std::string_view s) {
    // Code page 437, 0x80..0xFF (IBM PC character set).
    static constexpr std::array<std::uint16_t, 128> kHigh = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) out += ch;
        else appendUtf8(out, kHigh[c - 0x80]);
    }
    return out;
}

std::optional<std::string> shiftJisToUtf8(std::string_view s) {
    // CP932 rather than strict Shift_JIS: 0x5C is the backslash of Japanese Windows paths, and the
    // vendor rows (circled digits, Roman numerals) are common in names.
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    // A system without this converter gives the same nullopt as malformed input.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // iconv wants a non-const input pointer, hence the copy. Three output bytes per input byte is
    // the worst case: a half-width katakana is one byte here and three in UTF-8.
    std::string in(s), out(s.size() * 3 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t srcLeft = in.size(), dstLeft = out.size();
    const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    ::iconv_close(cd);
    // iconv returns -1 for an invalid or incomplete sequence, so a name cut inside a double-byte
    // character is refused whole.
    if (r == static_cast<std::size_t>(-1) || srcLeft != 0) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

// The UTF-8 test must come first because the fallback accepts anything. A lone E9 fails the test
// and becomes C3 A9, while C3 A9 itself is kept as it is.
std::string decodeLegacyText(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    return cp1252ToUtf8(s);
}

std::string groupDigits(std::int64_t value, std::string_view separator) {
    std::string digits = std::to_string(value);
    // Dropping the sign from the text avoids negating the value, which would overflow for the
    // smallest 64-bit number.
    if (value < 0) digits.erase(0, 1);
    std::string out;
    std::size_t lead = digits.size() % 3;
    // With a digit count divisible by three the first group is a full one; a lead of 0 would put a
    // separator in front of "123456".
    if (lead == 0) lead = 3;
    out = digits.substr(0, lead);
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out += separator;
        out += digits.substr(i, 3);
    }
    return value < 0 ? "-" + out : out;
}

// 2.5 gives 2 and 3.5 gives 4. The value must fit the 64-bit result, as the cast is undefined
// otherwise.
std::int64_t roundHalfEven(double value) {
    double r = std::nearbyint(value); // default rounding mode is to nearest, ties to even
    return static_cast<std::int64_t>(r);
}

char localeDecimalSeparator() {
    const lconv* lc = std::localeconv();
    if (lc && lc->decimal_point && lc->decimal_point[0]) return lc->decimal_point[0];
    return '.';
}

std::string formatDecimal(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    // Rounds before printing, so 0.125 to two places goes through 12.5 and 12 to 0.12.
    double rounded = std::nearbyint(value * scale) / scale;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
    std::string s = buf;
    // Drop trailing zeros and a bare separator, as a plain number renders.
    auto dot = s.find_first_of(".,");
    // Without a separator the zeros are significant: "100" must not shrink to "1".
    if (dot != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && (s.back() == '.' || s.back() == ',')) s.pop_back();
    }
    // Comes after the trimming, which is what reduces "-0.00" (from -0.001 to two places) to "-0".
    if (s == "-0") s = "0";
    char sep = localeDecimalSeparator();
    for (auto& c : s)
        if (c == '.' || c == ',') c = sep;
    return s;
}

std::string toUpperAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Folds ASCII letters only, so accented letters that differ in case compare unequal.
bool iequals(std::string_view a, std::string_view b) { return toLowerAscii(a) == toLowerAscii(b); }
bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first: the subtraction would wrap for a shorter `s`, and `substr`
    // would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string jsonQuote(std::string_view s) {
    std::string v = decodeLegacyText(s);
    std::string out = "\"";
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else
                out += ch;
        }
    }
    return out + "\"";
}

std::string unixModeText(std::uint32_t mode) {
    std::string text = "?---------";
    // The type is a number within these bits, not a set of flags: 0140000 contains both 0100000
    // and 0040000. Unlisted types keep the "?".
    switch (mode & 0170000) {
    case 0100000: text[0] = '-'; break;
    case 0040000: text[0] = 'd'; break;
    case 0120000: text[0] = 'l'; break;
    case 0020000: text[0] = 'c'; break;
    case 0060000: text[0] = 'b'; break;
    case 0010000: text[0] = 'p'; break;
    case 0140000: text[0] = 's'; break;
    default: break;
    }
    static constexpr char kLetters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i)) text[std::size_t(i) + 1] = kLetters[i];
    // Overwrites an execute slot, so it must run after the loop has filled it. Lower case means
    // the execute bit is set too: 04755 gives "-rws" after a regular file's type letter, 04644
    // gives "-rwS".
    auto special = [&](std::size_t at, std::uint32_t bit, char set) {
        if (!(mode & bit)) return;
        text[at] = text[at] == 'x' ? set : static_cast<char>(set - 'a' + 'A');
    };
    special(3, 04000, 's');
    special(6, 02000, 's');
    special(9, 01000, 't');
    return text;
}

// Bits without a letter here, such as 0x08, are skipped silently.
std::string dosAttributeLetters(std::uint32_t attributes) {
    std::string out;
    if (attributes & 0x01) out += 'R';
    if (attributes & 0x02) out += 'H';
    if (attributes & 0x04) out += 'S';
    if (attributes & 0x10) out += 'D';
    if (attributes & 0x20) out += 'A';
    return out;
}

} // namespace common
