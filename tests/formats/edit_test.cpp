// AddFileToArchive, DeleteEntry and the "Test Archive" check of both engines.
#include "common/interaction.h"
#include "formats/create.h"
#include "formats/edit.h"
#include "formats/engine.h"
#include "formats/entry_codec.h"
#include "formats/helpers.h"
#include "formats/independent_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using formats::Format;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;
using independent::namesOf;
using independent::readBack;

/// An archive of the named files (made under dir/src), opened for editing by its engine.
formats::Engine& makeArchive(Format format, const TempDir& dir, const fs::path& archive,
                             const std::vector<std::pair<std::string, std::string>>& files,
                             const std::string& password = "", const std::string& comment = "",
                             const std::string& compression = "Standard") {
    formats::NewArchiveRequest r;
    r.compression = compression;
    r.archivePath = archive;
    r.password = password;
    r.comment = comment;
    for (const auto& [name, content] : files) {
        writeFile(dir / "src" / name, content);
        r.files.push_back((dir / "src" / name).string());
        r.bases.push_back((dir / "src").string() + "/");
    }
    common::ScriptedInteraction ui;
    ui.passwords = {password};
    std::string log;
    auto& engine = formats::engineFor(format);
    EXPECT_TRUE(engine.CreateArchive(r, ui, log));
    EXPECT_TRUE(engine.openForEditing(archive, ui));
    return engine;
}



TEST(AddFileToArchive, AddsAtTheTopLevelAtLevel9AndKeepsPasswordAndComment) {
    for (Format format : {Format::Kel, Format::Dun}) {
        TempDir dir;
        auto& engine = makeArchive(format, dir, dir / "a.arc", {{"docs/a.txt", "first"}}, "pw12", "note*:");
        const std::string before = readBack(dir / "a.arc").passwordField;
        std::string text;
        for (int i = 0; i < 5000; ++i) text += "added line " + std::to_string(i) + "\n";
        writeFile(dir / "new/a.txt", text);
        common::ScriptedInteraction ui;
        ASSERT_TRUE(engine.AddFileToArchive(dir / "new/a.txt", dir / "a.arc", 9, true, ui));
        auto a = readBack(dir / "a.arc");
        EXPECT_EQ(namesOf(a), (std::vector<std::string>{"docs\\a.txt", "a.txt"}));
        EXPECT_EQ(a.entries[1].content, text);
        EXPECT_EQ(a.entries[1].packedBytes, formats::packBytes(text, 9));
        EXPECT_EQ(a.passwordField, before);
        EXPECT_EQ(a.comment, "note*:");
        const std::string added = format == Format::Kel ? "New File [" + (dir / "new/a.txt").string() + "] Sucess Added !"
                                                        : "New [" + (dir / "new/a.txt").string() + "] sucess added !";
        EXPECT_TRUE(ui.saw(added));
    }
}

TEST(AddFileToArchive, RefusesANameAlreadyAtTheTopLevel) {
    for (Format format : {Format::Kel, Format::Dun}) {
        TempDir dir;
        auto& engine = makeArchive(format, dir, dir / "a.arc", {{"a.txt", "one"}});
        const std::string original = readFile(dir / "a.arc");
        writeFile(dir / "other/a.txt", "two");
        common::ScriptedInteraction ui;
        EXPECT_FALSE(engine.AddFileToArchive(dir / "other/a.txt", dir / "a.arc", 9, false, ui));
        EXPECT_EQ(readFile(dir / "a.arc"), original);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].kind, common::MessageKind::Warning);
        EXPECT_EQ(ui.messages[0].text, format == Format::Kel
                                           ? "File [a.txt] is already exist in archive ! \r\nBramble cannot added , Please Change or Delete!"
                                           : "File [a.txt] already exist in archive ! \r\nBramble cannot overwrite , please change or delete!");
    }
}

TEST(AddFileToArchive, ANameInASubfolderDoesNotCollide) {
    TempDir dir;
    auto& engine = makeArchive(Format::Kel, dir, dir / "a.kel", {{"docs/a.txt", "one"}});
    writeFile(dir / "a.txt", "two");
    common::ScriptedInteraction ui;
    ASSERT_TRUE(engine.AddFileToArchive(dir / "a.txt", dir / "a.kel", 9, false, ui));
    // A second add without reopening sees the first one.
    EXPECT_FALSE(engine.AddFileToArchive(dir / "a.txt", dir / "a.kel", 9, false, ui));
    writeFile(dir / "b.txt", "three");
    ASSERT_TRUE(engine.AddFileToArchive(dir / "b.txt", dir / "a.kel", 9, false, ui));
    EXPECT_EQ(namesOf(readBack(dir / "a.kel")), (std::vector<std::string>{"docs\\a.txt", "a.txt", "b.txt"}));
}

