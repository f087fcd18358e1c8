// The window front: columns, rows, markers, folders, icons, window state and extraction.
#include "frame_support.h"
#include "readers/window_front.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "platform/platform.h"

using namespace frame_test;

namespace {

// Joins a window model, scripted answers and a temporary folder. A test writes an archive, calls
// list to fill the model, and then checks the model or passes it to the extraction functions. ui
// gathers messages over several calls until a test resets it.
struct Window {
    TempDir dir;
    common::WindowModel window;
    common::ScriptedInteraction ui;
    // Moves the program's working folder into the temporary folder, so nothing is left behind
    // after the test.
    Window() { platform::setWorkingFolderForTesting(dir / "work"); }
    void list(const fs::path& archive) { readers::ListForeignArchive(window, archive.string(), ui); }
};

// Compared letter for letter, spelling included, so a change to a caption in the program has to be
// made here too.
const std::vector<std::string> kHeaders = {"File Name",         "Compression Method", "CRC-32",
                                           "Compressed Size",   "Decompressed Size",  "File date",
                                          "Atributes"};

std::vector<std::string> headers(const common::WindowModel& w) {
    std::vector<std::string> out;
    for (const auto& c : w.columns) out.push_back(c.header);
    return out;
}

/// A RAR archive with one encrypted file, one empty file (CRC 0) and one folder.
std::string smallRar() {
    // Builds one file block of a RAR archive. The header's own CRC field is left 0.
    auto file = [](const std::string& name, std::uint16_t flags, const std::string& data) {
        common::ByteWriter w;
        // The fixed fields add up to 32 bytes and the name follows, so "locked.txt" gives a header
        // size of 42.
        w.u16le(0).u8(0x74).u16le(flags).u16le(static_cast<std::uint16_t>(32 + name.size()));
        // Packed and unpacked size are equal because the data is stored as it is, which the list
        // shows as "No Compression".
        w.u32le(static_cast<std::uint32_t>(data.size())).u32le(static_cast<std::uint32_t>(data.size())).u8(2);
        // 0x5A2E6B4A is a DOS date and time: 5A2E is 14 January 2025 and 6B4A is 13:26:20, as the
        // rows below expect.
        w.u32le(data.empty() ? 0 : common::crc32(data)).u32le(0x5A2E6B4A).u8(20).u8(0x30);
        w.u16le(static_cast<std::uint16_t>(name.size())).u32le(0).text(name).text(data);
        return w.take();
    };
    // The length 7 is given because the signature ends in a zero byte. Flag 4 marks an encrypted
    // file, and 0xE0 a folder.
    return std::string("Rar!\x1a\x07\x00", 7) + file("locked.txt", 4, "abc") + file("empty.txt", 0, "") +
           file("docs", 0xE0, "");
}

} // namespace

