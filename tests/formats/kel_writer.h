#pragma once
// An independent KEL/DUN writer for tests, written from the file layout alone (zlib and OpenSSL
// directly; nothing of the engines): magic, five-byte prefix, reversed header raised by 5,
// "*&%#@6&8", packed entries (LE32 length + zlib stream), CRC-32 trailer as 8 upper-case hex digits.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kel_test {

struct Entry {
    std::string name;
    std::string content;
    int attributes = 32;
    int level = 6;
};

inline std::string hex(const unsigned char* p, std::size_t n, bool upper) {
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, upper ? "%02X" : "%02x", p[i]);
        out += buf;
    }
    return out;
}

inline std::string crcText(const std::string& bytes) {
    uLong c = ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08lX", c);
    return buf;
}

/// The packed form: nothing for an empty file, else LE32 length + compress2 output.
inline std::string pack(const std::string& content, int level) {
    if (content.empty()) return {};
    uLongf cap = compressBound(static_cast<uLong>(content.size()));
    std::string z(cap, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &cap, reinterpret_cast<const Bytef*>(content.data()),
              static_cast<uLong>(content.size()), level);
    z.resize(cap);
    auto n = static_cast<std::uint32_t>(content.size());
    std::string out{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                    static_cast<char>(n >> 24)};
    return out + z;
}

/// "$" + 16 hex salt + "$" + 64 hex PBKDF2-HMAC-SHA-256 (100 000 rounds, 32 bytes), by a direct OpenSSL call.
inline std::string digestField(const std::string& password, const std::string& salt8) {
    unsigned char key[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt8.data()), static_cast<int>(salt8.size()), 100000,
                      EVP_sha256(), 32, key);
    return "$" + hex(reinterpret_cast<const unsigned char*>(salt8.data()), 8, false) + "$" + hex(key, 32, false);
}

struct Archive {
    bool dun = false;
    std::string passwordField = "-";
    std::string comment;
    std::vector<Entry> entries;

    std::string data() const {
        std::string d;
        for (const auto& e : entries) d += pack(e.content, e.level);
        return d;
    }

    std::string header() const {
        std::string fl, sz, csz, crc, atr;
        for (const auto& e : entries) {
            fl += e.name + "?";
            sz += std::to_string(e.content.size()) + "?";
            csz += std::to_string(pack(e.content, e.level).size()) + "?";
            crc += crcText(e.content) + "?";
            atr += std::to_string(e.attributes) + "?";
        }
        return std::string(dun ? "<DATA>PW:" : "<DATA><PW:") + passwordField + "*NUM:" + std::to_string(entries.size()) +
               "*FL:" + fl + "*SZ:" + sz + "*CSZ:" + csz + "*CRC:" + crc + "*ATR:" + atr + "*SPL:0*Dec:" + comment +
               "</DATA>";
    }

    /// Magic, scrambled header, separator and data; the trailer when asked.
    std::string assemble(const std::string& headerText, const std::string& dataArea, bool trailer = true) const {
        std::string out = dun ? "dun!" : "KEL!";
        out += std::string("\x0A\x14\x19\x16\x00", 5);
        for (auto it = headerText.rbegin(); it != headerText.rend(); ++it)
            out += static_cast<char>(static_cast<unsigned char>(*it) + 5);
        out += "*&%#@6&8";
        out += dataArea;
        if (trailer) out += crcText(out);
        return out;
    }

    std::string bytes() const { return assemble(header(), data()); }
};

/// Recomputes the trailer of a file whose bytes were changed.
inline std::string withFreshTrailer(std::string file) {
    file.resize(file.size() - 8);
    return file + crcText(file);
}

} // namespace kel_test