TEST(AddFileToArchive, RefusesAFullArchive) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 1001; ++i) files.emplace_back(std::to_string(i), "x");
    auto& engine = makeArchive(Format::Dun, dir, dir / "full.dun", files);
    const std::string original = readFile(dir / "full.dun");
    writeFile(dir / "more.txt", "more");
    common::ScriptedInteraction ui;
    EXPECT_FALSE(engine.AddFileToArchive(dir / "more.txt", dir / "full.dun", 9, false, ui));
    EXPECT_EQ(readFile(dir / "full.dun"), original);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].kind, common::MessageKind::Critical);
}

TEST(DeleteEntry, SeveralDeletionsWithoutReopening) {
    for (Format format : {Format::Kel, Format::Dun}) {
        TempDir dir;
        auto& engine = makeArchive(format, dir, dir / "d.arc",
                                   {{"a.txt", "alpha"}, {"e.txt", ""}, {"b.txt", std::string(70000, 'b')}, {"c.txt", "gamma"}},
                                   "", "kept");
        common::ScriptedInteraction ui;
        ASSERT_TRUE(engine.DeleteEntry("e.txt", dir / "d.arc", false, ui));
        ASSERT_TRUE(engine.DeleteEntry("b.txt", dir / "d.arc", true, ui));
        EXPECT_TRUE(ui.saw("file [b.txt] deleted sucessfully !"));
        auto a = readBack(dir / "d.arc");
        EXPECT_EQ(namesOf(a), (std::vector<std::string>{"a.txt", "c.txt"}));
        EXPECT_EQ(a.entries[0].content, "alpha");
        EXPECT_EQ(a.entries[1].content, "gamma");
        EXPECT_EQ(a.comment, "kept");

        ASSERT_TRUE(engine.DeleteEntry("a.txt", dir / "d.arc", false, ui));
        EXPECT_FALSE(engine.DeleteEntry("c.txt", dir / "d.arc", false, ui));
        EXPECT_EQ(ui.messages.back().text, "Archive contain one file !! ");
        EXPECT_EQ(ui.messages.back().kind, common::MessageKind::Warning);
        EXPECT_EQ(namesOf(readBack(dir / "d.arc")), (std::vector<std::string>{"c.txt"}));
    }
}

TEST(DeleteEntry, AMissingNameWritesNothing) {
    TempDir dir;
    auto& engine = makeArchive(Format::Kel, dir, dir / "d.kel", {{"a.txt", "a"}, {"b.txt", "b"}});
    const std::string original = readFile(dir / "d.kel");
    common::ScriptedInteraction ui;
    EXPECT_FALSE(engine.DeleteEntry("A.TXT", dir / "d.kel", false, ui));
    EXPECT_EQ(readFile(dir / "d.kel"), original);
    EXPECT_EQ(ui.messages.size(), 1u);
}

TEST(Editing, AFailedWriteLeavesTheOldArchiveIntact) {
    TempDir dir;
    auto& engine = makeArchive(Format::Kel, dir, dir / "k.kel", {{"a.txt", std::string(50000, 'a')}, {"b.txt", "bee"}});
    const std::string original = readFile(dir / "k.kel");
    writeFile(dir / "c.txt", "sea");
    for (std::uint64_t budget : {0u, 30u, 100u}) {
        common::ScriptedInteraction ui;
        formats::testing::failArchiveWritesAfter(budget);
        EXPECT_FALSE(engine.AddFileToArchive(dir / "c.txt", dir / "k.kel", 9, false, ui));
        formats::testing::failArchiveWritesAfter(budget);
        EXPECT_FALSE(engine.DeleteEntry("a.txt", dir / "k.kel", false, ui));
        formats::testing::failArchiveWritesAfter(std::nullopt);
        EXPECT_EQ(readFile(dir / "k.kel"), original);
        EXPECT_EQ(ui.messages.size(), 2u);
        for (const auto& m : ui.messages) EXPECT_NE(m.text.find("No space left on device"), std::string::npos) << m.text;
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "a partial file was left behind";
}

TEST(Editing, DamageInTheDataAreaIsCarriedOverNotHidden) {
    TempDir dir;
    auto& engine = makeArchive(Format::Dun, dir, dir / "x.dun", {{"a.txt", std::string(4000, 'a')}, {"b.txt", "bbb"}, {"c.txt", "ccc"}});
    std::string bytes = readFile(dir / "x.dun");
    bytes[bytes.size() - 20] ^= 0x40; // inside the last entry's packed bytes
    writeFile(dir / "x.dun", bytes);
    writeFile(dir / "d.txt", "ddd");
    common::ScriptedInteraction ui;
    ASSERT_TRUE(engine.AddFileToArchive(dir / "d.txt", dir / "x.dun", 9, false, ui));
    EXPECT_FALSE(formats::TestArchive(dir / "x.dun", ui));
    ASSERT_TRUE(engine.DeleteEntry("a.txt", dir / "x.dun", false, ui));
    EXPECT_FALSE(formats::TestArchive(dir / "x.dun", ui));
}

TEST(DeleteEntry, EveryPositionKeepsTheTrailerRight) {
    // The CRC of what stays is worked out from the shorter side of the deleted entry; either side,
    // empty ones included, must give the same trailer as reading everything.
    std::mt19937 rng(99);
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t size : {3000u, 10u, 0u, 25000u, 700u}) {
        std::string content(size, '\0');
        for (char& c : content) c = static_cast<char>(rng());
        files.push_back({"f" + std::to_string(files.size()) + ".bin", content});
    }
    for (std::size_t gone = 0; gone < files.size(); ++gone) {
        SCOPED_TRACE(files[gone].first);
        TempDir dir;
        auto& engine = makeArchive(Format::Kel, dir, dir / "p.kel", files);
        common::ScriptedInteraction ui;
        ASSERT_TRUE(engine.DeleteEntry(files[gone].first, dir / "p.kel", false, ui));
        EXPECT_TRUE(formats::CheckCrcTrailer(dir / "p.kel"));
        auto a = readBack(dir / "p.kel");
        ASSERT_EQ(a.entries.size(), files.size() - 1);
        for (std::size_t i = 0, j = 0; i < files.size(); ++i)
            if (i != gone) {
                EXPECT_EQ(a.entries[j++].content, files[i].second);
            }
    }
}

