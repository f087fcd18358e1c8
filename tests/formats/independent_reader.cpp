/*
 * Takes a complete KEL or DUN image in memory and turns it into an Archive, giving up at the first
 * check that fails. Checking goes from the outside in: the CRC trailer first, then the magic and
 * the unscrambled header, then the parallel lists, and last the packed entries, which a running
 * offset walks through back to back. Both the byte layout and the unpacked content are verified,
 * so a returned Archive is complete. Reading from disk is a thin wrapper that turns a failed parse
 * into a test failure, while the digest check stands apart and works on the password field of a
 * parsed archive.
 */
#include "formats/independent_reader.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace independent {

namespace {

// The result is false every time; callers drop it with the comma operator and return std::nullopt.
// A null error pointer just loses the text.
bool failWith(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The question mark ends an item rather than separating two, so "a?b?" gives two items and an
// empty list gives none. Text after the last mark is kept with a prefix, which makes it show up as
// a wrong value instead of vanishing.
std::vector<std::string> items(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0, q;
    while ((q = list.find('?', start)) != std::string::npos) {
        out.push_back(list.substr(start, q - start));
        start = q + 1;
    }
    if (start != list.size()) out.push_back("<unterminated>" + list.substr(start));
    return out;
}

// Stricter than the std::sto* functions used afterwards, which accept leading spaces and a sign
// and throw on empty text.
bool isDecimal(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<Archive> read(std::string_view file, std::string* error) {
    Archive a;
    // Magic, scrambler prefix, separator and trailer need 25 bytes together. The substr calls that
    // count back eight bytes from the end rely on this check.
    if (file.size() < 4 + 5 + 8 + 8) return failWith(error, "too short"), std::nullopt;
    // Trailer: CRC-32 of everything before it, 8 upper-case hex digits.
    std::string_view body = file.substr(0, file.size() - 8);
    char want[9];
    std::snprintf(want, sizeof want, "%08lX",
                  crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    if (file.substr(file.size() - 8) != want) return failWith(error, "trailer mismatch"), std::nullopt;

    a.magic = std::string(file.substr(0, 4));
    // The two formats differ here only in the bracket before PW. An empty opening doubles as the
    // mark of an unknown magic.
    const std::string opening = a.magic == "KEL!" ? "<DATA><PW:" : a.magic == "dun!" ? "<DATA>PW:" : "";
    if (opening.empty()) return failWith(error, "bad magic"), std::nullopt;
    // The first match counts, so the same eight bytes may occur again in the packed data. Neither
    // magic contains an asterisk, so sep is at least 4 and the length sep - 4 cannot wrap.
    const auto sep = body.find("*&%#@6&8");
    if (sep == std::string_view::npos) return failWith(error, "no separator"), std::nullopt;
    std::string_view scrambled = body.substr(4, sep - 4);
    // The length is passed explicitly because the prefix ends in a zero byte, which would
    // otherwise end the literal early.
    if (scrambled.substr(0, 5) != std::string_view("\x0A\x14\x19\x16\x00", 5))
        return failWith(error, "bad scrambler prefix"), std::nullopt;
    std::string plain(scrambled.substr(5));
    // The header is stored back to front with each byte raised by 5: its first character '<' (60)
    // is the last scrambled byte, stored as 65.
    std::reverse(plain.begin(), plain.end());
    for (char& c : plain) {
        auto u = static_cast<unsigned char>(c);
        if (u < 5 || u >= 250) return failWith(error, "header byte outside the scrambled range"), std::nullopt;
        c = static_cast<char>(u - 5);
    }
    a.header = plain;
    const std::string close = "</DATA>";
    if (plain.size() < close.size() || plain.compare(plain.size() - close.size(), close.size(), close) != 0)
        return failWith(error, "no </DATA>"), std::nullopt;
    plain.resize(plain.size() - close.size());
    if (plain.compare(0, opening.size(), opening) != 0) return failWith(error, "bad opening tag"), std::nullopt;
    const auto dec = plain.find("*Dec:");
    if (dec == std::string::npos) return failWith(error, "no Dec tag"), std::nullopt;
    // Everything after the first Dec tag is comment, so a comment may contain asterisks without
    // upsetting the field split below.
    a.comment = plain.substr(dec + 5);
    std::string fields = plain.substr(opening.size(), dec - opening.size());
    std::vector<std::string> parts;
    std::size_t start = 0, star;
    while ((star = fields.find('*', start)) != std::string::npos) {
        parts.push_back(fields.substr(start, star - start));
        start = star + 1;
    }
    parts.push_back(fields.substr(start));
    const char* tags[] = {"NUM:", "FL:", "SZ:", "CSZ:", "CRC:", "ATR:", "SPL:"};
    // Seven asterisks make eight parts: the password field, whose tag went with the opening, and
    // the seven tagged fields in fixed order.
    if (parts.size() != 8) return failWith(error, "wrong number of fields"), std::nullopt;
    a.passwordField = parts[0];
    for (int i = 0; i < 7; ++i) {
        std::string& p = parts[static_cast<std::size_t>(i) + 1];
        if (p.rfind(tags[i], 0) != 0) return failWith(error, std::string("missing tag ") + tags[i]), std::nullopt;
        p.erase(0, std::string(tags[i]).size());
    }
    if (!isDecimal(parts[1])) return failWith(error, "NUM"), std::nullopt;
    const auto num = static_cast<std::size_t>(std::stoul(parts[1]));
    auto fl = items(parts[2]), sz = items(parts[3]), csz = items(parts[4]), crc = items(parts[5]), atr = items(parts[6]);
    if (num == 0 || fl.size() != num || sz.size() != num || csz.size() != num || crc.size() != num || atr.size() != num)
        return failWith(error, "list lengths differ from NUM"), std::nullopt;
    a.split = parts[7];

    std::string_view data = body.substr(sep + 8);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < num; ++i) {
        Entry e;
        e.name = fl[i];
        if (!isDecimal(sz[i]) || !isDecimal(csz[i])) return failWith(error, "size not decimal"), std::nullopt;
        e.size = std::stoll(sz[i]);
        e.packed = std::stoll(csz[i]);
        e.crc = crc[i];
        e.attributes = std::stoi(atr[i]);
        if (offset + static_cast<std::uint64_t>(e.packed) > data.size()) return failWith(error, "past data"), std::nullopt;
        e.packedBytes = std::string(data.substr(offset, static_cast<std::size_t>(e.packed)));
        offset += static_cast<std::uint64_t>(e.packed);
        if (e.packed > 0) {
            if (e.packed < 4) return failWith(error, "short entry"), std::nullopt;
            const auto* p = reinterpret_cast<const unsigned char*>(e.packedBytes.data());
            // Little-endian: the bytes 10 01 00 00 (hex) give 16 + 256 = 272. The top byte is
            // widened to unsigned first so that its shift cannot reach the sign bit of an int.
            const std::uint32_t length = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            if (length != static_cast<std::uint64_t>(e.size)) return failWith(error, "length prefix"), std::nullopt;
            e.content.resize(length);
            uLongf got = length;
            // On entry got is the room available, on return the bytes produced. A longer stream
            // fails in zlib, a shorter one is caught by the comparison with length.
            if (uncompress(reinterpret_cast<Bytef*>(e.content.data()), &got, p + 4, static_cast<uLong>(e.packed - 4)) != Z_OK ||
                got != length)
                return failWith(error, "zlib stream of " + e.name), std::nullopt;
        } else if (e.size != 0) {
            return failWith(error, "empty packed form for a non-empty file"), std::nullopt;
        }
        char c[9];
        std::snprintf(c, sizeof c, "%08lX",
                      crc32(0L, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
        // Taken over the unpacked content, so an empty file must carry 00000000.
        if (e.crc != c) return failWith(error, "CRC of " + e.name), std::nullopt;
        a.entries.push_back(std::move(e));
    }
    if (offset != data.size()) return failWith(error, "bytes after the last entry"), std::nullopt;
    return a;
}

Archive readBack(const std::filesystem::path& archive) {
    std::string error;
    auto a = read(testing_support::readFile(archive), &error);
    EXPECT_TRUE(a) << archive << ": " << error;
    return a ? *a : Archive{};
}

std::vector<std::string> namesOf(const Archive& archive) {
    std::vector<std::string> out;
    for (const auto& e : archive.entries) out.push_back(e.name);
    return out;
}

bool digestMatches(std::string_view field, std::string_view password) {
    // The 82 characters are 1 + 16 + 1 + 64: a dollar sign, the salt in hex, another dollar sign
    // and the key in hex.
    if (field.size() != 82 || field[0] != '$' || field[17] != '$') return false;
    unsigned char salt[8];
    for (int i = 0; i < 8; ++i) salt[i] = static_cast<unsigned char>(std::stoi(std::string(field.substr(1 + 2 * static_cast<std::size_t>(i), 2)), nullptr, 16));
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, 8, 100000, EVP_sha256(), 32, key) != 1)
        return false;
    std::string hex;
    char two[3];
    for (unsigned char k : key) {
        std::snprintf(two, sizeof two, "%02x", k);
        hex += two;
    }
    // The key is formatted in lower case, so a digest stored in upper case does not match.
    return hex == field.substr(18);
}

} // namespace independent
