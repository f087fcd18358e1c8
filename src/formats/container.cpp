/*
 * Builds, splits and checks archive containers in memory. Writing goes from entry records through
 * ListTexts and buildHeaderText to a plain header text, which assembleArchive scrambles and places
 * between the magic and the separator. Reading runs the other way: readHeader cuts with
 * splitArchive, undoes the scrambling and passes the text to parseHeaderText. The parser finds
 * fields by position, so writer and parser must keep the same order. The password functions make
 * and check the header's password field and share one table of libcrypto functions, loaded on
 * first use.
 */
#include "formats/container.h"

#include "common/crc32.h"
#include "platform/libcrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>


#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace formats {

const FormatTraits& traits(Format format) {
    static const FormatTraits kel{"KEL!", "<DATA><PW:", ".kel", "KEL"};
    static const FormatTraits dun{"dun!", "<DATA>PW:", ".dun", "DUN"};
    return format == Format::Kel ? kel : dun;
}

// Example: "AB" becomes the prefix followed by "GF", since the text is written backwards and each
// character goes up by 5. UnscrambleHeader turns "GF" back into "AB".
std::string ScrambleHeader(std::string_view plain) {
    std::string out(kScramblePrefix);
    out.reserve(kScramblePrefix.size() + plain.size());
    for (auto it = plain.rbegin(); it != plain.rend(); ++it)
        out += static_cast<char>(static_cast<unsigned char>(*it) + kScrambleKeyLength);
    return out;
}

std::string UnscrambleHeader(std::string_view scrambled) {
    if (scrambled.size() <= kScramblePrefix.size()) return {};
    std::string_view body = scrambled.substr(kScramblePrefix.size());
    std::string out;
    out.reserve(body.size());
    for (auto it = body.rbegin(); it != body.rend(); ++it) {
        auto c = static_cast<unsigned char>(*it);
        // Only codes below 250 are lowered. Character 244 is stored as 249 and comes back, while
        // 245 is stored as 250 and would stay 250; headerTextProblem refuses codes from 245 up.
        out += static_cast<char>(c < 255 - kScrambleKeyLength ? c - kScrambleKeyLength : c);
    }
    return out;
}

std::string sizeText(std::int64_t value) { return std::to_string(value); }

// Adds one item to all five texts, because the parser pairs them by index: the third item of each
// list belongs to the same entry. Entries "a" and "b" give fl "a?b?".
void ListTexts::append(const EntryRecord& e) {
    fl += e.name + "?";
    sz += sizeText(e.size) + "?";
    csz += sizeText(e.packed) + "?";
    crc += e.crc + "?";
    atr += std::to_string(e.attributes) + "?";
}

ListTexts ListTexts::of(const std::vector<EntryRecord>& entries) {
    ListTexts t;
    for (const auto& e : entries) t.append(e);
    return t;
}

// `count` must equal the number of items in each list: a larger one makes parsing fail, a smaller
// one loses the last entries. One DUN entry gives
// "<DATA>PW:-*NUM:1*FL:a?*SZ:5?*CSZ:9?*CRC:00000000?*ATR:32?*SPL:0*Dec:hi</DATA>".
std::string buildHeaderText(Format format, std::string_view passwordField, std::size_t count, const ListTexts& lists,
                            std::string_view split, std::string_view comment) {
    std::string h;
    h.reserve(64 + lists.fl.size() + lists.sz.size() + lists.csz.size() + lists.crc.size() + lists.atr.size() +
              comment.size());
    h += traits(format).openingTag;
    h += passwordField;
    h += "*NUM:" + std::to_string(count);
    h += "*FL:" + lists.fl;
    h += "*SZ:" + lists.sz;
    h += "*CSZ:" + lists.csz;
    h += "*CRC:" + lists.crc;
    h += "*ATR:" + lists.atr;
    h += "*SPL:";
    h += split;
    h += "*Dec:";
    h += comment;
    h += "</DATA>";
    return h;
}

std::string buildHeaderText(Format format, const HeaderRecord& record) {
    return buildHeaderText(format, record.passwordField, record.entries.size(), ListTexts::of(record.entries),
                           record.split, record.comment);
}

