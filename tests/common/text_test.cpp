/*
 * Checks text, CRC and file name helpers against fixed expected results, mostly byte for byte. The
 * tests share no state, so they can run in any order. For code page 437 the expected text comes
 * from iconv, which sets the helper against a separate implementation. The decoders are also given
 * broken input, and the path helpers both Windows and Unix separators.
 */
#include "common/crc32.h"
#include "common/names.h"
#include "common/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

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
    // 12.5 and 13.5 lie exactly halfway and go to the even neighbour: 12 is below, 14 above.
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

TEST(Text, Cp437AgreesWithIconv) {
    // Every high byte against the C library's own table of the code page.
    std::string all;
    // The counter is an int because an unsigned char could never pass 0xFF, and the loop would not
    // end.
    for (int c = 0x80; c <= 0xFF; ++c) all += static_cast<char>(c);
    iconv_t cd = iconv_open("UTF-8", "CP437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // A UTF-8 character takes at most four bytes, so the buffer cannot run out; the resize below
    // cuts it to what iconv wrote.
    std::string in = all, want(all.size() * 4, '\0');
    char* src = in.data();
    char* dst = want.data();
    std::size_t srcLeft = in.size(), dstLeft = want.size();
    ASSERT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<std::size_t>(-1));
    iconv_close(cd);
    want.resize(want.size() - dstLeft);
    EXPECT_EQ(cp437ToUtf8(all), want);
    EXPECT_EQ(cp437ToUtf8("caf\x82/\x94l.txt"), "caf\xc3\xa9/\xc3\xb6l.txt");
}

TEST(Text, ShiftJis) {
    // "日本語.txt" and the yen-less backslash of code page 932.
    EXPECT_EQ(shiftJisToUtf8("\x93\xfa\x96\x7b\x8c\xea.txt"), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt");
    EXPECT_EQ(shiftJisToUtf8("a\\b"), "a\\b");
    EXPECT_EQ(shiftJisToUtf8("\x93"), std::nullopt);      // a lead byte without its trail
    EXPECT_EQ(shiftJisToUtf8("\x82\x20"), std::nullopt); // a trail byte out of range
}

TEST(Crc, KnownValuesAndText) {
    EXPECT_EQ(crcText(crc32(std::string_view("abc"))), "352441C2");
    EXPECT_EQ(crcText(crc32(std::string_view())), "00000000");
    std::string big(1 << 20, 'x');
    auto whole = crc32(big);
    // The first result is the start value of the second call: 1000 bytes, then the other 1047576,
    // must give the CRC of the whole.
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
        // Setuid, setgid and sticky share the execute column: lower case if that execute bit is
        // set, upper case if not, so 0102644 shows S and 041777 shows t. 0644 has no file type
        // bits, hence the question mark.
        std::uint32_t mode;
        const char* text;
    } cases[] = {{0100755, "-rwxr-xr-x"}, {0100444, "-r--r--r--"}, {0120777, "lrwxrwxrwx"}, {040755, "drwxr-xr-x"},
                 {0104755, "-rwsr-xr-x"}, {0102644, "-rw-r-Sr--"}, {041777, "drwxrwxrwt"}, {041776, "drwxrwxrwT"},
                 {010644, "prw-r--r--"}, {020600, "crw-------"}, {060660, "brw-rw----"}, {0644, "?rw-r--r--"}};
    for (const auto& c : cases) EXPECT_EQ(common::unixModeText(c.mode), c.text) << std::oct << c.mode;
}
