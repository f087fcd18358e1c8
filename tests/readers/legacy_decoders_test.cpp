// The decoders of the old kinds against the test encoders (methods no tool here writes, and
// table shapes the tools never make), and against hostile streams.
#include "legacy_encoders.h"
#include "legacy_support.h"

#include "common/bytes.h"
#include "readers/arc_decoder.h"
#include "readers/lzh_decoder.h"

#include <tuple>

using namespace legacy_test;
namespace enc = legacy_encoders;
using readers::LzMethod;

namespace {

struct Decoded {
    std::string data;
    std::string error; // empty when the decoder was content
};

/// Pulls the whole entry in pieces of an odd size, so every decoder resumes mid-copy.
Decoded pull(readers::EntryDecoder& d) {
    Decoded out;
    std::array<std::uint8_t, 777> piece{};
    for (std::size_t n; (n = d.read(piece.data(), piece.size())) > 0;)
        out.data.append(reinterpret_cast<const char*>(piece.data()), n);
    if (d.error() != nullptr) out.error = d.error();
    return out;
}

// `size` is the unpacked size the decoder is told to produce. The source is declared before the
// decoder, so it is destroyed after it and outlives every read in pull. The returned pointer is
// used unchecked.
Decoded decodeLz(LzMethod method, const std::string& packed, std::size_t size) {
    readers::MemorySource source({reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()});
    auto d = readers::makeLzDecoder(method, source, size);
    return pull(*d);
}

// Call this only with methods makeArcDecoder supports: it returns null for others, as the check
// with method 10 below shows, and the result is dereferenced at once.
Decoded decodeArc(int method, const std::string& packed, std::size_t size) {
    readers::MemorySource source({reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()});
    auto d = readers::makeArcDecoder(method, source, size);
    return pull(*d);
}

// sampleFiles uses a fixed random seed, so each call yields the same bytes, and an expected value
// can be built separately from the packed one. A request beyond the sample's length silently gives
// a shorter string.
std::string text(std::size_t bytes) { return sampleFiles().at("text.txt").substr(0, bytes); }
std::string noise(std::size_t bytes) { return sampleFiles().at("noise.bin").substr(0, bytes); }

} // namespace