namespace {

// Returns one piece more than there are separators, so empty pieces are kept and even an empty
// text gives one. "a?b?" gives "a", "b" and "". The pieces are views into `s` and must not outlive
// it.
std::vector<std::string_view> splitAll(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

// The value of a part: after its first ":" up to the next ":" or the end.
std::string_view partValue(std::string_view part) {
    auto c = part.find(':');
    if (c == std::string_view::npos) return {};
    auto rest = part.substr(c + 1);
    auto d = rest.find(':');
    return d == std::string_view::npos ? rest : rest.substr(0, d);
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whole decimal numbers; older archives hold fractions and exponents ("1.234568E+07").
std::optional<std::int64_t> readNumber(std::string_view text) {
    text = trimSpaces(text);
    if (text.empty() || text.size() > 40) return std::nullopt;
    std::int64_t whole = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
    // Plain integers end here, exactly. A fraction, an exponent, a leading "+" or a value beyond
    // 64 bits leaves text over or sets an error, and goes on to strtod.
    if (ec == std::errc() && p == text.data() + text.size()) return whole;
    std::string copy(text);
    for (auto& c : copy)
        if (c == ',') c = '.';
    char* end = nullptr;
    double d = std::strtod(copy.c_str(), &end);
    // The 9.0e18 bound sits under the 64-bit limit of about 9.22e18, so the cast below cannot
    // overflow. "1.234568E+07" gives 12345680; text left over after the number is refused.
    if (end != copy.c_str() + copy.size() || !std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::nearbyint(d));
}

} // namespace

ParseResult parseHeaderText(std::string_view plain) {
    ParseResult r;
    if (plain.size() < 7) {
        r.error = "Subscript out of range";
        return r;
    }
    std::string_view header = plain.substr(0, plain.size() - 7);
    auto parts = splitAll(header, '*');
    // Eight parts reach up to SPL in parts[7]. Dec, which would be the ninth, may be absent and
    // then gives an empty comment.
    if (parts.size() < 8) {
        r.error = "Subscript out of range";
        return r;
    }
    HeaderRecord rec;
    rec.passwordField = std::string(partValue(parts[0]));
    auto num = readNumber(partValue(parts[1]));
    if (!num) {
        r.error = "Type mismatch";
        return r;
    }
    if (*num < 0 || static_cast<std::uint64_t>(*num) > kMaxEntries) {
        r.error = "Subscript out of range";
        return r;
    }
    auto count = static_cast<std::size_t>(*num);
    auto fl = splitAll(partValue(parts[2]), '?');
    auto sz = splitAll(partValue(parts[3]), '?');
    auto csz = splitAll(partValue(parts[4]), '?');
    auto crc = splitAll(partValue(parts[5]), '?');
    auto atr = splitAll(partValue(parts[6]), '?');
    // Each list holds at least NUM items (the final "?" leaves one empty piece after them).
    if (fl.size() < count || sz.size() < count || csz.size() < count || crc.size() < count || atr.size() < count) {
        r.error = "Subscript out of range";
        return r;
    }
    rec.entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& e = rec.entries[i];
        e.name = std::string(fl[i]);
        auto s = readNumber(sz[i]);
        auto c = readNumber(csz[i]);
        auto a = readNumber(atr[i]);
        if (!s || !c || !a || *s < 0 || *c < 0) {
            r.error = "Type mismatch";
            return r;
        }
        if (*a < -32768 || *a > 32767) {
            r.error = "Overflow";
            return r;
        }
        e.size = *s;
        e.packed = *c;
        e.attributes = static_cast<std::int16_t>(*a);
        e.crc = std::string(crc[i]);
    }
    auto spl = readNumber(partValue(parts[7]));
    if (!spl) {
        r.error = "Type mismatch";
        return r;
    }
    rec.split = std::to_string(*spl);
    // The comment is searched for in the whole header and not taken from `parts`, because it may
    // itself hold "*" or ":". For "*Dec:a*b" the parts would stop at "a", while this keeps "a*b".
    auto dec = header.find("*Dec:");
    rec.comment = dec == std::string_view::npos ? std::string() : std::string(header.substr(dec + 5));
    r.record = std::move(rec);
    return r;
}

// Both views point into `file`, so its bytes must outlive the result. A separator that begins
// inside the four magic bytes is refused, since the header length sep - 4 would wrap around.
std::optional<SplitFile> splitArchive(std::string_view file) {
    auto sep = file.find(kSeparator);
    if (sep == std::string_view::npos || sep < 4) return std::nullopt;
    SplitFile s;
    s.scrambledHeader = file.substr(4, sep - 4);
    s.dataWithTrailer = file.substr(sep + kSeparator.size());
    return s;
}

ParseResult readHeader(std::string_view file) {
    auto split = splitArchive(file);
    if (!split) {
        ParseResult r;
        r.error = "Subscript out of range";
        return r;
    }
    return parseHeaderText(UnscrambleHeader(split->scrambledHeader));
}

std::string assembleArchive(Format format, std::string_view headerText, std::string_view dataArea) {
    std::string out;
    out.reserve(4 + kScramblePrefix.size() + headerText.size() + kSeparator.size() + dataArea.size() + kTrailerLength);
    out += traits(format).magic;
    out += ScrambleHeader(headerText);
    out += kSeparator;
    out += dataArea;
    return out;
}

// The checksum covers magic, header, separator and data area. A file shorter than eight bytes
// fails first, which keeps the subtraction from wrapping.
bool trailerMatches(std::string_view file) {
    if (file.size() < kTrailerLength) return false;
    auto body = file.substr(0, file.size() - kTrailerLength);
    return trailerFor(body) == file.substr(file.size() - kTrailerLength);
}

std::string trailerFor(std::string_view bytes) { return common::crcText(common::crc32(bytes)); }

bool hasPassword(std::string_view field) { return field.size() > 1; }

namespace {
std::string toHex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
bool isLowerHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
bool fromHex(std::string_view s, std::string& out) {
    out.clear();
    if (s.size() % 2) return false;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out += static_cast<char>(v(s[i]) * 16 + v(s[i + 1]));
    }
    return true;
}
struct Crypto {
    decltype(&PKCS5_PBKDF2_HMAC) pbkdf2 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&RAND_bytes) randomBytes = nullptr;
    bool ready() const { return pbkdf2 && sha256 && randomBytes; }
};

