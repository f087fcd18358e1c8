// CreateArchive of both engines, read back by the independent reader.
#include "common/interaction.h"
#include "formats/create.h"
#include "formats/edit.h"
#include "formats/engine.h"
#include "formats/entry_codec.h"
#include "formats/independent_reader.h"
#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>
#include <zlib.h>

namespace {

using formats::Format;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;
using independent::namesOf;
using independent::readBack;

/// The packer's spool lives in the working folder; it goes when the tests end.
class RemoveWorkingFolder : public ::testing::Environment {
    // GoogleTest calls this once after the last test, not after each one, so the tests share the
    // working folder for the whole run.
    void TearDown() override { platform::removeWorkingFolder(); }
};
// Registered while globals are initialised, which puts it in place before the tests run.
// GoogleTest takes ownership of the object, so nothing here may delete it.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new RemoveWorkingFolder);

// Files and bases are parallel lists: bases[i] is the leading part of files[i] that the stored
// name leaves out. With the test folder as base, docs/abc.txt is stored as docs\abc.txt; with docs
// as base it would be abc.txt alone. The base gets a closing slash here, so callers pass it
// without one.
formats::NewArchiveRequest requestFor(const fs::path& archive, const std::vector<fs::path>& files, const fs::path& base) {
    formats::NewArchiveRequest r;
    r.archivePath = archive;
    for (const auto& f : files) {
        r.files.push_back(f.string());
        r.bases.push_back(base.string() + "/");
    }
    return r;
}


TEST(CreateArchive, AbcAtStandardGivesTheWorkedExample) {
    for (Format format : {Format::Kel, Format::Dun}) {
        TempDir dir;
        writeFile(dir / "docs/abc.txt", "abc");
        auto request = requestFor(dir / "a.arc", {dir / "docs/abc.txt"}, dir.path());
        common::ScriptedInteraction ui;
        std::string log;
        ASSERT_TRUE(formats::engineFor(format).CreateArchive(request, ui, log)) << ui.messages.size();
        auto a = readBack(dir / "a.arc");
        // The two formats differ in this test only in the bracket before PW and in the magic; the
        // rest of the header and the packed bytes must be the same.
        const std::string opening = format == Format::Kel ? "<DATA><PW:" : "<DATA>PW:";
        EXPECT_EQ(a.header, opening + "-*NUM:1*FL:docs\\abc.txt?*SZ:3?*CSZ:15?*CRC:352441C2?*ATR:32?*SPL:0*Dec:</DATA>");
        EXPECT_EQ(a.magic, format == Format::Kel ? "KEL!" : "dun!");
        ASSERT_EQ(a.entries.size(), 1u);
        // The 15 bytes are the CSZ of the header: four for the unpacked length, low byte first
        // (3), then an 11-byte zlib stream of a 2-byte header, 5 bytes of deflate data and a
        // 4-byte Adler-32. The count is passed explicitly because the literal contains zero bytes,
        // where a plain C string would end.
        EXPECT_EQ(a.entries[0].packedBytes, std::string("\x03\x00\x00\x00\x78\x9C\x4B\x4C\x4A\x06\x00\x02\x4D\x01\x27", 15));
        EXPECT_EQ(request.password, "-");
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST(CreateArchive, RoundTripWithPasswordCommentAndLevels) {
    struct Case {
        const char* choice;
        int level;
    };
    // The choice is matched with its case: "best" is not "Best" and packs at level 0, just as "No
    // Compress" does.
    const Case cases[] = {{"No Compress", 0}, {"Low", 4}, {"Standard", 6}, {"High", 7}, {"Best", 9}, {"best", 0}};
    TempDir dir;
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i % 977) + " of a text-like file\r\n";
    writeFile(dir / "tree/big.txt", big);
    // The length is given because the first byte is zero; without it the file would be written
    // empty.
    writeFile(dir / "tree/sub/deep/x.bin", std::string("\x00\x01\xFF\xFE", 4));
    writeFile(dir / "tree/sub/y.txt", "why");
    writeFile(dir / "tree/empty.txt", "");
    const std::vector<fs::path> files = {dir / "tree/big.txt", dir / "tree/sub/deep/x.bin", dir / "tree/sub/y.txt",
                                         dir / "tree/empty.txt"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        auto request = requestFor(dir / "out.kel", files, dir.path());
        request.compression = c.choice;
        const bool protect = c.level == 6; // the digest is slow by design: one case is enough
        request.password = protect ? "secret pass" : "";
        // The comment holds the star and colon that the header itself uses between fields, and a
        // line break. All of them must come back unchanged.
        request.comment = "first line *with* a: star\r\nsecond line";
        common::ScriptedInteraction ui;
        std::string log;
        ASSERT_TRUE(formats::ModKEL2ND().CreateArchive(request, ui, log));
        auto a = readBack(dir / "out.kel");
        ASSERT_EQ(a.entries.size(), files.size());
        EXPECT_EQ(a.entries[0].name, "tree\\big.txt");
        EXPECT_EQ(a.entries[1].name, "tree\\sub\\deep\\x.bin");
        // An empty file takes no packed bytes at all, neither the four-byte length nor an empty
        // zlib stream.
        EXPECT_EQ(a.entries[3].packed, 0);
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(a.entries[i].content, readFile(files[i]));
            EXPECT_EQ(a.entries[i].packedBytes, formats::packBytes(readFile(files[i]), c.level));
            EXPECT_EQ(a.entries[i].attributes, 32);
        }
        EXPECT_EQ(a.comment, request.comment);
        EXPECT_EQ(a.split, "0");
        if (protect) {
            EXPECT_TRUE(independent::digestMatches(a.passwordField, "secret pass"));
            // Only the case of the last letter differs, so a check that ignored case or looked at
            // just the start of the password would be caught here.
            EXPECT_FALSE(independent::digestMatches(a.passwordField, "secret pasS"));
        } else {
            EXPECT_EQ(a.passwordField, "-");
        }
        // The header may carry the digest of the password but never its text.
        EXPECT_EQ(a.header.find("secret"), std::string::npos);
        // Removed so that the next level creates its archive afresh instead of replacing this one.
        fs::remove(dir / "out.kel");
    }
}

TEST(CreateArchive, OneCharacterPasswordMeansNone) {
    TempDir dir;
    writeFile(dir / "a.txt", "a");
    auto request = requestFor(dir / "p.dun", {dir / "a.txt"}, dir.path());
    request.password = "x";
    common::ScriptedInteraction ui;
    std::string log;
    ASSERT_TRUE(formats::ModBinder().CreateArchive(request, ui, log));
    // CreateArchive writes to the request it is given: the one-character password is replaced by
    // "-", the same mark that stands in the header for no password.
    EXPECT_EQ(request.password, "-");
    EXPECT_EQ(readBack(dir / "p.dun").passwordField, "-");
}

TEST(CreateArchive, AcceptsAThousandAndOneFilesAndRefusesOneMore) {
    TempDir dir;
    std::vector<fs::path> files;
    // Numbered 0 to 1001, these are 1002 files, one above the limit. The pop_back below takes off
    // 1001.txt, which leaves 1001 files with 1000.txt as the last.
    for (int i = 0; i < 1002; ++i) {
        files.push_back(dir / ("f/" + std::to_string(i) + ".txt"));
        writeFile(files.back(), "file " + std::to_string(i));
    }
    common::ScriptedInteraction ui;
    std::string log;
    auto tooMany = requestFor(dir / "many.kel", files, dir / "f");
    EXPECT_FALSE(formats::ModKEL2ND().CreateArchive(tooMany, ui, log));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].kind, common::MessageKind::Critical);
    EXPECT_EQ(ui.messages[0].title, "Bramble");
    // rfind with position 0 can match only at the very start, so this tests that the message
    // begins with the prefix.
    EXPECT_EQ(ui.messages[0].text.rfind("Error :", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / "many.kel"));

    files.pop_back();
    auto most = requestFor(dir / "many.kel", files, dir / "f");
    ASSERT_TRUE(formats::ModKEL2ND().CreateArchive(most, ui, log));
    auto a = readBack(dir / "many.kel");
    ASSERT_EQ(a.entries.size(), 1001u);
    EXPECT_EQ(a.entries[1000].name, "1000.txt");
    EXPECT_EQ(a.entries[1000].content, "file 1000");
}

