#include "common/text.h"

#include <clocale>
#include <cmath>
#include <cstdio>

namespace common {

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
            if (i + k >= s.size()) return false;
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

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
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) out += ch;
        else if (c < 0xA0) appendUtf8(out, high[c - 0x80]);
        else appendUtf8(out, c);
    }
    return out;
}

std::string decodeLegacyText(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    return cp1252ToUtf8(s);
}

std::string groupDigits(std::int64_t value, std::string_view separator) {
    std::string digits = std::to_string(value);
    if (value < 0) digits.erase(0, 1);
    std::string out;
    std::size_t lead = digits.size() % 3;
    if (lead == 0) lead = 3;
    out = digits.substr(0, lead);
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out += separator;
        out += digits.substr(i, 3);
    }
    return value < 0 ? "-" + out : out;
}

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
    double rounded = std::nearbyint(value * scale) / scale;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
    std::string s = buf;
    // Drop trailing zeros and a bare separator, as a plain number renders.
    auto dot = s.find_first_of(".,");
    if (dot != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && (s.back() == '.' || s.back() == ',')) s.pop_back();
    }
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

bool iequals(std::string_view a, std::string_view b) { return toLowerAscii(a) == toLowerAscii(b); }
bool endsWith(std::string_view s, std::string_view suffix) {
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
    auto special = [&](std::size_t at, std::uint32_t bit, char set) {
        if (!(mode & bit)) return;
        text[at] = text[at] == 'x' ? set : static_cast<char>(set - 'a' + 'A');
    };
    special(3, 04000, 's');
    special(6, 02000, 's');
    special(9, 01000, 't');
    return text;
}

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