TEST(WindowFront, RowsMarkersFoldersIconsAndState) {
    Window w;
    writeFile(w.dir / "t.rar", smallRar());
    // A row from an earlier listing: it has to be gone afterwards, which the count of 3 rows
    // checks.
    w.window.rows.push_back({{"stale"}, "", false, false});
    w.list(w.dir / "t.rar");
    EXPECT_EQ(headers(w.window), kHeaders);
    EXPECT_EQ(w.window.columns[0].width, 267);
    ASSERT_EQ(w.window.rows.size(), 3u);
    const auto crc = common::hexUpper(common::crc32(std::string_view("abc")));
    // The first character of the name is a marker: "+" for an encrypted entry, a space for the
    // others.
    EXPECT_EQ(w.window.rows[0].texts,
              (std::vector<std::string>{"+locked.txt", "No Compression", crc, "3", "3", "14/01/2025 13:26:20", ""}));
    // A CRC and a packed size of 0 are shown as "?", while the unpacked size is shown as "0".
    EXPECT_EQ(w.window.rows[1].texts,
              (std::vector<std::string>{" empty.txt", "No Compression", "?", "?", "0", "14/01/2025 13:26:20", ""}));
    EXPECT_EQ(w.window.rows[2].texts, (std::vector<std::string>{" docs", "No Compression", "Directory Entry",
                                                                "Directory Entry", "Directory Entry",
                                                                "14/01/2025 13:26:20", ""}));
    EXPECT_FALSE(w.window.rows[0].blue);
    EXPECT_TRUE(w.window.rows[2].blue);
    EXPECT_EQ(w.window.rows[0].iconExtension, "txt");
    EXPECT_EQ(w.window.rows[2].iconExtension, "folder");
    EXPECT_EQ(w.ui.busyCaption, "Adding Icons..");
    EXPECT_EQ(w.ui.busyShows, 3);
    EXPECT_FALSE(w.ui.busyVisible);
    EXPECT_EQ(w.ui.busyValue, 100u);
    // Listing only: extraction commands stay hidden.
    EXPECT_EQ(w.window.TF, "ZIP");
    // "T" stands for a kind that can be listed but not extracted; the TAR test below gets "Y".
    EXPECT_EQ(w.window.unpack, "T");
    EXPECT_FALSE(w.window.zipaMenuVisible);
    EXPECT_FALSE(w.window.extractAllEnabled);
    EXPECT_FALSE(w.window.extractSelectedEnabled);
    EXPECT_FALSE(w.window.extractMenuVisible);
    EXPECT_TRUE(w.ui.messages.empty());
}

TEST(WindowFront, ExtractableKindShowsActionsAndExtractsEverything) {
    Window w;
    writeFile(w.dir / "t.tar", tarEntry("dir/", "", '5') + tarEntry("dir/a.txt", "alpha") + tarEntry("b.txt", "beta") +
                                   tarEnd());
    w.list(w.dir / "t.tar");
    ASSERT_EQ(w.window.rows.size(), 3u);
    EXPECT_EQ(w.window.unpack, "Y");
    EXPECT_TRUE(w.window.zipaMenuVisible);
    EXPECT_TRUE(w.window.extractAllEnabled);
    EXPECT_TRUE(w.window.rows[0].blue);
    EXPECT_EQ(w.window.rows[1].texts[2], "?"); // TAR has no CRC
    w.window.rows[0].selected = false; // only a.txt
    w.window.rows[1].selected = true;          // a selection does not matter: everything is extracted
    // No archive is named here: the extraction works on what list put into the window, so list has
    // to come first.
    readers::ExtractForeignArchive(w.window, (w.dir / "out").string(), w.ui);
    EXPECT_EQ(tree(w.dir / "out"), (std::vector<std::string>{"b.txt", "dir/", "dir/a.txt"}));
    // Extracting everything also selects every row, including the one deselected above.
    for (const auto& row : w.window.rows) EXPECT_TRUE(row.selected);
    EXPECT_TRUE(w.ui.messages.empty());

    // An empty path is answered with a message, before anything is written.
    readers::ExtractForeignArchive(w.window, "", w.ui);
    EXPECT_EQ(w.ui.texts_(), std::vector<std::string>{"No path to store files"});
}