TEST(LegacyDecoders, StaticHuffmanWindowsBlocksAndTables) {
    struct Case {
        const char* name;
        LzMethod method;
        // `np` is the number of position symbols and has to cover the window. With a window of
        // 8192 the largest distance minus one is 8191, which is 13 bits long, so symbols 0 to 13
        // are needed: 14. `pbits` is the width of the count field in front of that table.
        int np, pbits;
        unsigned window;
        // Symbols per block. The block header holds this count in 16 bits, so 65535 is the largest
        // usable value.
        std::size_t block;
        enc::Tables tables;
        std::string data;
    };
    const std::string mixed = text(60000) + noise(3000) + text(90000);
    // The empty case gives no tokens and so no blocks at all. With a wanted size of 0 the decoder
    // must finish without asking for a block header; the same empty input with a wanted size of
    // 100 is an error in the hostile test.
    const std::vector<Case> cases = {
        {"lh4 flat", LzMethod::Lh4, 14, 4, 4096, 65535, enc::Tables::Flat, mixed},
        {"lh5 small blocks, copies across block ends", LzMethod::Lh5, 14, 4, 8192, 97, enc::Tables::Flat, mixed},
        {"lh5 deep codes", LzMethod::Lh5, 14, 4, 8192, 5000, enc::Tables::Deep, mixed},
        {"lh6 sparse tables", LzMethod::Lh6, 16, 5, 32768, 3000, enc::Tables::Sparse, mixed},
        {"lh7 full window", LzMethod::Lh7, 17, 5, 65536, 20000, enc::Tables::Sparse, mixed + mixed.substr(0, 70000)},
        {"arj window", LzMethod::Arj, 17, 5, 26624, 65535, enc::Tables::Deep, mixed},
        {"one literal only", LzMethod::Lh5, 14, 4, 8192, 4000, enc::Tables::Single, std::string(10000, 'z')},
        {"empty", LzMethod::Lh7, 17, 5, 65536, 100, enc::Tables::Flat, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One-symbol tables can express only a single literal repeated, while tokenize would turn
        // the run of 'z' into copies. The tokens are therefore made by hand: 10000 literals, split
        // into blocks of 4000, 4000 and 2000.
        const auto tokens = c.tables == enc::Tables::Single ? std::vector<enc::Token>(c.data.size(), enc::Token{true, 'z', 0, 0})
                                                            : enc::tokenize(c.data, c.window, 3, 256);
        const auto got = decodeLz(c.method, enc::staticHuffman(tokens, c.np, c.pbits, c.block, c.tables), c.data.size());
        // The error is compared first because it names the cause. The contents are compared inside
        // EXPECT_TRUE so that a mismatch prints two sizes and not some 150000 bytes.
        EXPECT_EQ(got.error, "");
        EXPECT_TRUE(got.data == c.data) << got.data.size() << " of " << c.data.size();
    }
}

TEST(LegacyDecoders, OtherLzMethods) {
    struct Case {
        const char* name;
        LzMethod method;
        std::string packed;
        std::string data;
    };
    const std::string t = text(40000) + noise(500) + text(3000);
    // A copy from the preset window: 13 bytes of 'A' sit at 65 * 13 in -lz5-'s, spaces in -lzs-'s.
    const std::vector<enc::Token> preset = {{false, 0, 13, 65 * 13}, {true, '!', 0, 0}};
    // The tokenizer limits follow the field widths of each method. For instance -lzs- stores
    // length minus 2 in 4 bits, giving 2 to 17, and ARJ method 4 reaches 512 + 1024 + 2048 + 4096
    // + 8192 = 15872 bytes back. The long lh1 run is noise because it yields almost only literals:
    // the root count starts at 314 and grows by one per token, so it takes 32454 tokens to reach
    // 0x8000 and force a rebuild.
    const std::vector<Case> cases = {
        {"lh1", LzMethod::Lh1, enc::lh1(enc::tokenize(t, 4096, 3, 60)), t},
        {"lh1 long run (tree rebuilt)", LzMethod::Lh1, enc::lh1(enc::tokenize(noise(40000), 4096, 3, 60)), noise(40000)},
        {"lzs", LzMethod::Lzs, enc::lzs(enc::tokenize(t, 2000, 2, 17)), t},
        {"lzs preset spaces", LzMethod::Lzs, enc::lzs({{false, 0, 6, 0}, {true, 'x', 0, 0}}, true), "      x"},
        {"lz5", LzMethod::Lz5, enc::lz5(enc::tokenize(t, 4000, 3, 18)), t},
        {"lz5 preset runs", LzMethod::Lz5, enc::lz5(preset, true), std::string(13, 'A') + "!"},
        {"arj method 4", LzMethod::Arj4, enc::arjFastest(enc::tokenize(t, 15872, 3, 256)), t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decodeLz(c.method, c.packed, c.data.size());
        EXPECT_EQ(got.error, "");
        EXPECT_TRUE(got.data == c.data) << got.data.size() << " of " << c.data.size();
    }
}

TEST(LegacyDecoders, ArcMethods) {
    struct Case {
        const char* name;
        int method;
        std::string packed;
        std::string data;
    };
    std::string runs = sampleFiles().at("runs.bin");
    const std::string t = text(30000) + runs;
    // In the DLE case 90 00 stands for one literal 90 byte, and z 90 05 for five z in total, not
    // five more. The length 7 is passed because the literal contains zero bytes. Methods 6 and 7
    // crunch the output of arcPack, so their decoders have to undo both steps, while method 5
    // takes the plain data. Noise fills the table: only 3840 slots are left after the 256 single
    // bytes.
    const std::vector<Case> cases = {
        {"1 stored", 1, "as it is", "as it is"},
        {"3 packed", 3, enc::arcPack(runs), runs},
        {"3 packed DLE literals", 3, std::string("\x90\x00\x90\x00z\x90\x05", 7), "\x90\x90zzzzz"},
        {"5 crunched", 5, enc::arcOldCrunch(t, false), t},
        {"6 crunched after packing", 6, enc::arcOldCrunch(enc::arcPack(t), false), t},
        {"7 crunched, faster hash", 7, enc::arcOldCrunch(enc::arcPack(t), true), t},
        {"7 table full", 7, enc::arcOldCrunch(enc::arcPack(noise(20000)), true), noise(20000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decodeArc(c.method, c.packed, c.data.size());
        EXPECT_EQ(got.error, "");
        EXPECT_TRUE(got.data == c.data) << got.data.size() << " of " << c.data.size();
    }
    // An unsupported method is reported by a null pointer and not through error(), so this
    // bypasses decodeArc, which would dereference it.
    readers::MemorySource none({});
    EXPECT_EQ(readers::makeArcDecoder(10, none, 1), nullptr);
}

TEST(LegacyDecoders, HostileStreamsEndInAnError) {
    const std::string t = text(5000);
    // The tokens of 5000 bytes fit in one block, so cutting this stream in half leaves the tables
    // readable and stops the decoder among the symbols.
    const std::string good = enc::staticHuffman(enc::tokenize(t, 8192, 3, 256), 14, 4, 65535, enc::Tables::Flat);
    std::string overfull; // 19 pre-code lengths of 1 bit: no code can hold them
    {
        std::string bits = "0000000000010011" "10011"; // 19 symbols in the block, 19 lengths
        // Each length is written as 001, that is 1 bit. After the third one comes the 2-bit field
        // that putPtTable also writes, here 00 for no skipped lengths; without it all later
        // lengths would be read two bits off.
        for (int i = 0; i < 19; ++i) bits += "001" + std::string(i == 2 ? "00" : "");
        // Padding, so that the decoder fails on the table and not on missing input. The fields
        // before it take 16 + 5 + 57 + 2 = 80 bits, so the total of 144 divides into whole bytes
        // and the loop below drops nothing.
        bits += std::string(64, '0');
        common::ByteWriter w;
        for (std::size_t i = 0; i + 8 <= bits.size(); i += 8)
            w.u8(static_cast<std::uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
        overfull = w.take();
    }
    // The very first token copies from 5 bytes back when nothing has been written yet.
    const std::string backwards = enc::staticHuffman({{false, 0, 10, 5}}, 14, 4, 100, enc::Tables::Flat);
    struct LzCase {
        const char* name;
        LzMethod method;
        std::string packed;
        std::size_t size;
        const char* error;
    };
    // In the case with more lengths than symbols, 00 10 announces 16 symbols and the next five
    // bits, all ones, claim 31 lengths where the pre-code has 19. In the lz5 case the flag byte FF
    // promises eight literals and two follow; its string is split because a and b would otherwise
    // be taken as part of the hex escape.
    for (const auto& c : {
             LzCase{"cut short", LzMethod::Lh5, good.substr(0, good.size() / 2), t.size(), readers::kDataEndsEarly},
             LzCase{"nothing at all", LzMethod::Lh7, "", 100, readers::kBadCodeTable},
             LzCase{"table that is no code", LzMethod::Lh5, overfull, 100, readers::kBadCodeTable},
             LzCase{"more lengths than symbols", LzMethod::Lh5, std::string("\x00\x10\xFF\xFF\xFF\xFF", 6), 100,
                    readers::kBadCodeTable},
             LzCase{"copy before the start", LzMethod::Lh5, backwards, 10, readers::kDistanceBeforeStart},
             LzCase{"arj 4 copy before the start", LzMethod::Arj4, enc::arjFastest({{false, 0, 5, 100}}), 5,
                    readers::kDistanceBeforeStart},
             LzCase{"lh1 garbage", LzMethod::Lh1, std::string(50, '\xA5'), 100000, readers::kDataEndsEarly},
             LzCase{"lz5 past the end", LzMethod::Lz5, "\xFF" "ab", 100, readers::kDataEndsEarly},
         }) {
        SCOPED_TRACE(c.name);
        const auto got = decodeLz(c.method, c.packed, c.size);
        EXPECT_EQ(got.error, c.error);
        // A failed decoder must stop short of the wanted size, not fill up the rest.
        EXPECT_LT(got.data.size(), c.size);
    }

    struct ArcCase {
        const char* name;
        int method;
        std::string packed;
        const char* error;
    };
    common::ByteWriter loop; // squeeze tree whose root points at itself: bits run out, no endless loop
    loop.u16le(1).u16le(0).u16le(0).text(std::string(100, '\x55'));
    common::ByteWriter outside; // a child past the node count
    outside.u16le(1).u16le(5).u16le(0xFFFE);
    common::ByteWriter ahead; // an LZW code far beyond the table
    // After the width byte 12, the bytes are 9-bit codes with the low bits first: 41 FE FF yields
    // 0x41, a valid first byte, and then 0x1FF = 511, when the table has hardly grown past the
    // single bytes.
    ahead.u8(12).u8(0x41).u8(0xFE).u8(0xFF).u8(0x01);
    std::string repeatsOfNothing;
    // The count includes the byte already written, so a count of 1 adds nothing. The 4000 input
    // bytes produce no output, and the decoder has to keep reading until they run out and then
    // report it.
    for (int i = 0; i < 2000; ++i) repeatsOfNothing += "\x90\x01";
    for (const auto& c : {
             ArcCase{"squeeze loop", 4, loop.str(), readers::kDataEndsEarly},
             ArcCase{"squeeze child outside", 4, outside.str(), readers::kBadCodeTable},
             ArcCase{"squeeze too many nodes", 4, std::string("\xFF\x01", 2), readers::kBadCodeTable},
             ArcCase{"crunch code ahead of the table", 8, ahead.str(), readers::kBadCode},
             ArcCase{"crunch wrong width byte", 8, std::string("\x0F\x41", 2), readers::kBadCodeTable},
             ArcCase{"squash first code not a byte", 9, std::string("\xFF\xFF", 2), readers::kBadCode},
             ArcCase{"packed repeats of nothing", 3, repeatsOfNothing, readers::kDataEndsEarly},
             ArcCase{"stored cut short", 2, "abc", readers::kDataEndsEarly},
         }) {
        SCOPED_TRACE(c.name);
        // All cases ask for 100000 bytes, far more than any of these streams could give, so none
        // can end normally before its fault is met.
        EXPECT_EQ(decodeArc(c.method, c.packed, 100000).error, c.error);
    }
}

TEST(LegacyDecoders, ArchivesOfMethodsNoToolWrites) {
    // LZH and ARC archives put together here around the test encoders, read through the readers
    // with their CRC-16 checks; one entry of each carries a wrong CRC.
    auto crc16 = [](const std::string& s) {
        return readers::crc16Update(0, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    const std::string t = text(20000);
    struct Entry {
        std::string id; // LZH method id, or ARC method number as text
        std::string name, packed, data;
        // Flips the lowest bit of the stored CRC through an XOR with 1. Exactly one entry per
        // archive may set it, and it must be the last, because the expected message is built from
        // the last entry.
        bool badCrc = false;
    };
    const std::vector<Entry> lzh = {
        {"lh1", "one.txt", enc::lh1(enc::tokenize(t, 4096, 3, 60)), t},
        {"lh4", "four.txt", enc::staticHuffman(enc::tokenize(t, 4096, 3, 256), 14, 4, 2000, enc::Tables::Sparse), t},
        {"lzs", "s.txt", enc::lzs(enc::tokenize(t, 2000, 2, 17)), t},
        {"lz5", "five.txt", enc::lz5(enc::tokenize(t, 4000, 3, 18)), t},
        {"lz4", "stored.txt", "as it is", "as it is"},
        {"lh5", "bad.txt", enc::staticHuffman(enc::tokenize(t, 8192, 3, 256), 14, 4, 9000, enc::Tables::Flat), t, true},
    };
    common::ByteWriter l;
    for (const auto& e : lzh) {
        common::ByteWriter h;
        h.text("-" + e.id + "-").u32le(static_cast<std::uint32_t>(e.packed.size()));
        h.u32le(static_cast<std::uint32_t>(e.data.size())).u32le(0x5A2E6B4A).u8(0x20).u8(0);
        // The CRC is taken over the unpacked data, so it checks the decoder's result and not the
        // packed bytes.
        h.u8(static_cast<std::uint8_t>(e.name.size())).text(e.name).u16le(static_cast<std::uint16_t>(crc16(e.data) ^ e.badCrc));
        // The size byte counts what is in `h`: 22 bytes plus the name, 29 for one.txt. It is a
        // single byte, so names must stay short enough for the sum to fit.
        l.u8(static_cast<std::uint8_t>(h.str().size())).u8(0).text(h.str()).text(e.packed);
    }
    // A header size of zero ends the LZH archive.
    l.u8(0);
    const std::string packed3 = enc::arcPack(t + std::string(500, 'q'));
    const std::vector<Entry> arc = {
        {"1", "OLD.TXT", "stored the old way", "stored the old way"},
        {"3", "PACKED.TXT", packed3, t + std::string(500, 'q')},
        {"5", "CRUNCH5.TXT", enc::arcOldCrunch(t, false), t},
        {"6", "CRUNCH6.TXT", enc::arcOldCrunch(enc::arcPack(t), false), t},
        {"7", "CRUNCH7.TXT", enc::arcOldCrunch(enc::arcPack(t), true), t},
        {"7", "BAD.TXT", enc::arcOldCrunch(enc::arcPack(t), true), t, true},
    };
    common::ByteWriter a;
    for (const auto& e : arc) {
        const int method = std::stoi(e.id);
        std::string name = e.name;
        // The name field is always 13 bytes: up to 12 characters and zero padding.
        name.resize(13, '\0');
        a.u8(0x1A).u8(static_cast<std::uint8_t>(method)).text(name).u32le(static_cast<std::uint32_t>(e.packed.size()));
        a.u16le(0x5A2E).u16le(0x6B4A).u16le(static_cast<std::uint16_t>(crc16(e.data) ^ e.badCrc));
        // A method 1 header has no unpacked size field, since the stored size is also the real
        // one. Writing it there would shift the entry's data by four bytes.
        if (method != 1) a.u32le(static_cast<std::uint32_t>(e.data.size()));
        a.text(e.packed);
    }
    // The marker followed by method 0 ends the ARC archive.
    a.u8(0x1A).u8(0);

    for (const auto& [file, bytes, entries] :
         {std::tuple{"made.lzh", l.str(), lzh}, std::tuple{"made.arc", a.str(), arc}}) {
        SCOPED_TRACE(file);
        TempDir dir;
        writeFile(dir / file, bytes);
        common::ScriptedInteraction ui;
        const auto messages = extractAll(dir / file, dir / "out", ui);
        Files want;
        // The entry with the wrong CRC is left out, so the tree comparison also proves that no
        // file of that name stays behind after the failure.
        for (const auto& e : entries)
            if (!e.badCrc) want[e.name] = e.data;
        EXPECT_EQ(readTree(dir / "out"), want);
        EXPECT_EQ(messages, std::vector<std::string>{entries.back().name + ": CRC error"});
    }
}