TEST(Editing, LargeDataAreasSurviveAddAndDelete) {
    // The data area spans several writeback steps of 16 MiB.
    TempDir dir;
    std::string big(40u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
    auto& engine = makeArchive(Format::Kel, dir, dir / "big.kel", {{"first.txt", "first"}, {"big.bin", big}, {"last.txt", "last"}}, "", "",
                                "No Compress");
    writeFile(dir / "added.txt", "added");
    common::ScriptedInteraction ui;
    ASSERT_TRUE(engine.AddFileToArchive(dir / "added.txt", dir / "big.kel", 9, false, ui));
    ASSERT_TRUE(engine.DeleteEntry("first.txt", dir / "big.kel", false, ui));
    ASSERT_TRUE(engine.DeleteEntry("added.txt", dir / "big.kel", false, ui)); // the large side lies before it
    EXPECT_TRUE(formats::CheckCrcTrailer(dir / "big.kel"));
    auto a = readBack(dir / "big.kel");
    EXPECT_EQ(namesOf(a), (std::vector<std::string>{"big.bin", "last.txt"}));
    EXPECT_TRUE(a.entries.size() == 2 && a.entries[0].content == big);
}

TEST(TestArchive, ReportsBothOutcomes) {
    TempDir dir;
    makeArchive(Format::Kel, dir, dir / "t.kel", {{"a.txt", "abc"}});
    common::ScriptedInteraction ui;
    EXPECT_TRUE(formats::TestArchive(dir / "t.kel", ui));
    std::string bytes = readFile(dir / "t.kel");
    bytes[6] ^= 1;
    writeFile(dir / "t.kel", bytes);
    EXPECT_FALSE(formats::TestArchive(dir / "t.kel", ui));
    EXPECT_FALSE(formats::TestArchive(dir / "missing.kel", ui));
    ASSERT_EQ(ui.messages.size(), 3u);
    EXPECT_EQ(ui.messages[0], (common::ScriptedInteraction::Message{common::MessageKind::Information, "Bramble",
                                                                    "No error found in archive !", false}));
    EXPECT_EQ(ui.messages[1].text, "Archive format is error !, maybe some data is corrupted.");
    EXPECT_EQ(ui.messages[1].kind, common::MessageKind::Critical);
}

TEST(OpenForEditing, AsksThePasswordOfAProtectedArchive) {
    TempDir dir;
    auto& engine = makeArchive(Format::Kel, dir, dir / "p.kel", {{"a.txt", "abc"}}, "right");
    common::ScriptedInteraction ui;
    ui.passwords = {"wrong"};
    EXPECT_FALSE(engine.openForEditing(dir / "p.kel", ui));
    EXPECT_TRUE(ui.saw("Invalid Password!"));
    ui.passwords = {"right"};
    EXPECT_TRUE(engine.openForEditing(dir / "p.kel", ui));
    EXPECT_EQ(engine.state().entryCount, 1);
}

} // namespace