TEST(WindowFront, DetectionByNameThenContent) {
    Window w;
    // Flag 8 says that a name ending in a zero byte follows the 10 header bytes. The data is
    // empty, so CRC and size are 0.
    const std::string gz = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + "in.txt" + std::string(1, '\0') +
                           std::string("\x03\0", 2) + std::string(8, '\0');
    const std::string tar = tarEntry("x.txt", "x") + tarEnd();
    struct Case { const char* file; std::string bytes; const char* kind; std::int16_t status; };
    // GZIP data is recognised under a .zip or .tar name too. The same TAR bytes are accepted as
    // t.tar but refused as t.dat, so for TAR the name decides as well.
    for (const auto& c : {Case{"gz.zip", gz, "GZIP", 0}, Case{"g.tar", gz, "GZIP", 0}, Case{"t.tar", tar, "TAR", 0},
                          Case{"t.dat", tar, "", -2}, Case{"noise.bin", "\x1a" "bogus", "", -2},
                          Case{"empty.lzh", "", "", -2}, Case{"short", "P", "", -2}}) {
        SCOPED_TRACE(c.file);
        writeFile(w.dir / c.file, c.bytes);
        readers::Cls_GetFileType files;
        EXPECT_EQ(files.Get_Contents((w.dir / c.file).string(), w.ui), c.status);
        EXPECT_EQ(files.kindName(), c.kind);
        w.list(w.dir / c.file);
        if (std::string(c.kind).empty()) {
            // Of no known kind: an empty list under the six headers, nothing to extract, no message.
            EXPECT_EQ(headers(w.window), kHeaders);
            // The cases before this one listed archives with entries, so their rows have to be
            // cleared.
            EXPECT_TRUE(w.window.rows.empty());
            EXPECT_EQ(w.window.unpack, "T");
            // With no entries, index 1 is out of range and gives an empty name.
            EXPECT_EQ(files.FileName(1), "");
            EXPECT_EQ(files.unpack({true}, w.dir.path().string(), w.ui), 0);
        }
    }
    readers::Cls_GetFileType files;
    // An empty path gives -1, which sets it apart from the -2 of a file of unknown kind.
    EXPECT_EQ(files.Get_Contents("", w.ui), -1);
    EXPECT_TRUE(w.ui.messages.empty());
}

TEST(WindowFront, AnExtractionThatLeftEntriesOutOrKeptEveryFileSaysSoLast) {
    Window w;
    // A TAR with a FIFO (not made) and a file.
    writeFile(w.dir / "t.tar", tarEntry("pipe", "", '6') + tarEntry("a.txt", "alpha") + tarEnd());
    w.list(w.dir / "t.tar");
    readers::ExtractForeignArchive(w.window, (w.dir / "out").string(), w.ui);
    EXPECT_EQ(readFile(w.dir / "out/a.txt"), "alpha");
    // The entry's own message comes first and the summary last.
    EXPECT_EQ(w.ui.texts_(), (std::vector<std::string>{"pipe: FIFOs are not extracted",
                                                       std::string(readers::kSomeNotExtracted)}));

    // Every file there already, every question answered No.
    writeFile(w.dir / "u.tar", tarEntry("d/", "", '5') + tarEntry("a.txt", "alpha") + tarEnd());
    w.list(w.dir / "u.tar");
    // Resets messages and answers together, so the default answer has to be set after it.
    w.ui = {};
    w.ui.defaultAnswer = common::Answer::No;
    readers::ExtractForeignArchive(w.window, (w.dir / "out").string(), w.ui);
    // a.txt is there from the extraction before, so it brings one question; the summary follows.
    // The folder d/ brings no question and does not count as an extracted file.
    ASSERT_EQ(w.ui.messages.size(), 2u);
    EXPECT_TRUE(w.ui.messages[0].question);
    EXPECT_EQ(w.ui.messages[1].text, readers::kNothingExtracted);

    // Answered Yes: the file is replaced and nothing more is said.
    w.ui = {};
    // Different contents, so that a replaced file can be told from one that was kept.
    writeFile(w.dir / "out/a.txt", "mine");
    w.window.rows[0].selected = false; // only a.txt
    w.window.rows[1].selected = true;
    // Unlike ExtractForeignArchive, this one follows the selection. Row 0 is the folder d/ and row
    // 1 is a.txt.
    readers::ExtractForeignSelection(w.window, (w.dir / "out").string(), w.ui);
    EXPECT_EQ(readFile(w.dir / "out/a.txt"), "alpha");
    ASSERT_EQ(w.ui.messages.size(), 1u);
    EXPECT_TRUE(w.ui.messages[0].question);
}