TEST(CreateArchive, RefusesWhatTheHeaderCannotHoldBeforeWriting) {
    TempDir dir;
    writeFile(dir / "good.txt", "g");
    writeFile(dir / "bad:name.txt", "b");
    writeFile(dir / std::string("bad\xF5.txt"), "b");
    // The hex escape ends at the space after 1E, as a space is no hex digit. Were a digit or a
    // letter from a to f to follow directly, it would be read as part of the escape.
    writeFile(dir / std::string("3!1;\x1E !%.txt"), "b");
    struct Case {
        const char* label;
        fs::path file;
        std::string comment;
    };
    // The labels give the codes in decimal: 0xF5 is 245 and 0xFA is 250. Names and comments are
    // both covered, since both end up in the header.
    const Case cases[] = {
        {"colon", dir / "bad:name.txt", ""},
        {"code 245", dir / std::string("bad\xF5.txt"), ""},
        {"separator run in a name", dir / std::string("3!1;\x1E !%.txt"), ""},
        {"separator run in the comment", dir / "good.txt", std::string("x3!1;\x1E !%y")},
        {"code 250 in the comment", dir / "good.txt", "\xFA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = requestFor(dir / "x.kel", {c.file}, dir.path());
        request.comment = c.comment;
        common::ScriptedInteraction ui;
        std::string log;
        EXPECT_FALSE(formats::ModKEL2ND().CreateArchive(request, ui, log));
        // Exactly one message: the refusal is reported once, with no question before it and no
        // second notice after it.
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text.rfind("Error :", 0), 0u);
        EXPECT_FALSE(fs::exists(dir / "x.kel"));
    }
}

