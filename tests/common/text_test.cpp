#include "common/crc32.h"
#include "common/names.h"
#include "common/text.h"

#include <gtest/gtest.h>

using namespace common;

TEST(Text, GroupDigits) {
    struct Case { std::int64_t value; const char* want; };
    for (auto c : {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{123456, "123,456"},
                   Case{1234567, "1,234,567"}, Case{-1234, "-1,234"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(groupDigits(c.value, ","), c.want);
    }
}

TEST(Text, RoundHalfEven) {
    EXPECT_EQ(roundHalfEven(12.5), 12);
    EXPECT_EQ(roundHalfEven(13.5), 14);
    EXPECT_EQ(roundHalfEven(-400.0), -400);
    EXPECT_EQ(roundHalfEven(0.49), 0);
}

TEST(Text, LegacyNamesFallBackToWindows1252) {
    EXPECT_EQ(decodeLegacyText("caf\xc3\xa9"), "caf\xc3\xa9");           // valid UTF-8 stays
    EXPECT_EQ(decodeLegacyText("caf\xe9"), "caf\xc3\xa9");               // 1252 e-acute
    EXPECT_EQ(decodeLegacyText("\x80"), "\xe2\x82\xac");                 // euro sign
    EXPECT_FALSE(isValidUtf8("\xc3"));
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80")); // surrogate
}

TEST(Crc, KnownValuesAndText) {
    EXPECT_EQ(crcText(crc32(std::string_view("abc"))), "352441C2");
    EXPECT_EQ(crcText(crc32(std::string_view())), "00000000");
    std::string big(1 << 20, 'x');
    auto whole = crc32(big);
    auto part = crc32Update(crc32Update(0, big.data(), 1000), big.data() + 1000, big.size() - 1000);
    EXPECT_EQ(whole, part);
    EXPECT_EQ(hexUpper(0xABC), "ABC");
}

TEST(Names, PathParts) {
    EXPECT_EQ(FolderPart("C:\\a\\b.txt"), "C:\\a\\");
    EXPECT_EQ(FileNamePart("C:\\a\\b.txt"), "b.txt");
    EXPECT_EQ(FileNamePart("/a/b.txt"), "b.txt");
    EXPECT_EQ(BaseNamePart("C:\\a\\b.tar.gz"), "b");
    EXPECT_EQ(ExtensionPart("notes.markdown"), "folder");
    EXPECT_EQ(ExtensionPart("a.txt"), "txt");
    EXPECT_EQ(ExtensionPart("archive\\readme"), "folder");
    EXPECT_EQ(TypeText("txt"), "txt file");
}

TEST(Text, UnixModeAsLsShowsIt) {
    struct Case {
        std::uint32_t mode;
        const char* text;
    } cases[] = {{0100755, "-rwxr-xr-x"}, {0100444, "-r--r--r--"}, {0120777, "lrwxrwxrwx"}, {040755, "drwxr-xr-x"},
                 {0104755, "-rwsr-xr-x"}, {0102644, "-rw-r-Sr--"}, {041777, "drwxrwxrwt"}, {041776, "drwxrwxrwT"},
                 {010644, "prw-r--r--"}, {020600, "crw-------"}, {060660, "brw-rw----"}, {0644, "?rw-r--r--"}};
    for (const auto& c : cases) EXPECT_EQ(common::unixModeText(c.mode), c.text) << std::oct << c.mode;
}
