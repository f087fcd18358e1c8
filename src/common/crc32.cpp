#include "common/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace common {

// zlib's crc32 is the reference for speed; it walks several bytes a step.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
    auto* p = static_cast<const Bytef*>(data);
    uLong c = crc;
    while (size > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX / 2));
        c = ::crc32(c, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return static_cast<std::uint32_t>(c);
}

std::string crcText(std::uint32_t crc) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[crc & 0xF];
        crc >>= 4;
    }
    return out;
}

std::string hexUpper(std::uint64_t value) {
    static const char digits[] = "0123456789ABCDEF";
    if (value == 0) return "0";
    std::string out;
    while (value) {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    }
    return out;
}

} // namespace common