TEST(CreateArchive, AsksBeforeReplacingAndKeepsTheOldArchiveOnNo) {
    TempDir dir;
    writeFile(dir / "a.txt", "new content");
    writeFile(dir / "old.kel", "old archive bytes");
    auto request = requestFor(dir / "old.kel", {dir / "a.txt"}, dir.path());
    common::ScriptedInteraction ui;
    ui.answers = {common::Answer::No};
    std::string log;
    EXPECT_FALSE(formats::ModKEL2ND().CreateArchive(request, ui, log));
    EXPECT_EQ(readFile(dir / "old.kel"), "old archive bytes");
    // On No there are two messages, the question and then the notice of the cancel. On Yes further
    // down, the same request is used again, so a refused call must leave it fit for another try.
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "File : [ " + (dir / "old.kel").string() + " ] is already exist !, do you want to overwrite ?");
    EXPECT_EQ(ui.messages[0].title, "Caution");
    EXPECT_TRUE(ui.messages[0].question);
    EXPECT_EQ(ui.messages[1].text, "Cancel to create new file !!");
    EXPECT_EQ(log, "Cancel to create Bramble archive !!\r\n");

    ui.answers = {common::Answer::Yes};
    ASSERT_TRUE(formats::ModKEL2ND().CreateArchive(request, ui, log));
    EXPECT_EQ(readBack(dir / "old.kel").entries.at(0).content, "new content");
}

TEST(CreateArchive, AFailedWriteLeavesTheOldArchiveIntact) {
    TempDir dir;
    std::string content(300000, 'q');
    writeFile(dir / "src/a.txt", content);
    writeFile(dir / "keep.dun", "the user's archive");
    // A budget of 0 fails the first write; the larger ones let part of the archive out first, so
    // there is a partial file to clear away.
    for (std::uint64_t budget : {0u, 20u, 200u}) {
        auto request = requestFor(dir / "keep.dun", {dir / "src/a.txt"}, dir / "src");
        common::ScriptedInteraction ui;
        std::string log;
        formats::testing::failArchiveWritesAfter(budget);
        // EXPECT and not ASSERT: an ASSERT that failed would leave the test before the next line
        // lifts the write limit, and later tests would then fail for no reason of their own.
        EXPECT_FALSE(formats::ModBinder().CreateArchive(request, ui, log));
        formats::testing::failArchiveWritesAfter(std::nullopt);
        EXPECT_EQ(readFile(dir / "keep.dun"), "the user's archive");
        EXPECT_TRUE(ui.saw("Error :cannot write " + (dir / "keep.dun").string() + " (No space left on device)"));
        std::size_t files = 0;
        // The iterator does not descend, and src is a folder that adds 0, so the only regular file
        // counted is keep.dun.
        for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1u) << "a partial file was left behind";
    }
}

