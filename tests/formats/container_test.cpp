/*
 * Pins down the archive format from the inside out: one packed entry, the header text that
 * describes it, the password field, and the trailer over the assembled body. Known input must give
 * exact output, and damaged or inconsistent input must be rejected. The tests share no state, so
 * each builds its own records and strings.
 */
#include "formats/container.h"
#include "formats/entry_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace formats;

TEST(EntryCodec, AbcAtStandardIsFifteenBytes) {
    std::string packed = packBytes("abc", CompressionLevel("Standard"));
    // Four bytes hold the length 3, low byte first, and an 11-byte zlib stream follows. The
    // explicit 15 is needed because the literal contains zero bytes.
    EXPECT_EQ(packed, std::string("\x03\x00\x00\x00\x78\x9C\x4B\x4C\x4A\x06\x00\x02\x4D\x01\x27", 15));
    std::string out;
    EXPECT_EQ(unpackBytes(packed, out), Z_OK);
    EXPECT_EQ(out, "abc");
}

TEST(EntryCodec, LevelsAndDamage) {
    EXPECT_EQ(CompressionLevel("High"), 7);
    EXPECT_EQ(CompressionLevel("best"), 0);
    EXPECT_EQ(packBytes("", 6), "");
    std::string stored = packBytes("hello", 0);
    std::string raw = "hello";
    CompressBytes(raw, 0);
    // The packed entry is the compressed stream plus the four-byte length in front; CompressBytes
    // replaces its argument and adds no length.
    EXPECT_EQ(stored.size(), raw.size() + 4);
    std::string out;
    std::string packed = packBytes(std::string(1000, 'a'), 9);
    EXPECT_NE(unpackBytes(packed.substr(0, packed.size() - 3), out), Z_OK); // cut short
    std::string wrongLength = packed;
    // 1000 is 0x03E8, stored as E8 03; replacing the low byte leaves 0x0301.
    wrongLength[0] = 1; // claims 769 bytes
    EXPECT_NE(unpackBytes(wrongLength, out), Z_OK);
}

TEST(Header, WorkedExample) {
    HeaderRecord rec;
    rec.entries.push_back({"docs\\abc.txt", 3, 15, 32, "352441C2"});
    EXPECT_EQ(buildHeaderText(Format::Kel, rec),
              "<DATA><PW:-*NUM:1*FL:docs\\abc.txt?*SZ:3?*CSZ:15?*CRC:352441C2?*ATR:32?*SPL:0*Dec:</DATA>");
    EXPECT_EQ(buildHeaderText(Format::Dun, rec).substr(0, 10), "<DATA>PW:-");
    auto plain = buildHeaderText(Format::Kel, rec);
    auto scrambled = ScrambleHeader(plain);
    EXPECT_EQ(scrambled.substr(0, 5), kScramblePrefix);
    EXPECT_EQ(UnscrambleHeader(scrambled), plain);
    auto parsed = parseHeaderText(plain);
    ASSERT_TRUE(parsed.record) << parsed.error;
    EXPECT_EQ(*parsed.record, rec);
}

TEST(Header, CommentsFractionsAndShortLists) {
    auto p = parseHeaderText("<DATA>PW:-*NUM:1*FL:a?*SZ:1.234568E+07?*CSZ:12345678?*CRC:00000000?*ATR:33?*SPL:0*Dec:x*y:z\r\nw</DATA>");
    ASSERT_TRUE(p.record) << p.error;
    // Sizes may arrive in exponent form, so 1.234568E+07 reads as 12345680; the digits lost to
    // rounding can't be recovered.
    EXPECT_EQ(p.record->entries[0].size, 12345680);
    EXPECT_EQ(p.record->comment, "x*y:z\r\nw");
    // Two entries are declared but each list holds one item, so no record is returned.
    EXPECT_FALSE(parseHeaderText("<DATA>PW:-*NUM:2*FL:a?*SZ:1?*CSZ:1?*CRC:0?*ATR:1?*SPL:0*Dec:</DATA>").record);
    EXPECT_FALSE(parseHeaderText("<DATA>PW:-*NUM:1002*FL:*SZ:*CSZ:*CRC:*ATR:*SPL:0*Dec:</DATA>").record);
    EXPECT_FALSE(parseHeaderText("<DATA>PW:-*NUM:x</DATA>").record);
}

TEST(Password, DigestAndClearForms) {
    auto field = makePasswordFieldWithSalt("secret", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(field.size(), kDigestFieldLength);
    // Eight salt bytes become 16 hex digits, which with the two dollar signs fill 18 characters.
    EXPECT_EQ(field.substr(0, 18), "$0102030405060708$");
    EXPECT_TRUE(isDigestField(field));
    EXPECT_TRUE(checkPassword(field, "secret"));
    EXPECT_FALSE(checkPassword(field, "Secret"));
    EXPECT_FALSE(checkPassword(field, ""));
    EXPECT_TRUE(checkPassword("oldpass", "oldpass"));
    EXPECT_FALSE(checkPassword("oldpass", "OLDPASS"));
    EXPECT_EQ(makePasswordField("x"), "-");
    EXPECT_NE(makePasswordField("xy"), makePasswordField("xy")); // fresh salt
}

TEST(Trailer, CoversEveryByte) {
    std::string body = assembleArchive(Format::Dun, "<DATA>PW:-</DATA>", "data");
    std::string file = body + trailerFor(body);
    EXPECT_EQ(file.substr(0, 4), "dun!");
    EXPECT_TRUE(trailerMatches(file));
    // Flips the lowest bit of one body byte at a time and leaves the trailer as computed for the
    // intact body.
    for (std::size_t i = 0; i < body.size(); ++i) {
        std::string bad = file;
        bad[i] = static_cast<char>(bad[i] ^ 1);
        EXPECT_FALSE(trailerMatches(bad)) << i;
    }
    EXPECT_FALSE(trailerMatches("1234567"));
}
