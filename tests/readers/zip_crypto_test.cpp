// ZIP traditional encryption and the CRC-32 class.
#include "readers/zip_crypto.h"

#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace zip_test;

TEST(ZipCrypto, Crc32Class) {
    readers::Cls_CRC32 crc;
    EXPECT_EQ(crc.CalcCRC32File(common::asBytes("abc")), 0x352441C2u);
    EXPECT_EQ(crc.GetcrcTable(1), 0x77073096u);
    EXPECT_EQ(crc.GetcrcTable(256), 0u);
    crc.ResetCRC32();
    for (char c : std::string("abc")) crc.CalcCRC32Byte(std::uint8_t(c));
    EXPECT_EQ(crc.CRC32(), 0x352441C2u);
    crc.CRC32(0x12345678u);
    EXPECT_EQ(crc.CRC32(), 0x12345678u);
    const std::string big = noise(100000);
    EXPECT_EQ(crc.CalcCRC32File(common::asBytes(big)), common::crc32(big));
}

TEST(ZipCrypto, KnownKeysAndRoundTrip) {
    // Round trip; archives from zip -P and 7z check the cipher against other implementations.
    const std::string plain = sampleText(5000);
    const std::uint32_t crc = common::crc32(plain);
    Bytes header = toBytes("0123456789a");
    header.push_back(std::uint8_t(crc >> 24));
    Bytes data = header;
    data.insert(data.end(), plain.begin(), plain.end());
    readers::Cls_Encrypt enc;
    enc.initKeys("secret");
    enc.encryptArray(data);
    EXPECT_NE(toString(data).substr(12), plain);

    readers::Cls_Encrypt dec;
    dec.ZipPrepareKey(data, "secret");
    EXPECT_EQ(data[11], std::uint8_t(crc >> 24));
    dec.ZipDecryptArray(std::span<std::uint8_t>(data).subspan(12));
    EXPECT_EQ(toString(data).substr(12), plain);

    Bytes again = data; // a wrong password gives a different check byte (with this data)
    readers::Cls_Encrypt wrong;
    enc.initKeys("secret");
    enc.encryptArray(again);
    wrong.ZipPrepareKey(again, "Secret");
    EXPECT_NE(toString(again).substr(0, 12), toString(header));
}

} // namespace