TEST(CreateArchive, AVanishedFileStopsCreation) {
    TempDir dir;
    writeFile(dir / "a.txt", "a");
    // The missing file comes second, after one that can be packed, so creation has to give up work
    // that had already been accepted.
    auto request = requestFor(dir / "v.kel", {dir / "a.txt", dir / "gone.txt"}, dir.path());
    common::ScriptedInteraction ui;
    std::string log;
    EXPECT_FALSE(formats::ModKEL2ND().CreateArchive(request, ui, log));
    EXPECT_TRUE(ui.saw("Error :File not found: " + (dir / "gone.txt").string()));
    EXPECT_FALSE(fs::exists(dir / "v.kel"));
}

TEST(PackFiles, OutputDoesNotDependOnTheNumberOfThreads) {
    TempDir dir;
    std::vector<std::string> paths, names;
    for (int i = 0; i < 40; ++i) {
        std::string body;
        // Bodies run from nothing (every seventh file) to 6000 numbers, so with four threads small
        // files can finish before larger ones that come earlier in the list.
        for (int j = 0; j < 1000 * (i % 7); ++j) body += std::to_string(j * i) + ",";
        paths.push_back((dir / ("f" + std::to_string(i))).string());
        names.push_back("f" + std::to_string(i));
        writeFile(paths.back(), body);
    }
    std::string error;
    auto one = formats::packFiles(paths, names, 6, 1, error, {});
    auto four = formats::packFiles(paths, names, 6, 4, error, {});
    ASSERT_TRUE(one && four) << error;
    EXPECT_EQ(one->entries, four->entries);
    // Where a file's bytes lie in the spool may depend on which thread finished first, so offsets
    // are not compared. Each result is read through its own span, and only the bytes must agree,
    // with each other and with packBytes.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string a(static_cast<std::size_t>(one->entries[i].packed), '\0'), b = a;
        ASSERT_EQ(::pread(one->spoolFd, a.data(), a.size(), static_cast<off_t>(one->spans[i].offset)), static_cast<ssize_t>(a.size()));
        ASSERT_EQ(::pread(four->spoolFd, b.data(), b.size(), static_cast<off_t>(four->spans[i].offset)), static_cast<ssize_t>(b.size()));
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, formats::packBytes(readFile(paths[i]), 6));
    }
}

/// Text with runs and noise, so each level packs it differently.
std::string mixedBytes(std::size_t n, std::uint32_t seed) {
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        // Unsigned arithmetic wraps at 32 bits by definition, so a given seed yields the same
        // bytes on every run and platform.
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 3 == 0) out += "line " + std::to_string(seed % 5000) + " of a file\n";
        else out += static_cast<char>(seed >> 24);
    }
    // The last line added may run past n; cutting it gives the exact size that the tests around
    // the piece boundary depend on.
    out.resize(n);
    return out;
}