// Looks the functions up once and keeps the result for the rest of the run, even a failed lookup.
// Callers test ready() before using a pointer.
const Crypto& crypto() {
    static const Crypto loaded = [] {
        Crypto c;
        c.pbkdf2 = platform::libcryptoFunction<decltype(&PKCS5_PBKDF2_HMAC)>("PKCS5_PBKDF2_HMAC");
        c.sha256 = platform::libcryptoFunction<decltype(&EVP_sha256)>("EVP_sha256");
        c.randomBytes = platform::libcryptoFunction<decltype(&RAND_bytes)>("RAND_bytes");
        return c;
    }();
    return loaded;
}

// The hex digest, or the empty text when libcrypto is not available.
std::string derive(std::string_view password, std::string_view salt) {
    const Crypto& c = crypto();
    if (!c.ready()) return {};
    unsigned char key[32];
    // The 32 key bytes give 64 hex digits. Changing kDigestIterations changes the digest, so
    // fields already stored in archives would stop matching.
    if (c.pbkdf2(password.data(), static_cast<int>(password.size()),
                 reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                 kDigestIterations, c.sha256(), sizeof key, key) != 1)
        return {};
    return toHex(key, sizeof key);
}
} // namespace

// The salt must be eight bytes: 1 + 16 + 1 + 64 characters make the 82 that isDigestField
// requires. With another length checkPassword would compare the field as plain text.
std::string makePasswordFieldWithSalt(std::string_view password, std::string_view salt8) {
    if (password.size() < 2) return "-";
    std::string digest = derive(password, salt8);
    if (digest.empty()) return {}; // callers treat an empty field as a failure
    return "$" + toHex(reinterpret_cast<const unsigned char*>(salt8.data()), salt8.size()) + "$" + digest;
}

std::string makePasswordField(std::string_view password) {
    if (password.size() < 2) return "-";
    unsigned char salt[8];
    const Crypto& c = crypto();
    if (!c.ready() || c.randomBytes(salt, sizeof salt) != 1) return {}; // callers treat an empty field as a failure
    return makePasswordFieldWithSalt(password, std::string_view(reinterpret_cast<const char*>(salt), sizeof salt));
}

bool isDigestField(std::string_view field) {
    return field.size() == kDigestFieldLength && field[0] == '$' && field[17] == '$' &&
           isLowerHex(field.substr(1, 16)) && isLowerHex(field.substr(18));
}

bool checkPassword(std::string_view field, std::string_view typed) {
    if (!hasPassword(field)) return true;
    if (typed.empty()) return false;
    if (isDigestField(field)) {
        std::string salt;
        fromHex(field.substr(1, 16), salt);
        std::string got = derive(typed, salt);
        // derive returns an empty text on failure; the password is then refused, and the loop
        // below can index both 64-character texts.
        if (got.size() != kDigestFieldLength - 18) return false;
        // Constant-time comparison of the two hex digests.
        unsigned diff = 0;
        auto want = field.substr(18);
        for (std::size_t i = 0; i < want.size(); ++i)
            diff |= static_cast<unsigned>(static_cast<unsigned char>(want[i]) ^ static_cast<unsigned char>(got[i]));
        return diff == 0;
    }
    return field == typed;
}

std::string headerTextProblem(std::string_view text, bool isComment) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 245)
            return "it holds a character the archive header cannot store (code 245 or above)";
    if (isComment) {
        // splitArchive cuts at the first kSeparator, so a comment must not scramble into those
        // eight bytes, or the header would end early.
        static const std::string_view kRun{"\x33\x21\x31\x3B\x1E\x20\x21\x25", 8};
        if (text.find(kRun) != std::string_view::npos) return "it holds a byte run the archive header cannot store";
    } else {
        // In the delimited fields "*" ends a part, "?" an item and ":" a value, so a name holding
        // one would shift what the parser reads. A comment may hold all three, as it is the whole
        // rest of the header.
        if (text.find_first_of("*?:") != std::string_view::npos)
            return "it holds a character the archive header cannot store (\"*\", \"?\" or \":\")";
    }
    return {};
}

} // namespace formats
