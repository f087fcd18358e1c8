// ZIP methods of the libraries (BZip2, LZMA, Zstandard, XZ, PPMd), WinZip AES, split and spanned
// archives and hostile directories, through bramble-cli as a user runs it, against 7z's extraction.
#include "readers/cls_zip.h"

#include "common/interaction.h"
#include "common/window_model.h"
#include "platform/platform.h"
#include "readers/window_front.h"
#include "support/test_support.h"
#include "zip_test_support.h"

#include <lzma.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

namespace {

using namespace zip_test;
namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Outcome of one bramble-cli run. The tests expect status 0 for full success and 1 when something
// failed, and stream the output into their assertions so a failure shows what the program said.
struct Result {
    int status = 0;
    std::string output;
};

// Runs the binary from the build's own folder, not one found on the PATH. Nothing here checks that
// it exists, so a test calls REQUIRE_CLI() first.
Result cli(const std::vector<std::string>& args) {
    Result r;
    r.status = testing_support::run((testing_support::binDir() / "bramble-cli").string(), args, &r.output);
    return r;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// These checks are macros because GTEST_SKIP returns from the function it stands in. Inside a
// helper function it would leave just the helper, and the test would run on.
#define REQUIRE_CLI()                                                               \
    if (!fs::exists(testing_support::binDir() / "bramble-cli")) GTEST_SKIP() << "bramble-cli not built"
// The name has to be a string literal, since it is joined to " missing" by literal concatenation.
#define REQUIRE_TOOL(name)                                                 \
    if (!testing_support::haveProgram(name)) GTEST_SKIP() << name " missing"

// Runs an outside program with `dir` as its working folder, which is what makes "." and "../s.zip"
// in the arguments work. ASSERT_EQ needs a void function and leaves just this one, so the calling
// test goes on after a failure.
void tool(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
    std::string output;
    const int status = testing_support::run(program, args, &output, dir);
    ASSERT_EQ(status, 0) << program << ": " << output;
}

/// Every regular file below `root` with its bytes, by relative name.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    // The directory iterator throws on a missing folder. Returning an empty map lets a test check
    // that nothing was written, whether or not the output folder was created.
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = readFile(item.path());
    return files;
}

/// A tree with a text file that streams in many pieces, a binary file, an empty file and a folder.
struct Tree {
    TempDir dir;
    Tree() {
        // The split tests depend on these sizes: their archives must be long enough to reach parts
        // such as v.zip.006 at 100k each. Shrinking the files makes those parts disappear.
        writeFile(dir / "src/big.txt", sampleText(3 << 20, 5));
        writeFile(dir / "src/noise.bin", noise(300000, 3));
        writeFile(dir / "src/sub/small.txt", "small\n");
        writeFile(dir / "src/empty.txt", "");
    }
    fs::path src() const { return dir / "src"; }
};

/// 7z's own extraction of `archive`, the reference every case is held against.
std::map<std::string, std::string> sevenZipExtraction(const fs::path& archive, const fs::path& into,
                                                      const std::string& password = {},
                                                      const std::string& program = "7z") {
    // -y answers 7z's questions, so a run can't stop to wait for input. The -o switch takes its
    // folder without a space, hence the joined string.
    std::vector<std::string> args = {"x", "-bd", "-y", "-o" + into.string(), archive.string()};
    if (!password.empty()) args.push_back("-p" + password);
    std::string output;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a failure the caller gets whatever files were written.
    EXPECT_EQ(testing_support::run(program, args, &output), 0) << output;
    return filesBelow(into);
}

// Each case packs the same tree with one set of switches, lets the packing program extract it as a
// reference, and then holds the CLI's list, extract and test commands against that result.
TEST(ZipMethods, SevenZipArchivesOfEveryMethodExtractAsSevenZipDoes) {
    REQUIRE_CLI();
    REQUIRE_TOOL("7z");
    struct Case {
        // Needs at least one element, because switches[0] is read for the label and for the probe.
        std::vector<std::string> switches;
        std::string method; // of big.txt in the listing
        bool password;
        std::string program = "7z"; // 7zz (7-Zip 23 and later) writes XZ into a ZIP too
    };
    // The expected text depends on the encryption. AES puts its key size before the method, while
    // ZipCrypto leaves the plain method name. Deflate64 is listed as "Enhanced Deflating" alone
    // but as "Deflate64" after an AES prefix.
    const std::vector<Case> cases = {
        {{"-mm=BZip2"}, "BZip2", false},
        {{"-mm=LZMA"}, "LZMA", false},
        {{"-mm=LZMA:eos=off"}, "LZMA", false},
        {{"-mm=PPMd"}, "PPMd", false},
        {{"-mm=Deflate64"}, "Enhanced Deflating", false},
        {{"-mem=AES128"}, "AES-128 Deflate", true},
        {{"-mem=AES192", "-mm=BZip2"}, "AES-192 BZip2", true},
        {{"-mem=AES256"}, "AES-256 Deflate", true},
        {{"-mem=AES256", "-mm=LZMA"}, "AES-256 LZMA", true},
        {{"-mem=AES256", "-mm=Copy"}, "AES-256 Store", true},
        {{"-mem=AES256", "-mm=PPMd"}, "AES-256 PPMd", true},
        {{"-mem=AES256", "-mm=Deflate64"}, "AES-256 Deflate64", true},
        {{"-mem=ZipCrypto", "-mm=BZip2"}, "BZip2", true},
        {{"-mm=xz"}, "XZ", false, "7zz"},
    };
    Tree tree;
    int n = 0;
    for (const auto& c : cases) {
        const std::string label = c.switches[0] + (c.switches.size() > 1 ? " " + c.switches[1] : "");
        SCOPED_TRACE(label);
        // A missing program drops its own cases and not the whole test, so the 7z rows still run
        // where 7zz is not installed.
        if (!testing_support::haveProgram(c.program)) continue;
        if (c.program != "7z") {
            // Only a 7-Zip that knows the method writes it.
            std::string probe;
            // Packing the empty file is a cheap way to ask whether the program accepts the switch;
            // a status other than 0 skips the case. The probe lies beside src, not in it, so later
            // archives don't pick it up.
            if (testing_support::run(c.program, {"a", "-bd", "-tzip", c.switches[0], (tree.dir / "probe.zip").string(),
                                                 (tree.src() / "empty.txt").string()}, &probe) != 0)
                continue;
        }
        const fs::path archive = tree.dir / ("a" + std::to_string(++n) + ".zip");
        std::vector<std::string> args = {"a", "-bd", "-tzip"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        if (c.password) args.push_back("-pSECRET");
        args.insert(args.end(), {archive.string(), "."});
        tool(tree.src(), c.program, args);
        const auto expected =
            sevenZipExtraction(archive, tree.dir / ("ref" + std::to_string(n)), c.password ? "SECRET" : "", c.program);
        // The tree has four files. Without this check, two empty maps would compare equal further
        // down and the case would pass with nothing extracted.
        ASSERT_EQ(expected.size(), 4u);

        // Listing gets no password even for the encrypted cases: names and methods must be
        // readable without one.
        const Result listed = cli({"list", archive.string(), "--json"});
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_TRUE(has(listed.output, "\"name\": \"big.txt\"")) << listed.output;
        EXPECT_TRUE(has(listed.output, "\"method\": \"" + c.method + "\"")) << listed.output;

        const fs::path out = tree.dir / ("out" + std::to_string(n));
        std::vector<std::string> extract = {"extract", archive.string(), out.string()};
        if (c.password) extract.insert(extract.end(), {"--password", "SECRET"});
        const Result r = cli(extract);
        EXPECT_EQ(r.status, 0) << r.output;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both maps on a mismatch,
        // including the 3 MiB text file.
        EXPECT_TRUE(filesBelow(out) == expected);
        // filesBelow collects regular files and leaves out folders, so the folder gets its own
        // check.
        EXPECT_TRUE(fs::is_directory(out / "sub"));

        std::vector<std::string> test = {"test", archive.string()};
        if (c.password) test.insert(test.end(), {"--password", "SECRET"});
        const Result t = cli(test);
        EXPECT_EQ(t.status, 0) << t.output;
        EXPECT_TRUE(has(t.output, ": OK")) << t.output;
    }
}

TEST(ZipMethods, InfoZipBzip2ExtractsAsUnzipDoes) {
    REQUIRE_CLI();
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("unzip");
    Tree tree;
    const fs::path archive = tree.dir / "iz.zip";
    tool(tree.src(), "zip", {"-q", "-r", "-Z", "bzip2", archive.string(), "."});
    tool(tree.dir.path(), "unzip", {"-q", archive.string(), "-d", (tree.dir / "ref").string()});
    const Result r = cli({"extract", archive.string(), (tree.dir / "out").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(filesBelow(tree.dir / "out") == filesBelow(tree.dir / "ref"));
    // The comparison above also holds when both folders are empty, so the count proves that files
    // really came out.
    EXPECT_EQ(filesBelow(tree.dir / "out").size(), 4u);
}

/// Zstandard and XZ entries: no Debian tool writes them into a ZIP, so the entries are packed here.
std::string zstdFrames(const std::string& data) {
    // Two frames: readers join them, as zstd does.
    std::string out;
    // The halves are views into `data`, so nothing is copied. An odd size gives the extra byte to
    // the second half: 5 bytes split into 2 and 3.
    for (std::string_view piece : {std::string_view(data).substr(0, data.size() / 2), std::string_view(data).substr(data.size() / 2)}) {
        // The buffer starts at the worst-case size and is then cut to what ZSTD_compress wrote. An
        // error code from zstd is a huge size_t, so the resize would throw instead of passing on a
        // broken frame.
        std::string frame(ZSTD_compressBound(piece.size()), '\0');
        frame.resize(ZSTD_compress(frame.data(), frame.size(), piece.data(), piece.size(), 3));
        out += frame;
    }
    return out;
}

std::string xzStream(const std::string& data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t used = 0;
    // `used` is both the start position in the output and, on return, the end of the written
    // stream, so it must begin at 0. It then gives the length to cut the buffer to.
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                      data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &used, out.size()),
              LZMA_OK);
    out.resize(used);
    return out;
}

// Starts from a stored member made from the plain data and swaps in the packed bytes and the
// method number. The packed bytes are not checked against the data, which lets a test pass in a
// damaged stream.
Member packedMember(std::string name, const std::string& data, std::uint16_t method, std::string packed) {
    Member m = storedMember(std::move(name), data);
    m.method = method;
    m.stored = std::move(packed);
    m.needed = 63;
    return m;
}

TEST(ZipMethods, ZstandardAndXzEntries) {
    REQUIRE_CLI();
    const std::string big = sampleText(5 << 20, 9) + noise(100000, 4);
    const std::string small = sampleText(4000, 2);
    TempDir dir;
    std::string damagedXz = xzStream(small);
    // XOR with a nonzero value is sure to change the byte, while writing a fixed value could
    // happen to match it. The middle of the stream keeps clear of the header and footer at its
    // ends.
    damagedXz[damagedXz.size() / 2] = char(damagedXz[damagedXz.size() / 2] ^ 0x55);
    // Methods 93 and 20 must both be read as Zstandard. The damaged entry stands before after.txt
    // so that the test can see extraction carry on past a failure.
    writeFile(dir / "z.zip", buildZip({packedMember("big.zst", big, 93, zstdFrames(big)),
                                      packedMember("old.zst", small, 20, zstdFrames(small)),
                                      packedMember("big.xz", big, 95, xzStream(big)),
                                      packedMember("bad.xz", small, 95, damagedXz),
                                      storedMember("after.txt", "after")}));
    {
        readers::CurrentArchive record;
        readers::Cls_Zip zip(record);
        common::ScriptedInteraction ui;
        zip.Get_Contents((dir / "z.zip").string(), ui);
        // Method() counts from 1, so these are big.zst, old.zst and big.xz in the order they were
        // packed.
        EXPECT_EQ(zip.Method(1), "Zstandard");
        EXPECT_EQ(zip.Method(2), "Zstandard");
        EXPECT_EQ(zip.Method(3), "XZ");
    }
    const Result r = cli({"extract", (dir / "z.zip").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 1) << r.output; // the damaged entry fails the run
    EXPECT_TRUE(readFile(dir / "out/big.zst") == big);
    EXPECT_TRUE(readFile(dir / "out/old.zst") == small);
    EXPECT_TRUE(readFile(dir / "out/big.xz") == big);
    EXPECT_TRUE(has(r.output, "Entry [bad.xz] is damaged and was not extracted: the XZ data is damaged")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out/bad.xz"));
    EXPECT_EQ(readFile(dir / "out/after.txt"), "after");
}

/// ZIP's LZMA form: version, properties size, the five property bytes, the raw stream with its
/// end marker (from liblzma's .lzma form, whose 8-byte size field is left out).
std::string zipLzma(const std::string& data, std::uint32_t claimedDictionary) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
    // The encoder is called once with LZMA_FINISH, so the whole stream must fit in this buffer.
    // The half again plus 1024 bytes leaves room for data that doesn't shrink; running out would
    // fail the LZMA_STREAM_END check.
    std::string alone(data.size() + data.size() / 2 + 1024, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    stream.avail_in = data.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(alone.data());
    stream.avail_out = alone.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    alone.resize(stream.total_out);
    lzma_end(&stream);
    std::string props = alone.substr(0, 5);
    // Overwrites property bytes 1 to 4, the dictionary size in little-endian order, and leaves
    // byte 0 with the coder settings. A claim of 1 << 23 becomes 00 00 80 00. The compressed data
    // itself doesn't change.
    for (int i = 0; i < 4; ++i) props[std::size_t(1 + i)] = char(claimedDictionary >> (8 * i));
    // The literal holds a zero byte, so its length of 4 is given; otherwise the string would end
    // before it. Offset 13 skips the 5 property bytes and the 8-byte size field of the .lzma form.
    return std::string("\x10\x02\x05\x00", 4) + props + alone.substr(13);
}

TEST(ZipMethods, LzmaDictionaryClaimsBeyondTheEntryAreNotAllocated) {
    const std::string text = sampleText(200000, 8);
    // 1 << 23 is 8 MiB, the dictionary that preset 6 really uses. The second entry carries the
    // same stream with a false claim. A match can't reach back past the start of the 200000 bytes,
    // so both must decode alike.
    Member honest = packedMember("honest.txt", text, 14, zipLzma(text, 1 << 23));
    Member huge = packedMember("huge.txt", text, 14, zipLzma(text, 0xFFFFFFFFu)); // 4 GiB claimed
    honest.flags = huge.flags = 2; // end marker present
    TempDir dir;
    writeFile(dir / "l.zip", buildZip({honest, huge}));
    readers::CurrentArchive record;
    readers::Cls_Zip zip(record);
    common::ScriptedInteraction ui;
    zip.Get_Contents((dir / "l.zip").string(), ui);
    EXPECT_EQ(zip.unpack(readers::Marks(2, true), (dir / "out").string(), ui), 0);
    // The streamed text is evaluated only when the check fails, that is when a message exists, so
    // messages[0] is never read from an empty list.
    EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].text;
    EXPECT_TRUE(readFile(dir / "out/honest.txt") == text);
    EXPECT_TRUE(readFile(dir / "out/huge.txt") == text);
}

TEST(ZipMethods, ALargeEntryStreamsInBoundedMemory) {
    REQUIRE_CLI();
    if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time missing";
    // 256 MiB of one repeated line, packed here by libzstd a piece at a time.
    const std::string line = "the same line again and again\n";
    std::string piece;
    while (piece.size() < (1 << 20)) piece += line;
    // Cuts the piece to exactly 1 MiB, so that 256 of them give the size recorded below. The line
    // has 30 bytes, so each piece holds 34952 whole lines and 16 bytes of another.
    piece.resize(1 << 20);
    constexpr int kPieces = 256;
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    std::string packed, out(ZSTD_CStreamOutSize(), '\0');
    std::uint32_t crc = 0;
    for (int i = 0; i < kPieces; ++i) {
        // The checksum is carried from piece to piece, because the 256 MiB never exist in memory
        // as one string.
        crc = common::crc32Update(crc, piece.data(), piece.size());
        ZSTD_inBuffer in{piece.data(), piece.size(), 0};
        // Only the last piece ends the frame, so all the pieces form a single Zstandard frame.
        const ZSTD_EndDirective mode = i + 1 == kPieces ? ZSTD_e_end : ZSTD_e_continue;
        for (bool done = false; !done;) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            const std::size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
            packed.append(out.data(), o.pos);
            // An ordinary piece is finished once its input is consumed, even if zstd still holds
            // some output back. The last piece must loop until zstd reports 0 bytes left to flush,
            // or the frame would be cut short.
            done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        }
    }
    ZSTD_freeCCtx(cctx);
    // Filled in by hand because packedMember wants the whole plain data in memory.
    Member m;
    m.name = "large.txt";
    m.method = 93;
    m.crc = crc;
    m.size = std::uint64_t(kPieces) << 20;
    m.stored = packed;
    TempDir dir;
    writeFile(dir / "large.zip", buildZip({m}));
    std::string output;
    // GNU time reports the peak resident memory of the child process in KiB through %M, so what
    // this test itself holds doesn't count.
    const int status = testing_support::run("/usr/bin/time", {"-f", "peak %M", (testing_support::binDir() / "bramble-cli").string(),
                                                           "extract", (dir / "large.zip").string(), (dir / "out").string()},
                                            &output);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(fs::file_size(dir / "out/large.txt"), m.size);
    // Searches from the end because time prints its line after the program's own output. The
    // number starts 5 characters on, past "peak ".
    const auto at = output.rfind("peak ");
    ASSERT_NE(at, std::string::npos) << output;
    const long peakKiB = std::stol(output.substr(at + 5));
    // The limit is 163840 KiB, against the 262144 KiB that the entry alone would take if held in
    // memory.
    EXPECT_LT(peakKiB, 160 * 1024) << "the entry was held whole"; // well below its 256 MiB
}

TEST(ZipMethods, UnsupportedMethodsAreNamedAndFailTheRun) {
    REQUIRE_CLI();
    struct Case {
        std::uint16_t method;
        const char* text;
    };
    const std::vector<Case> cases = {{1, "shrunk.bin: method Shrunk (1) is not supported"},
                                     {6, "imploded.bin: method Imploded (6) is not supported"},
                                     {97, "wav.bin: method WavPack (97) is not supported"},
                                     {19, "lz77.bin: method IBM LZ77 (19) is not supported"},
                                     {200, "odd.bin: method Unknown (200) is not supported"}};
    std::vector<Member> members;
    for (const auto& c : cases) {
        const std::string text = c.text;
        // The entry name is cut from the expected message, so the two can't drift apart:
        // "shrunk.bin: method ..." gives "shrunk.bin". The content "zz" is no real stream, as the
        // entry should be refused by its method number.
        Member m = storedMember(text.substr(0, text.find(':')), "zz");
        m.method = c.method;
        members.push_back(m);
    }
    Member strong = storedMember("strong.bin", "zz");
    // 0x41 sets bit 0, encrypted, and bit 6, strong encryption. The method stays supported, so the
    // refusal has to come from the flags.
    strong.flags = 0x41;
    members.push_back(strong);
    members.push_back(storedMember("ok.txt", "fine"));
    TempDir dir;
    writeFile(dir / "m.zip", buildZip(members));
    const Result r = cli({"extract", (dir / "m.zip").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    for (const auto& c : cases) EXPECT_TRUE(has(r.output, c.text)) << r.output;
    EXPECT_TRUE(has(r.output, "strong.bin: PKWARE strong encryption is not supported")) << r.output;
    // Comparing the whole map shows both that ok.txt survives its unsupported neighbours and that
    // no refused entry leaves a file behind.
    EXPECT_EQ(filesBelow(dir / "out"), (std::map<std::string, std::string>{{"ok.txt", "fine"}}));
    const Result t = cli({"test", (dir / "m.zip").string()});
    EXPECT_EQ(t.status, 1);
    // One failing entry withholds the OK from the archive, although ok.txt itself is fine.
    EXPECT_FALSE(has(t.output, ": OK")) << t.output;
    EXPECT_TRUE(has(t.output, "imploded.bin: method Imploded (6) is not supported")) << t.output;
}

/// The offset of an entry's packed bytes in `archive`, from its local header.
std::uint64_t dataOffset(const fs::path& archive, const std::string& name) {
    readers::CurrentArchive record;
    readers::Cls_Zip zip(record);
    common::ScriptedInteraction ui;
    zip.Get_Contents(archive.string(), ui);
    for (const auto& e : zip.entries()) {
        if (e.name != name) continue;
        const std::string bytes = readFile(archive);
        const auto* head = reinterpret_cast<const std::uint8_t*>(bytes.data() + e.localHeaderOffset);
        // The local header has 30 fixed bytes, then the name and the extra field, whose lengths
        // stand at offsets 26 and 28. They are read here because the central directory's extra
        // field may differ in length. A header at 0 with a 7-byte name and 11 extra bytes gives
        // 48.
        return e.localHeaderOffset + 30 + common::le16(head + 26) + common::le16(head + 28);
    }
    // ADD_FAILURE marks the test as failed but doesn't stop it, so the caller goes on with offset
    // 0.
    ADD_FAILURE() << name << " not in " << archive;
    return 0;
}

TEST(ZipMethods, WinZipAesWrongPasswordAndAlteredData) {
    REQUIRE_CLI();
    REQUIRE_TOOL("7z");
    Tree tree;
    const fs::path archive = tree.dir / "aes.zip";
    // Copy stores the files without compression, so the ciphertext of big.txt is as long as the
    // file and the offset altered below surely falls inside it.
    tool(tree.src(), "7z", {"a", "-bd", "-tzip", "-mem=AES256", "-mm=Copy", "-pSECRET", archive.string(), "."});

    // A wrong password: said so, nothing written; the window and the terminal ask again next time.
    const Result wrong = cli({"extract", archive.string(), (tree.dir / "wrong").string(), "--password", "secret"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(has(wrong.output, "Password is incorrect")) << wrong.output;
    EXPECT_TRUE(filesBelow(tree.dir / "wrong").empty());
    {
        readers::CurrentArchive record;
        readers::Cls_Zip zip(record);
        common::ScriptedInteraction ui;
        zip.Get_Contents(archive.string(), ui);
        // One mark per entry, so the archive has to be read before the marks can be sized.
        const readers::Marks all(std::size_t(zip.FileCount()), true);
        ui.passwords = {"nope"};
        // The same reader object is used for both attempts. A rejected password must not be kept:
        // the second call has to prompt again, which makes two prompts in total.
        EXPECT_EQ(zip.unpack(all, (tree.dir / "again").string(), ui), -1);
        ui.passwords = {"SECRET"};
        ui.messages.clear();
        EXPECT_EQ(zip.unpack(all, (tree.dir / "again").string(), ui), 0);
        EXPECT_EQ(ui.passwordPrompts, 2);
        using Prompt = common::ScriptedInteraction::PasswordPrompt;
        EXPECT_EQ(ui.passwordPromptsSeen.back(), (Prompt{"Password required", "Please write valid password!"}));
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_TRUE(filesBelow(tree.dir / "again") == filesBelow(tree.src()));
    }

    // One flipped byte in the stored ciphertext: no decoder notices, the authentication code does.
    std::string bytes = readFile(archive);
    // AES-256 data starts with a 16-byte salt and a 2-byte password check. Changing either would
    // look like a wrong password, so the flip lands 100000 bytes into the ciphertext after them.
    const std::uint64_t at = dataOffset(archive, "big.txt") + 16 + 2 + 100000;
    bytes[at] = char(bytes[at] ^ 1);
    writeFile(tree.dir / "altered.zip", bytes);
    const Result r = cli({"extract", (tree.dir / "altered.zip").string(), (tree.dir / "out").string(), "--password", "SECRET"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "Entry [big.txt] is damaged and was not extracted: the WinZip AES authentication code does not match")) << r.output;
    EXPECT_FALSE(fs::exists(tree.dir / "out/big.txt"));
    // The damage stays with its own entry; the others must still come out whole.
    EXPECT_EQ(readFile(tree.dir / "out/noise.bin"), readFile(tree.src() / "noise.bin"));
    const Result t = cli({"test", (tree.dir / "altered.zip").string(), "--password", "SECRET"});
    EXPECT_EQ(t.status, 1);
    EXPECT_FALSE(has(t.output, ": OK"));
}

TEST(ZipMethods, OverlappingRecordsAreRefused) {
    REQUIRE_CLI();
    // One stream of 1 MiB and 40 central records pointing at it, then one record pointing into
    // the central directory: 60 KiB of archive that would write 40 MiB.
    const std::string data(1 << 20, 'z');
    const Member bomb = deflatedMember("bomb0", data, 9);
    common::ByteWriter w;
    // The archive is written field by field, since the test needs many central records that share
    // one local header and one stream.
    w.u32le(0x04034B50).u16le(20).u16le(0).u16le(8).u16le(bomb.dosTime).u16le(bomb.dosDate).u32le(bomb.crc)
        .u32le(std::uint32_t(bomb.stored.size())).u32le(std::uint32_t(bomb.size)).u16le(5).u16le(0).text("bomb0")
        .text(bomb.stored);
    const auto dirStart = std::uint32_t(w.size());
    // Writes a central record that repeats the sizes and checksum of the one real stream. Only the
    // name and the local header offset vary, so the records agree with the data and the overlap is
    // what's wrong with them.
    auto record = [&](const std::string& name, std::uint32_t offset) {
        w.u32le(0x02014B50).u16le(0x031E).u16le(20).u16le(0).u16le(8).u16le(bomb.dosTime).u16le(bomb.dosDate)
            .u32le(bomb.crc).u32le(std::uint32_t(bomb.stored.size())).u32le(std::uint32_t(bomb.size))
            .u16le(std::uint16_t(name.size())).u16le(0).u16le(0).u16le(0).u16le(0).u32le(0x81A40000u).u32le(offset)
            .text(name);
    };
    constexpr int kRecords = 40;
    for (int i = 0; i < kRecords; ++i) record("bomb" + std::to_string(i), 0);
    // dirStart is where the first central record begins, so this entry claims directory bytes as
    // its local header.
    record("inside", dirStart);
    const auto dirSize = std::uint32_t(w.size() - dirStart);
    // The end record counts 41 entries, the 40 sharing the stream and "inside". Sizes and offsets
    // were taken before this write, so the end record is not counted as part of the directory.
    w.u32le(0x06054B50).u16le(0).u16le(0).u16le(kRecords + 1).u16le(kRecords + 1).u32le(dirSize).u32le(dirStart).u16le(0);
    TempDir dir;
    writeFile(dir / "bomb.zip", w.take());
    const Result r = cli({"extract", (dir / "bomb.zip").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(readFile(dir / "out/bomb0") == data); // the first record keeps its bytes
    EXPECT_EQ(filesBelow(dir / "out").size(), 1u);
    for (const std::string name : {"bomb1", "bomb39", "inside"})
        EXPECT_TRUE(has(r.output, name + ": invalid zip file with overlapped components")) << r.output;
    const Result t = cli({"test", (dir / "bomb.zip").string()});
    EXPECT_EQ(t.status, 1);
}

TEST(ZipSplit, EveryPartOpensTheWholeArchive) {
    REQUIRE_CLI();
    struct Maker {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> open; // parts to open: the first, one in the middle, the last
        std::string removed, missingText;
    };
    // The two tools name their parts differently: zip numbers them .z01 onwards and ends with
    // .zip, while 7z appends .001 onwards to the full name. The reader has to find the whole set
    // from either form.
    const std::vector<Maker> makers = {
        {"zip", {"-q", "-r", "-s", "64k", "../s.zip", "."}, {"s.z01", "s.z03", "s.zip"}, "s.z02",
         "Missing part of the split archive: "},
        {"7z", {"a", "-bd", "-tzip", "-v100k", "../v.zip", "."}, {"v.zip.001", "v.zip.003", "v.zip.006"}, "v.zip.004",
         "Missing part of the split archive: "},
    };
    for (const auto& m : makers) {
        SCOPED_TRACE(m.program);
        if (!testing_support::haveProgram(m.program)) continue;
        Tree tree;
        tool(tree.src(), m.program, m.args);
        // Should a change to the tree or the tool give fewer parts, this says so plainly instead
        // of leaving a puzzling extraction failure.
        ASSERT_TRUE(fs::exists(tree.dir / m.open.back())) << "the tool made fewer parts";
        const auto expected = filesBelow(tree.src());
        int n = 0;
        for (const auto& part : m.open) {
            SCOPED_TRACE(part);
            const fs::path out = tree.dir / ("out" + std::to_string(++n));
            const Result r = cli({"extract", (tree.dir / part).string(), out.string()});
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(filesBelow(out) == expected);
        }
        // The removed part is not one of those opened, so the opened file exists and the message
        // has to name a different one.
        fs::remove(tree.dir / m.removed);
        for (const auto& part : {m.open.front(), m.open.back()}) {
            const Result r = cli({"extract", (tree.dir / part).string(), (tree.dir / "missing").string()});
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(has(r.output, m.missingText + (tree.dir / m.removed).string())) << r.output;
            EXPECT_TRUE(filesBelow(tree.dir / "missing").empty());
        }
    }
}

TEST(ZipMethods, WindowExtractAllOfAnAesArchiveAndASplitPart) {
    REQUIRE_TOOL("7z");
    Tree tree;
    platform::setWorkingFolderForTesting(tree.dir / "work");
    const fs::path archive = tree.dir / "aes.zip";
    tool(tree.src(), "7z", {"a", "-bd", "-tzip", "-mem=AES256", "-pSECRET", archive.string(), "."});
    tool(tree.src(), "7z", {"a", "-bd", "-tzip", "-mm=LZMA", "-v200k", (tree.dir / "v.zip").string(), "."});
    const auto expected = filesBelow(tree.src());
    {
        common::WindowModel window;
        common::ScriptedInteraction ui;
        readers::ListForeignArchive(window, archive.string(), ui);
        // Four files and the folder "sub" make five rows.
        ASSERT_EQ(window.rows.size(), 5u);
        for (const auto& row : window.rows) {
            if (row.texts[0] == "big.txt") {
                EXPECT_EQ(row.texts[1], "AES-256 Deflate");
            }
        }
        ui.passwords = {"SECRET"};
        // The call names no archive: it extracts what ListForeignArchive loaded into this window,
        // so the listing must come first. The password is set after the listing, which needs none.
        readers::ExtractForeignArchive(window, (tree.dir / "out").string(), ui);
        EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].text;
        EXPECT_TRUE(filesBelow(tree.dir / "out") == expected);
    }
    {
        common::WindowModel window;
        common::ScriptedInteraction ui;
        // Opens the second part, as a user might by clicking any one of them, and must still list
        // the whole archive.
        readers::ListForeignArchive(window, (tree.dir / "v.zip.002").string(), ui);
        ASSERT_EQ(window.rows.size(), 5u);
        readers::ExtractForeignArchive(window, (tree.dir / "split").string(), ui);
        EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].text;
        EXPECT_TRUE(filesBelow(tree.dir / "split") == expected);
    }
}

// Whether a damaged archive extracts is left open, so unpack's result is ignored. The test
// requires that the process survives and that files appear only where they may.
TEST(ZipMethods, RandomDamageNeverCrashesAnyDecoder) {
    TempDir dir;
    const std::string text = sampleText(60000, 3), binary = noise(20000, 5);
    // These entries are packed in the test itself, so there is something to damage even without
    // 7z.
    std::vector<std::string> archives = {buildZip({packedMember("a.zst", text, 93, zstdFrames(text)),
                                                   packedMember("b.xz", binary, 95, xzStream(binary))})};
    if (testing_support::haveProgram("7z")) {
        writeFile(dir / "src/a.txt", text);
        writeFile(dir / "src/b.bin", binary);
        int n = 0;
        // The first element spells out its type so that the compiler can deduce the list's type;
        // the plain braces after it have none of their own.
        for (std::vector<std::string> switches : {std::vector<std::string>{"-mm=BZip2"}, {"-mm=LZMA"}, {"-mm=PPMd"},
                                                  {"-mem=AES256", "-pSECRET"}, {"-mem=AES128", "-mm=LZMA", "-pSECRET"}}) {
            const fs::path archive = dir / ("t" + std::to_string(++n) + ".zip");
            std::vector<std::string> args = {"a", "-bd", "-tzip"};
            args.insert(args.end(), switches.begin(), switches.end());
            args.insert(args.end(), {archive.string(), "."});
            tool(dir / "src", "7z", args);
            archives.push_back(readFile(archive));
        }
    }
    // A fixed seed makes the generator give the same sequence in each run.
    std::mt19937 rng(99);
    for (const auto& good : archives) {
        for (int round = 0; round < 40; ++round) {
            std::string bad = good;
            // Overwrites about one byte in 2000 and at least one: an archive of 20000 bytes gets
            // 11 writes.
            for (std::size_t k = 0; k < bad.size() / 2000 + 1; ++k) bad[rng() % bad.size()] = char(rng());
            // Every fifth round, 8 of the 40, also cuts the archive at a random length, which may
            // be 0.
            if (round % 5 == 0) bad.resize(rng() % bad.size());
            writeFile(dir / "x.zip", bad);
            readers::CurrentArchive record;
            readers::Cls_Zip zip(record);
            common::ScriptedInteraction ui;
            zip.Get_Contents((dir / "x.zip").string(), ui);
            // Damage can leave a directory with no entries or with a great many. The upper limit
            // keeps a round from trying to unpack a huge invented list.
            if (zip.FileCount() > 0 && zip.FileCount() < 100) {
                ui.passwords = {"SECRET"};
                zip.unpack(readers::Marks(std::size_t(zip.FileCount()), true), (dir / "out").string(), ui);
            }
            for (const auto& [name, bytes] : filesBelow(dir.path())) {
                // The whole temporary folder is searched, not just "out", so an entry whose
                // damaged name led it elsewhere in that folder is noticed.
                EXPECT_TRUE(name.starts_with("out/") || name.starts_with("src/") || name.ends_with(".zip")) << name;
                EXPECT_EQ(name.find(".bramble-part"), std::string::npos) << name;
            }
            // Clears the output so that the next round's check sees its own files. Where nothing
            // was extracted the folder may be missing, which remove_all accepts.
            fs::remove_all(dir / "out");
        }
    }
}

// The extension .2024 looks like a part number, yet the file is a complete archive. It must open
// as a single volume, without a message about missing parts.
TEST(ZipSplit, ANameEndingInDigitsIsNotAPart) {
    TempDir dir;
    writeFile(dir / "backup.2024", buildZip({storedMember("a.txt", "a")}));
    readers::CurrentArchive record;
    readers::Cls_Zip zip(record);
    common::ScriptedInteraction ui;
    zip.Get_Contents((dir / "backup.2024").string(), ui);
    EXPECT_EQ(zip.FileCount(), 1);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(readers::zipVolumes((dir / "backup.2024").string()).parts.size(), 1u);
}

} // namespace