TEST(CreateArchive, LargeFilesArePackedInPiecesIntoOneStreamWhateverTheWorkers) {
    using formats::kPieceBytes;
    // Around the piece size, several pieces, and beyond the size the own decoder takes whole.
    const std::size_t sizes[] = {kPieceBytes - 1, kPieceBytes, kPieceBytes + 1, 3 * kPieceBytes + 17, 5u << 20};
    TempDir dir;
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        files.push_back(dir / ("in/f" + std::to_string(i)));
        writeFile(files.back(), mixedBytes(sizes[i], static_cast<std::uint32_t>(i + 1)));
    }
    for (const char* choice : {"No Compress", "Standard", "Best"}) {
        SCOPED_TRACE(choice);
        std::string made[2];
        for (int run = 0; run < 2; ++run) {
            testing_support::ScopedEnv env;
            env.set("BRAMBLE_THREADS", run == 0 ? "1" : "4");
            auto request = requestFor(dir / "out.kel", files, dir / "in");
            request.compression = choice;
            common::ScriptedInteraction ui; // replacing the first run's archive: yes
            std::string log;
            ASSERT_TRUE(formats::ModKEL2ND().CreateArchive(request, ui, log));
            made[run] = readFile(dir / "out.kel");
        }
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both archives, several
        // megabytes each, when they differ.
        EXPECT_TRUE(made[0] == made[1]) << "one worker and four made different archives";
        // zlib reads every stream (the independent reader), the own decoder too (the test command).
        auto a = readBack(dir / "out.kel");
        ASSERT_EQ(a.entries.size(), files.size());
        // An empty string means that the archive passed; otherwise the text tells what was wrong.
        EXPECT_EQ(formats::verifyArchive(dir / "out.kel"), "");
        const int level = formats::CompressionLevel(choice);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string content = readFile(files[i]);
            EXPECT_EQ(a.entries[i].content, content) << i;
            // One piece is compress2's stream; so is "No Compress" at any size.
            if (sizes[i] <= kPieceBytes || level == 0) {
                // The sizes up to one piece come here at every level, the three larger ones only
                // at level 0. Above that, a stream joined from pieces need not equal the one made
                // in a single call, so only its content is checked.
                EXPECT_TRUE(a.entries[i].packedBytes == formats::packBytes(content, level)) << i;
            }
        }
    }
}

TEST(CreateArchive, CancelledWhilePackingLeavesNothing) {
    TempDir dir;
    // Six pieces and a second file, so that work is still outstanding when the first progress
    // report brings the cancel.
    writeFile(dir / "in/big.bin", mixedBytes(6 * formats::kPieceBytes, 3));
    writeFile(dir / "in/next.txt", "next");
    writeFile(dir / "old.kel", "old");
    for (const char* workers : {"1", "4"}) {
        SCOPED_TRACE(workers);
        testing_support::ScopedEnv env;
        env.set("BRAMBLE_THREADS", workers);
        auto request = requestFor(dir / "old.kel", {dir / "in/big.bin", dir / "in/next.txt"}, dir / "in");
        common::ScriptedInteraction ui;
        ui.cancelAfterProgress = true; // the window's Cancel, pressed at once
        std::string log;
        EXPECT_FALSE(formats::ModKEL2ND().CreateArchive(request, ui, log));
        EXPECT_EQ(log, "Cancelled: " + (dir / "old.kel").string() + "\r\n");
        EXPECT_EQ(readFile(dir / "old.kel"), "old");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        // Neither a half-written archive nor a temporary may stand beside the old one, whether one
        // worker or four were stopped.
        EXPECT_EQ(names, (std::vector<std::string>{"in", "old.kel"}));
    }
}

TEST(CrcSplit, EitherPartFollowsFromTheWholeAndTheOther) {
    std::string bytes(5000, '\0');
    // The product alone would repeat every 256 bytes; the added i >> 7 shifts the pattern along,
    // so that blocks differ and a wrong length or offset shows up.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 7));
    auto crcOf = [](std::string_view v) {
        return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(v.data()), static_cast<uInt>(v.size())));
    };
    const std::uint32_t whole = crcOf(bytes);
    // Cuts at 0 and at 5000 leave the head or the tail empty, with a CRC of 0, and the other part
    // must then have the CRC of the whole.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size() - 1, bytes.size()}) {
        SCOPED_TRACE(cut);
        const std::string_view head = std::string_view(bytes).substr(0, cut), tail = std::string_view(bytes).substr(cut);
        // Both functions take the length of the tail, even the one that returns the tail's CRC,
        // because the head's share in the whole depends on how many bytes follow it: at cut 4096
        // that is 904.
        EXPECT_EQ(formats::crcOfHead(whole, crcOf(tail), tail.size()), crcOf(head));
        EXPECT_EQ(formats::crcOfTail(whole, crcOf(head), tail.size()), crcOf(tail));
    }
}

} // namespace
