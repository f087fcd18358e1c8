/*
 * Builds upper-case hexadecimal text from the lowest four bits upwards, filling it from the right.
 */
#include "common/crc32.h"


namespace common {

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
    // The loop below writes no digit for zero, so zero needs its own case.
    if (value == 0) return "0";
    std::string out;
    while (value) {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    }
    return out;
}

} // namespace common
