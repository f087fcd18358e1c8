// AddFileToArchive, DeleteEntry and the "Test Archive" check of both engines.
#include "common/interaction.h"
#include "formats/create.h"
#include "formats/edit.h"
#include "formats/engine.h"
#include "formats/entry_codec.h"
#include "formats/helpers.h"
#include "formats/independent_reader.h"
#include "formats/kel_writer.h"
#include "platform/archive_lock.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>
#include <random>
#include <sys/stat.h>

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
    // Creation and opening go through the same engine, and its reference is returned to the test,
    // so the object outlives this function and keeps the state that opening filled in. Most tests
    // edit straight away on that state without opening again.
    formats::NewArchiveRequest r;
    r.compression = compression;
    r.archivePath = archive;
    r.password = password;
    r.comment = comment;
    for (const auto& [name, content] : files) {
        writeFile(dir / "src" / name, content);
        r.files.push_back((dir / "src" / name).string());
        // The bases run parallel to the files, one for each. The part of the path after the base
        // becomes the stored name: dir/src/docs/a.txt with the base dir/src/ is stored as
        // docs\a.txt, so the closing slash belongs to the base.
        r.bases.push_back((dir / "src").string() + "/");
    }
    common::ScriptedInteraction ui;
    ui.passwords = {password};
    std::string log;
    auto& engine = formats::engineFor(format);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and this function has
    // to return the engine. After a failure here the calling test still runs on.
    EXPECT_TRUE(engine.CreateArchive(r, ui, log));
    EXPECT_TRUE(engine.openForEditing(archive, ui));
    return engine;
}



// The existing entry shares its file name with the new one but sits in docs, so the add goes
// through, and the password field and comment must come out as they went in.
TEST(AddFileToArchive, AddsAtTheTopLevelAtLevel9AndKeepsPasswordAndComment) {
    for (Format format : {Format::Kel, Format::Dun}) {
        TempDir dir;
        auto& engine = makeArchive(format, dir, dir / "a.arc", {{"docs/a.txt", "first"}}, "pw12", "note*:");
        // The field is compared as stored, not by trying the password again, so an add that wrote
        // a different field would fail here even if the same password still opened the archive.
        const std::string before = readBack(dir / "a.arc").passwordField;
        std::string text;
        for (int i = 0; i < 5000; ++i) text += "added line " + std::to_string(i) + "\n";
        writeFile(dir / "new/a.txt", text);
        common::ScriptedInteraction ui;
        // The 9 is the packing level, checked below against packBytes at the same level. The
        // success texts checked in these tests follow calls that pass true as the next to last
        // argument; refusals are reported with false as well.
        ASSERT_TRUE(engine.AddFileToArchive(dir / "new/a.txt", dir / "a.arc", 9, true, ui));
        auto a = readBack(dir / "a.arc");
        // The new entry goes behind the old ones and keeps just its file name: the folder new is
        // dropped.
        EXPECT_EQ(namesOf(a), (std::vector<std::string>{"docs\\a.txt", "a.txt"}));
        EXPECT_EQ(a.entries[1].content, text);
        EXPECT_EQ(a.entries[1].packedBytes, formats::packBytes(text, 9));
        EXPECT_EQ(a.passwordField, before);
        EXPECT_EQ(a.comment, "note*:");
        // The two engines word this message differently, so the expected text depends on the
        // format. Its spelling must agree with the engine's letter for letter; a change on one
        // side needs the same change on the other.
        const std::string added = format == Format::Kel ? "New File [" + (dir / "new/a.txt").string() + "] Sucess Added !"
                                                        : "New [" + (dir / "new/a.txt").string() + "] sucess added !";
        EXPECT_TRUE(ui.saw(added));
    }
}

TEST(AddFileToArchive, RefusesANameAlreadyAtTheTopLevel) {
    for (Format format : {Format::Kel, Format::Dun}) {
        TempDir dir;
        auto& engine = makeArchive(format, dir, dir / "a.arc", {{"a.txt", "one"}});
        // The whole file is kept as bytes, so a refused add that rewrote the archive with any
        // difference would be noticed, even if the entries still read back the same.
        const std::string original = readFile(dir / "a.arc");
        writeFile(dir / "other/a.txt", "two");
        common::ScriptedInteraction ui;
        // The source lies in another folder than the file the archive was made from. What collides
        // is the name it would be stored under, a.txt, not its path on disk.
        EXPECT_FALSE(engine.AddFileToArchive(dir / "other/a.txt", dir / "a.arc", 9, false, ui));
        EXPECT_EQ(readFile(dir / "a.arc"), original);
        // An ASSERT, because the lines after it index messages[0], which must not be touched when
        // the vector is empty.
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].kind, common::MessageKind::Warning);
        EXPECT_EQ(ui.messages[0].text, format == Format::Kel
                                           ? "File [a.txt] is already exist in archive ! \r\nBramble cannot added , Please Change or Delete!"
                                           : "File [a.txt] already exist in archive ! \r\nBramble cannot overwrite , please change or delete!");
    }
}

TEST(AddFileToArchive, ANameInASubfolderDoesNotCollide) {
    TempDir dir;
    // Names are compared as stored, folder included: docs\a.txt and a.txt are two different
    // entries.
    auto& engine = makeArchive(Format::Kel, dir, dir / "a.kel", {{"docs/a.txt", "one"}});
    writeFile(dir / "a.txt", "two");
    common::ScriptedInteraction ui;
    ASSERT_TRUE(engine.AddFileToArchive(dir / "a.txt", dir / "a.kel", 9, false, ui));
    // A second add without reopening sees the first one.
    EXPECT_FALSE(engine.AddFileToArchive(dir / "a.txt", dir / "a.kel", 9, false, ui));
    writeFile(dir / "b.txt", "three");
    // The refusal just before must leave the engine's state usable, since this add relies on it
    // without a new opening.
    ASSERT_TRUE(engine.AddFileToArchive(dir / "b.txt", dir / "a.kel", 9, false, ui));
    EXPECT_EQ(namesOf(readBack(dir / "a.kel")), (std::vector<std::string>{"docs\\a.txt", "a.txt", "b.txt"}));
}

TEST(AddFileToArchive, RefusesAFullArchive) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    // The names run from 0 to 1000, which makes 1001 entries. An archive of that size can still be
    // created, but the add that would make it 1002 is refused.
    for (int i = 0; i < 1001; ++i) files.emplace_back(std::to_string(i), "x");
    auto& engine = makeArchive(Format::Dun, dir, dir / "full.dun", files);
    const std::string original = readFile(dir / "full.dun");
    writeFile(dir / "more.txt", "more");
    common::ScriptedInteraction ui;
    EXPECT_FALSE(engine.AddFileToArchive(dir / "more.txt", dir / "full.dun", 9, false, ui));
    EXPECT_EQ(readFile(dir / "full.dun"), original);
    ASSERT_EQ(ui.messages.size(), 1u);
    // A full archive is reported as Critical, whereas a name that is already there gives a
    // Warning.
    EXPECT_EQ(ui.messages[0].kind, common::MessageKind::Critical);
}

TEST(DeleteEntry, SeveralDeletionsWithoutReopening) {
    for (Format format : {Format::Kel, Format::Dun}) {
        TempDir dir;
        // The entries mix an empty file, a long one and short ones, so the deletions remove very
        // different amounts from the data area. Four entries allow three deletions before the
        // last-entry rule applies.
        auto& engine = makeArchive(format, dir, dir / "d.arc",
                                   {{"a.txt", "alpha"}, {"e.txt", ""}, {"b.txt", std::string(70000, 'b')}, {"c.txt", "gamma"}},
                                   "", "kept");
        common::ScriptedInteraction ui;
        // Each successful deletion must also bring the engine's state up to date. The next one
        // finds its entry through that state, and the positions of the entries behind a deleted
        // one have moved.
        ASSERT_TRUE(engine.DeleteEntry("e.txt", dir / "d.arc", false, ui));
        ASSERT_TRUE(engine.DeleteEntry("b.txt", dir / "d.arc", true, ui));
        EXPECT_TRUE(ui.saw("file [b.txt] deleted sucessfully !"));
        auto a = readBack(dir / "d.arc");
        EXPECT_EQ(namesOf(a), (std::vector<std::string>{"a.txt", "c.txt"}));
        EXPECT_EQ(a.entries[0].content, "alpha");
        EXPECT_EQ(a.entries[1].content, "gamma");
        EXPECT_EQ(a.comment, "kept");

        ASSERT_TRUE(engine.DeleteEntry("a.txt", dir / "d.arc", false, ui));
        // An archive keeps at least one entry. With a.txt gone, c.txt is the last one, so the
        // deletion is refused with a warning and the file still lists it.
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
    // Deletion matches upper and lower case exactly: A.TXT does not find a.txt, and this counts as
    // a missing name.
    EXPECT_FALSE(engine.DeleteEntry("A.TXT", dir / "d.kel", false, ui));
    EXPECT_EQ(readFile(dir / "d.kel"), original);
    EXPECT_EQ(ui.messages.size(), 1u);
}

TEST(Editing, AFailedWriteLeavesTheOldArchiveIntact) {
    TempDir dir;
    auto& engine = makeArchive(Format::Kel, dir, dir / "k.kel", {{"a.txt", std::string(50000, 'a')}, {"b.txt", "bee"}});
    const std::string original = readFile(dir / "k.kel");
    writeFile(dir / "c.txt", "sea");
    // The three budgets move the point at which writing fails: at once with 0, later with 30 and
    // 100. The old archive must come through unchanged each time, which rules out writing over it
    // in place.
    for (std::uint64_t budget : {0u, 30u, 100u}) {
        common::ScriptedInteraction ui;
        formats::testing::failArchiveWritesAfter(budget);
        EXPECT_FALSE(engine.AddFileToArchive(dir / "c.txt", dir / "k.kel", 9, false, ui));
        // Set again so that the deletion meets the same budget as the add, whatever the add has
        // used up of it.
        formats::testing::failArchiveWritesAfter(budget);
        EXPECT_FALSE(engine.DeleteEntry("a.txt", dir / "k.kel", false, ui));
        // The switch is a free function and not part of the engine or of the test's objects, so it
        // has to be turned off before the test ends or later tests would fail to write.
        formats::testing::failArchiveWritesAfter(std::nullopt);
        EXPECT_EQ(readFile(dir / "k.kel"), original);
        EXPECT_EQ(ui.messages.size(), 2u);
        // The message has to carry the system's own reason, here the text for a full disk, and not
        // just say that the edit failed.
        for (const auto& m : ui.messages) EXPECT_NE(m.text.find("No space left on device"), std::string::npos) << m.text;
    }
    // Only regular files directly in the directory are counted. The two expected are k.kel and
    // c.txt; src is a directory and its contents are not visited.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "a partial file was left behind";
}

TEST(Editing, DamageInTheDataAreaIsCarriedOverNotHidden) {
    TempDir dir;
    auto& engine = makeArchive(Format::Dun, dir, dir / "x.dun", {{"a.txt", std::string(4000, 'a')}, {"b.txt", "bbb"}, {"c.txt", "ccc"}});
    // The damage is done behind the engine's back, after makeArchive has opened the archive. The
    // trailer is deliberately left as it was, so it no longer matches the data.
    std::string bytes = readFile(dir / "x.dun");
    bytes[bytes.size() - 20] ^= 0x40; // inside the last entry's packed bytes
    writeFile(dir / "x.dun", bytes);
    writeFile(dir / "d.txt", "ddd");
    common::ScriptedInteraction ui;
    // The add succeeds because existing entries are carried over without being judged. What counts
    // is the trailer it writes: one worked out afresh over the damaged bytes would make the
    // archive pass the check that follows.
    ASSERT_TRUE(engine.AddFileToArchive(dir / "d.txt", dir / "x.dun", 9, false, ui));
    EXPECT_FALSE(formats::TestArchive(dir / "x.dun", ui));
    // The deleted entry is not the damaged one, so the damage stays in the file and the check must
    // fail again after this second rewrite.
    ASSERT_TRUE(engine.DeleteEntry("a.txt", dir / "x.dun", false, ui));
    EXPECT_FALSE(formats::TestArchive(dir / "x.dun", ui));
}

TEST(DeleteEntry, EveryPositionKeepsTheTrailerRight) {
    // The CRC of what stays is worked out from the shorter side of the deleted entry; either side,
    // empty ones included, must give the same trailer as reading everything.
    std::mt19937 rng(99);
    std::vector<std::pair<std::string, std::string>> files;
    // The sizes put the shorter side on either end. Deleting f0.bin leaves nothing before it,
    // f4.bin nothing after it; f1.bin has 3000 bytes before and 25700 after, f3.bin has 3010
    // before and 700 after. The file of 0 bytes covers an empty entry.
    for (std::size_t size : {3000u, 10u, 0u, 25000u, 700u}) {
        std::string content(size, '\0');
        // Random bytes hardly shrink when packed, so the packed sizes keep roughly the proportions
        // of the sizes above. The fixed seed gives the same contents on each run.
        for (char& c : content) c = static_cast<char>(rng());
        files.push_back({"f" + std::to_string(files.size()) + ".bin", content});
    }
    for (std::size_t gone = 0; gone < files.size(); ++gone) {
        SCOPED_TRACE(files[gone].first);
        TempDir dir;
        // A fresh archive for each position, so that one deletion cannot hide a mistake of
        // another.
        auto& engine = makeArchive(Format::Kel, dir, dir / "p.kel", files);
        common::ScriptedInteraction ui;
        ASSERT_TRUE(engine.DeleteEntry(files[gone].first, dir / "p.kel", false, ui));
        EXPECT_TRUE(formats::CheckCrcTrailer(dir / "p.kel"));
        auto a = readBack(dir / "p.kel");
        ASSERT_EQ(a.entries.size(), files.size() - 1);
        // i walks the original files and j the entries read back; j moves on only for a file that
        // was kept. With gone at 1, files[2] is compared with entries[1].
        for (std::size_t i = 0, j = 0; i < files.size(); ++i)
            if (i != gone) {
                EXPECT_EQ(a.entries[j++].content, files[i].second);
            }
    }
}

TEST(Editing, LargeDataAreasSurviveAddAndDelete) {
    // The data area spans several writeback steps of 16 MiB.
    TempDir dir;
    // 40 MiB make two full steps of 16 MiB and a rest of 8 MiB, so both whole steps and a partial
    // one occur.
    std::string big(40u << 20, '\0');
    // The first byte of each 4096-byte block holds the low eight bits of the block number. The
    // pattern repeats after 256 blocks, or 1 MiB, so a block copied to a nearby wrong place shows
    // up in the comparison.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
    // Stored without packing, since content that is nearly all zeros would otherwise shrink to a
    // small data area and the test would lose its point.
    auto& engine = makeArchive(Format::Kel, dir, dir / "big.kel", {{"first.txt", "first"}, {"big.bin", big}, {"last.txt", "last"}}, "", "",
                                "No Compress");
    writeFile(dir / "added.txt", "added");
    common::ScriptedInteraction ui;
    ASSERT_TRUE(engine.AddFileToArchive(dir / "added.txt", dir / "big.kel", 9, false, ui));
    // Here the large entry lies behind the one removed, the opposite of the deletion that follows.
    ASSERT_TRUE(engine.DeleteEntry("first.txt", dir / "big.kel", false, ui));
    ASSERT_TRUE(engine.DeleteEntry("added.txt", dir / "big.kel", false, ui)); // the large side lies before it
    EXPECT_TRUE(formats::CheckCrcTrailer(dir / "big.kel"));
    auto a = readBack(dir / "big.kel");
    EXPECT_EQ(namesOf(a), (std::vector<std::string>{"big.bin", "last.txt"}));
    // Compared inside EXPECT_TRUE so that a failure does not print 40 MiB. The size check comes
    // first and keeps entries[0] from being read when the list is too short.
    EXPECT_TRUE(a.entries.size() == 2 && a.entries[0].content == big);
}

TEST(TestArchive, ReportsBothOutcomes) {
    TempDir dir;
    makeArchive(Format::Kel, dir, dir / "t.kel", {{"a.txt", "abc"}});
    common::ScriptedInteraction ui;
    EXPECT_TRUE(formats::TestArchive(dir / "t.kel", ui));
    std::string bytes = readFile(dir / "t.kel");
    // A single flipped bit near the front, with the trailer left alone, is enough to make the
    // check fail.
    bytes[6] ^= 1;
    writeFile(dir / "t.kel", bytes);
    EXPECT_FALSE(formats::TestArchive(dir / "t.kel", ui));
    EXPECT_FALSE(formats::TestArchive(dir / "missing.kel", ui));
    // Each of the three calls reports exactly once, the one on the missing file included.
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
    // makeArchive has already opened this archive with the right password, but that does not carry
    // over: a new opening asks again and refuses a wrong answer. The same engine must then accept
    // the right one.
    EXPECT_FALSE(engine.openForEditing(dir / "p.kel", ui));
    EXPECT_TRUE(ui.saw("Invalid Password!"));
    ui.passwords = {"right"};
    EXPECT_TRUE(engine.openForEditing(dir / "p.kel", ui));
    EXPECT_EQ(engine.state().entryCount, 1);
}

// ---- edits never write from a state that does not describe the archive ----

bool sawText(const common::ScriptedInteraction& ui, std::string_view part) {
    // Looks for a part of a message, so a test can name the words that matter without spelling out
    // the paths or reasons around them.
    for (const auto& m : ui.messages)
        if (m.text.find(part) != std::string::npos) return true;
    return false;
}

TEST(Editing, AFailedExtractAllLeavesTheStateAndTheNextAddWorks) {
    // The sequence that destroyed archives: Extract All with a wrong password, then Add.
    for (Format format : {Format::Kel, Format::Dun})
        for (const std::string password : {"", "dunpass"}) {
            SCOPED_TRACE(std::string(format == Format::Kel ? "KEL" : "DUN") + (password.empty() ? "" : " with password"));
            TempDir dir;
            auto& engine = makeArchive(format, dir, dir / "pw.arc", {{"a.txt", "alpha"}, {"b.txt", "bravo"}}, password);
            // These are copies of the values, not references into the state, so they still show
            // what was there before the extraction fails.
            const auto field = engine.state().passwordField;
            const auto lists = engine.state().lists.fl;
            common::ScriptedInteraction ui;
            // Each variant has its own cause of failure. With a password set, the target is the
            // existing directory itself, so just the wrong answer can stop it; without one, the
            // folder named missing does.
            ui.passwords = {"wrong"};
            std::string log;
            // A password archive refuses the wrong password; the other one cannot write into a missing folder.
            EXPECT_FALSE(engine.ExtractAll(dir / "pw.arc", dir / (password.empty() ? "missing" : ""), ui, log));
            EXPECT_EQ(engine.state().passwordField, field);
            EXPECT_EQ(engine.state().lists.fl, lists);
            EXPECT_EQ(engine.state().entryCount, 2);
            writeFile(dir / "new.txt", "new");
            // The add works from the state left by the failed extraction, with no opening in
            // between. An emptied list or password field would show up here or in the entries read
            // back.
            ASSERT_TRUE(engine.AddFileToArchive(dir / "new.txt", dir / "pw.arc", 9, false, ui));
            auto a = readBack(dir / "pw.arc");
            EXPECT_EQ(namesOf(a), (std::vector<std::string>{"a.txt", "b.txt", "new.txt"}));
            EXPECT_EQ(a.passwordField, field);
            EXPECT_FALSE(sawText(ui, "Subscript out of range"));
        }
}

TEST(Editing, AStateThatDoesNotDescribeTheArchiveIsRefusedAndNothingIsWritten) {
    // One way of making the state disagree with the archive, and the part of the message that must
    // answer it. The spoiling takes place in memory and leaves a.dun itself alone.
    struct Case {
        const char* name;
        std::function<void(formats::EngineState&, const TempDir&)> spoil;
        const char* message;
    };
    // The first case keeps the right path but loses the password field, and is told apart by its
    // own message. The other two, a different path and a cleared state, both count as the archive
    // not being open.
    const std::vector<Case> cases = {
        {"password field emptied", [](formats::EngineState& s, const TempDir&) { s.passwordField.clear(); },
         "its password differs"},
        {"lists of another archive", [](formats::EngineState& s, const TempDir& d) { s.archivePath = d / "other.kel"; },
         "is not the open archive"},
        {"nothing opened", [](formats::EngineState& s, const TempDir&) { s.clear(); }, "is not the open archive"},
    };
    for (const auto& c : cases)
        for (bool add : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (add ? ", add" : ", delete"));
            TempDir dir;
            auto& engine = makeArchive(Format::Dun, dir, dir / "a.dun", {{"a.txt", "alpha"}, {"b.txt", "bravo"}}, "pw");
            // The other archive exists as a file, so the refusal has to come from the differing
            // path and not from a missing file.
            writeFile(dir / "other.kel", "KEL!");
            const std::string before = readFile(dir / "a.dun");
            c.spoil(engine.state(), dir);
            writeFile(dir / "new.txt", "new");
            common::ScriptedInteraction ui;
            EXPECT_FALSE(add ? engine.AddFileToArchive(dir / "new.txt", dir / "a.dun", 9, false, ui)
                             : engine.DeleteEntry("a.txt", dir / "a.dun", false, ui));
            // The condition in the failure text avoids calling back() on an empty list when the
            // edit said nothing at all.
            EXPECT_TRUE(sawText(ui, c.message)) << (ui.messages.empty() ? "" : ui.messages.back().text);
            EXPECT_EQ(readFile(dir / "a.dun"), before);
        }
}

TEST(Editing, AnArchiveWhoseSizesDoNotAddUpIsNotRewritten) {
    TempDir dir;
    kel_test::Archive a;
    a.entries = {{"a.txt", "alpha"}, {"b.txt", "bravo"}};
    std::string bytes = a.bytes();
    // The last 8 bytes are the trailer, so the 26 stray bytes land at the end of the data area.
    // With the trailer made to match again, nothing but the sum of the entry sizes gives them
    // away.
    bytes.insert(bytes.size() - 8, "stray bytes no entry names");
    writeFile(dir / "a.kel", kel_test::withFreshTrailer(bytes));
    auto& engine = formats::ModKEL2ND();
    common::ScriptedInteraction ui;
    // Opening such an archive is allowed; the refusal comes when an edit would rewrite it. Without
    // a successful opening the edits below would fail for another reason.
    ASSERT_TRUE(engine.openForEditing(dir / "a.kel", ui));
    const std::string before = readFile(dir / "a.kel");
    writeFile(dir / "new.txt", "new");
    EXPECT_FALSE(engine.AddFileToArchive(dir / "new.txt", dir / "a.kel", 9, false, ui));
    EXPECT_FALSE(engine.DeleteEntry("a.txt", dir / "a.kel", false, ui));
    EXPECT_TRUE(sawText(ui, "do not add up"));
    EXPECT_EQ(readFile(dir / "a.kel"), before);
    // The engine outlives the test, so editing is ended before the temporary directory goes away.
    engine.endEditing();
}

TEST(Editing, AFailedCreationLeavesTheStateOfTheOpenArchive) {
    TempDir dir;
    auto& engine = makeArchive(Format::Kel, dir, dir / "a.kel", {{"a.txt", "alpha"}, {"b.txt", "bravo"}}, "pw");
    const auto lists = engine.state().lists.fl;
    formats::NewArchiveRequest r;
    // The parent folder does not exist, so creation fails. The engine must still describe a.kel
    // afterwards and not the archive it was asked to make.
    r.archivePath = dir / "no such folder/new.kel";
    writeFile(dir / "c.txt", "charlie");
    r.files = {(dir / "c.txt").string()};
    r.bases = {dir.path().string() + "/"};
    common::ScriptedInteraction ui;
    std::string log;
    EXPECT_FALSE(engine.CreateArchive(r, ui, log));
    EXPECT_EQ(engine.state().lists.fl, lists);
    EXPECT_EQ(engine.state().archivePath, dir / "a.kel");
    // The 16 is the marker's 8 bytes plus the trailer's 8. In a file of 200 bytes with the marker
    // at 100, the data area runs from 108 to 192, which is 84 bytes.
    EXPECT_EQ(engine.state().data.size(), readFile(dir / "a.kel").size() - readFile(dir / "a.kel").find("*&%#@6&8") - 16);
    EXPECT_TRUE(engine.DeleteEntry("a.txt", dir / "a.kel", false, ui));
    EXPECT_EQ(namesOf(readBack(dir / "a.kel")), (std::vector<std::string>{"b.txt"}));
    engine.endEditing();
}

TEST(Editing, AnotherWriterHoldingTheLockMakesTheEditWaitThenFail) {
    TempDir dir;
    auto& engine = makeArchive(Format::Kel, dir, dir / "a.kel", {{"a.txt", "alpha"}, {"b.txt", "bravo"}});
    // Editing is ended first, so that the lock taken next has no rival in this test and a wait of
    // 0 milliseconds is enough.
    engine.endEditing();
    const std::string before = readFile(dir / "a.kel");
    std::string error;
    auto other = platform::ArchiveLock::acquire(dir / "a.kel", std::chrono::milliseconds(0), error);
    ASSERT_TRUE(other) << error;
    ::setenv("BRAMBLE_LOCK_WAIT_MS", "100", 1);
    common::ScriptedInteraction ui;
    writeFile(dir / "new.txt", "new");
    EXPECT_FALSE(engine.AddFileToArchive(dir / "new.txt", dir / "a.kel", 9, false, ui));
    EXPECT_FALSE(engine.DeleteEntry("a.txt", dir / "a.kel", false, ui));
    EXPECT_FALSE(engine.openForEditing(dir / "a.kel", ui));
    EXPECT_TRUE(sawText(ui, "is being changed by another program"));
    EXPECT_EQ(readFile(dir / "a.kel"), before);
    // The other holder lives in this same process, so the lock has to keep separate holders apart
    // and not just separate processes. Once it is released, opening and editing must work again.
    other.reset();
    EXPECT_TRUE(engine.openForEditing(dir / "a.kel", ui));
    EXPECT_TRUE(engine.DeleteEntry("a.txt", dir / "a.kel", false, ui));
    ::unsetenv("BRAMBLE_LOCK_WAIT_MS");
    engine.endEditing();
}

TEST(Editing, KeepsModeAndRewritesTheTargetOfALink) {
    TempDir dir;
    // The archive gets a folder of its own, away from the sources and the link, so that counting
    // that folder's contents at the end gives exactly one.
    fs::create_directories(dir / "real");
    auto& engine = makeArchive(Format::Dun, dir, dir / "real/a.dun", {{"a.txt", "alpha"}, {"b.txt", "bravo"}});
    engine.endEditing();
    // 0600 differs from the mode a new file usually gets, so a rewrite that did not carry the mode
    // over would be seen.
    ASSERT_EQ(::chmod((dir / "real/a.dun").c_str(), 0600), 0);
    fs::create_symlink(dir / "real/a.dun", dir / "link.dun");
    common::ScriptedInteraction ui;
    // Opening and both edits use the link's path throughout, while the checks afterwards look at
    // the real file.
    ASSERT_TRUE(engine.openForEditing(dir / "link.dun", ui));
    writeFile(dir / "new.txt", "new");
    ASSERT_TRUE(engine.AddFileToArchive(dir / "new.txt", dir / "link.dun", 9, false, ui));
    ASSERT_TRUE(engine.DeleteEntry("a.txt", dir / "link.dun", false, ui));
    engine.endEditing();
    // Renaming a finished file onto the link's own path would replace the link with a regular
    // file, so the rewrite has to resolve the link first.
    EXPECT_TRUE(fs::is_symlink(dir / "link.dun"));
    EXPECT_EQ(namesOf(readBack(dir / "real/a.dun")), (std::vector<std::string>{"b.txt", "new.txt"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "real/a.dun").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and keeps the permission and
    // special bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1); // no temporaries
}

TEST(Editing, NamesStoredInAnotherCodePageCanBeDeletedAndAreSeenByAdd) {
    TempDir dir;
    kel_test::Archive a;
    // The byte E9 is an e with an acute accent in Latin-1 but is not valid UTF-8 on its own. The
    // UTF-8 form of the same letter is C3 A9, so the stored name and the name asked for below
    // differ in their bytes and must still be matched.
    a.entries = {{"caf\xE9.txt", "latin-1 name"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}};
    writeFile(dir / "a.kel", a.bytes());
    auto& engine = formats::ModKEL2ND();
    common::ScriptedInteraction ui;
    ASSERT_TRUE(engine.openForEditing(dir / "a.kel", ui));
    // Add sees the name as the window shows it.
    writeFile(dir / "new/caf\xC3\xA9.txt", "same name in UTF-8");
    EXPECT_FALSE(engine.AddFileToArchive(dir / "new/caf\xC3\xA9.txt", dir / "a.kel", 9, false, ui));
    EXPECT_TRUE(sawText(ui, "is already exist in archive"));
    // The window hands back the name it shows.
    EXPECT_TRUE(engine.DeleteEntry("caf\xC3\xA9.txt", dir / "a.kel", false, ui));
    EXPECT_EQ(namesOf(readBack(dir / "a.kel")), (std::vector<std::string>{"b.txt", "c.txt"}));
    engine.endEditing();
}

TEST(Editing, OnlyTemporariesOfKilledRunsAreRemovedAtTheNextEdit) {
    TempDir dir;
    auto& engine = makeArchive(Format::Kel, dir, dir / "a.kel", {{"a.txt", "alpha"}, {"b.txt", "bravo"}});
    // A process that is gone: a child that has ended.
    const pid_t child = ::fork();
    // _exit ends the child at once, without running the exit handlers or flushing the buffers it
    // inherited from the test process.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for by now, so its number no longer belongs to a process; before
    // that it would still exist as a zombie. The parent of the test run serves as a process that
    // is alive.
    const std::string dead = std::to_string(child), alive = std::to_string(::getppid());
    // A temporary is named after its archive, the process that wrote it and six more characters.
    // The variants change one thing at a time: the process, the lock, the archive or the whole
    // shape.
    const std::string stale = ".a.kel.bramble-" + dead + "-Ab12Cd", empty = ".a.kel.bramble-" + dead + "-Zz99Yy",
                      held = ".a.kel.bramble-" + dead + "-LiVe00", running = ".a.kel.bramble-" + alive + "-Qq11Rr",
                      users = ".a.kel.Ab12Cd", otherArchive = ".b.kel.bramble-" + dead + "-Mm22Nn";
    // The stale file has content and the next one has none; both must go, as a run can be killed
    // before it writes its first byte.
    writeFile(dir / stale, "KEL!left by a killed run");
    writeFile(dir / empty, "");
    writeFile(dir / held, "KEL!being written elsewhere");
    writeFile(dir / running, "KEL!being written");
    // This name has no process number in it, so nothing shows that it is a temporary of the
    // program, and it must stay.
    writeFile(dir / users, "KEL!the user's own file of that shape");
    writeFile(dir / otherArchive, "KEL!left by a killed run on another archive");
    // A writer that is alive holds its temporary locked.
    const int lockedFd = ::open((dir / held).c_str(), O_RDONLY);
    // A flock belongs to the opened file, not to the process, so the engine's own attempt on this
    // file conflicts even though both run in one process. The descriptor stays open until the edit
    // is over.
    ASSERT_EQ(::flock(lockedFd, LOCK_EX), 0);
    common::ScriptedInteraction ui;
    ASSERT_TRUE(engine.DeleteEntry("a.txt", dir / "a.kel", false, ui));
    engine.endEditing();
    ::close(lockedFd);
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_FALSE(fs::exists(dir / empty));
    // The clean-up covers the whole folder: an edit of a.kel also removes what a dead process left
    // for b.kel.
    EXPECT_FALSE(fs::exists(dir / otherArchive));
    // Its process number is that of the dead child, so the lock alone is what saves this file. The
    // next one is saved by its live process number, with no lock held.
    EXPECT_TRUE(fs::exists(dir / held));
    EXPECT_TRUE(fs::exists(dir / running));
    EXPECT_TRUE(fs::exists(dir / users));
}

TEST(TestArchive, ADamagedEntryBehindAMatchingTrailerIsFound) {
    TempDir dir;
    kel_test::Archive a;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
    a.entries = {{"a.txt", text}, {"b.txt", "bravo"}};
    const std::string good = a.bytes();
    writeFile(dir / "good.kel", good);
    common::ScriptedInteraction ui;
    EXPECT_TRUE(formats::TestArchive(dir / "good.kel", ui));
    // verifyArchive returns an empty string for a good archive and otherwise says what is wrong.
    EXPECT_TRUE(formats::verifyArchive(dir / "good.kel").empty());
    // One byte inside the first entry's zlib stream, the trailer made to match again.
    std::string bad = good;
    // The marker is 8 bytes long, so data is the first byte of the data area, where the first
    // entry begins. Another 20 bytes on is past the 2-byte zlib header.
    const auto data = bad.find("*&%#@6&8") + 8;
    bad[data + 20] = static_cast<char>(bad[data + 20] ^ 0x21);
    writeFile(dir / "bad.kel", kel_test::withFreshTrailer(bad));
    EXPECT_FALSE(formats::TestArchive(dir / "bad.kel", ui));
    EXPECT_EQ(ui.messages.back().text, "Archive format is error !, maybe some data is corrupted.");
    EXPECT_EQ(formats::verifyArchive(dir / "bad.kel"), "entry [a.txt] is damaged");
    // A CRC in the header that does not match the content.
    kel_test::Archive c = a;
    std::string header = c.header();
    // The CRC stands in the header as 8 characters and is replaced by 8 others, so the header's
    // length does not change. The packed data stays good, leaving the stored CRC as the one thing
    // that disagrees. If the text were not found, replace would throw and the test would fail.
    header.replace(header.find(kel_test::crcText(text)), 8, "00000000");
    writeFile(dir / "crc.kel", c.assemble(header, c.data()));
    EXPECT_FALSE(formats::TestArchive(dir / "crc.kel", ui));
}

} // namespace

// From here on the tests stand outside the unnamed namespace. Its helpers and aliases remain
// usable, because its members are visible in the rest of this source file.
TEST(Editing, SeveralEntriesDeletedInOneRewriteKeepTheRestIntact) {
    // Removed entries at the ends, side by side and apart: the kept bytes' CRC is worked out from
    // the pieces read and the trailer, whatever the pattern.
    const std::vector<std::vector<std::string>> cases = {
        {"e0"}, {"e5"}, {"e0", "e5"}, {"e1", "e2"}, {"e4", "e0", "e2"}, {"e1", "e3", "e5"}, {"e0", "e1", "e2", "e3", "e4"}};
    // The names to remove need not come in archive order, as the case e4, e0, e2 shows. The last
    // case leaves e5 alone, the fewest entries an archive may keep.
    for (const auto& removed : cases) {
        SCOPED_TRACE(::testing::PrintToString(removed));
        TempDir dir;
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < 6; ++i) {
            std::string text;
            // Entry i has 300 * (i + 1) lines, from 300 to 1800, so the entries differ in size and
            // a wrong offset cannot land on a neighbour's boundary by chance.
            for (int j = 0; j < 300 * (i + 1); ++j) text += "entry " + std::to_string(i) + " line " + std::to_string(j) + "\n";
            files.emplace_back("e" + std::to_string(i), text);
        }
        auto& engine = makeArchive(Format::Dun, dir, dir / "a.dun", files);
        common::ScriptedInteraction ui;
        ASSERT_TRUE(engine.DeleteEntries(removed, dir / "a.dun", false, ui));
        EXPECT_TRUE(formats::verifyArchive(dir / "a.dun").empty()) << formats::verifyArchive(dir / "a.dun");
        const auto back = readBack(dir / "a.dun");
        std::vector<std::string> expected;
        for (const auto& [name, text] : files)
            if (std::find(removed.begin(), removed.end(), name) == removed.end()) expected.push_back(name);
        EXPECT_EQ(namesOf(back), expected);
        for (const auto& e : back.entries)
            for (const auto& [name, text] : files) {
                if (e.name == name) {
                    EXPECT_EQ(e.content, text);
                }
            }
    }
}

TEST(Editing, SeveralFilesAreAddedTogetherOrNotAtAll) {
    TempDir dir;
    auto& engine = makeArchive(Format::Kel, dir, dir / "a.kel", {{"a.txt", "alpha"}});
    writeFile(dir / "new/b.txt", "bravo");
    writeFile(dir / "new/c.txt", "charlie");
    writeFile(dir / "new/a.txt", "another alpha");
    common::ScriptedInteraction ui;
    const std::string before = readFile(dir / "a.kel");
    // One name already there: nothing of the command is added.
    EXPECT_FALSE(engine.AddFilesToArchive({dir / "new/b.txt", dir / "new/a.txt"}, dir / "a.kel", 9, false, ui));
    EXPECT_EQ(readFile(dir / "a.kel"), before);
    // The same name twice in one command: refused too.
    EXPECT_FALSE(engine.AddFilesToArchive({dir / "new/b.txt", dir / "new/b.txt"}, dir / "a.kel", 9, false, ui));
    EXPECT_EQ(readFile(dir / "a.kel"), before);
    // The state must have survived both refusals, since this add follows without a new opening.
    ASSERT_TRUE(engine.AddFilesToArchive({dir / "new/b.txt", dir / "new/c.txt"}, dir / "a.kel", 9, false, ui));
    const auto back = readBack(dir / "a.kel");
    EXPECT_EQ(namesOf(back), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(back.entries[2].content, "charlie");
    EXPECT_TRUE(formats::verifyArchive(dir / "a.kel").empty());
}

TEST(Editing, AHundredFilesAddedToNineHundredEntriesInOneRewrite) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> old;
    // The old entries sit in a folder and each has its own number in its text, so mixing up two of
    // them would show.
    for (int i = 0; i < 900; ++i) old.emplace_back("old/" + std::to_string(i) + ".txt", "old file " + std::to_string(i * 7919));
    auto& engine = makeArchive(Format::Kel, dir, dir / "a.kel", old);
    const auto before = readBack(dir / "a.kel");
    std::vector<fs::path> added;
    std::vector<std::string> contents;
    for (int i = 0; i < 100; ++i) {
        std::string body;
        // One file of several pieces among them.
        const std::size_t lines = i == 50 ? 150000 : static_cast<std::size_t>(i);
        // File 0 has no lines and is therefore empty. File 50 has 150000 lines, which come to
        // 3038890 bytes.
        for (std::size_t j = 0; j < lines; ++j) body += "added " + std::to_string(i) + " line " + std::to_string(j) + "\n";
        added.push_back(dir / "new" / ("n" + std::to_string(i) + ".txt"));
        writeFile(added.back(), body);
        contents.push_back(body);
    }
    // Guards the test's own premise: if the piece size grew, file 50 would no longer need at least
    // three pieces, and this fails instead of quietly testing less.
    ASSERT_GT(contents[50].size(), 2 * formats::kPieceBytes);
    common::ScriptedInteraction ui;
    ASSERT_TRUE(engine.AddFilesToArchive(added, dir / "a.kel", 9, false, ui)) << (ui.messages.empty() ? "" : ui.messages.front().text);
    const auto a = readBack(dir / "a.kel");
    // 900 and 100 give 1000 entries, still within what an archive may hold.
    ASSERT_EQ(a.entries.size(), 1000u);
    for (std::size_t i = 0; i < 900; ++i) // copied as they were, never packed again
        EXPECT_TRUE(a.entries[i].name == before.entries[i].name && a.entries[i].packedBytes == before.entries[i].packedBytes) << i;
    for (std::size_t i = 0; i < 100; ++i) {
        const auto& e = a.entries[900 + i];
        EXPECT_EQ(e.name, "n" + std::to_string(i) + ".txt");
        EXPECT_EQ(e.size, static_cast<std::int64_t>(contents[i].size()));
        EXPECT_TRUE(e.content == contents[i]) << e.name;
        // Packing the whole content in one go is a fair comparison just for files of one piece.
        // The larger file is checked by its content and size instead.
        if (contents[i].size() <= formats::kPieceBytes) {
            EXPECT_TRUE(e.packedBytes == formats::packBytes(contents[i], 9)) << e.name;
        }
    }
    // Compared with an empty string rather than tested with empty(), so that a failure prints the
    // reason.
    EXPECT_EQ(formats::verifyArchive(dir / "a.kel"), "");
}

TEST(Editing, AFileSizeLimitMetWhilePackingOrWritingLeavesTheArchiveAsItWas) {
    // The limit stands in for a full disk: met in the spool of the packed files, or in the new archive.
    struct Case {
        const char* what;
        std::size_t oldBytes, addedBytes;
        rlim_t limit;
    };
    // First case: 3 MiB of new data meets the 1 MiB limit while still being spooled. Second case:
    // the 1.5 MiB spool fits under 3 MiB, but the new archive needs 2 + 1.5 = 3.5 MiB and fails
    // there.
    const Case cases[] = {{"spool", 1000, 3u << 20, 1u << 20}, {"archive", 2u << 20, 3u << 19, 3u << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::mt19937 random(7);
        // Random bytes do not shrink when packed, so the sizes in the table are also about the
        // sizes written to disk.
        auto noise = [&](std::size_t n) {
            std::string s(n, '\0');
            for (auto& ch : s) ch = static_cast<char>(random());
            return s;
        };
        auto& engine = makeArchive(Format::Kel, dir, dir / "a.kel", {{"old.bin", noise(c.oldBytes)}});
        writeFile(dir / "new.bin", noise(c.addedBytes));
        const std::string before = readFile(dir / "a.kel");
        const auto listing = [&] {
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
            // Directory iteration has no fixed order, so the names are sorted to make the two
            // listings comparable.
            std::sort(names.begin(), names.end());
            return names;
        };
        const auto filesBefore = listing();

        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write
        // fails with an error instead, which is what the engine has to handle.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Copied from the old limits so that the hard limit stays the same; a lowered soft limit
        // can then be raised again without special rights.
        struct rlimit small = old;
        small.rlim_cur = c.limit;
        ::setrlimit(RLIMIT_FSIZE, &small);
        common::ScriptedInteraction ui;
        // The outcomes are just recorded here and checked once the limit is lifted, so that the
        // test's own output does not run under it.
        const bool added = engine.AddFileToArchive(dir / "new.bin", dir / "a.kel", 9, false, ui);
        formats::NewArchiveRequest request;
        request.archivePath = dir / "a.kel";
        // The new archive would hold both files, so it passes the limit in both cases: 3 MiB and
        // 1000 bytes against 1 MiB, and 3.5 MiB against 3 MiB.
        request.files = {(dir / "new.bin").string(), (dir / "src/old.bin").string()};
        request.bases = {dir.path().string() + "/", (dir / "src").string() + "/"};
        std::string log;
        const bool created = engine.CreateArchive(request, ui, log); // over it, answered yes
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(added);
        EXPECT_FALSE(created);
        EXPECT_TRUE(readFile(dir / "a.kel") == before);
        // The same names as before means that neither the spool nor a partial archive was left in
        // the directory.
        EXPECT_EQ(listing(), filesBefore);
        std::size_t said = 0; // by the add and by the creation
        // This is the system's text for a write beyond the size limit. It must appear once for
        // each of the two commands, so a command that failed without giving the reason is noticed.
        for (const auto& m : ui.messages) said += m.text.find("(File too large)") != std::string::npos ? 1u : 0u;
        EXPECT_EQ(said, 2u) << (ui.messages.empty() ? "" : ui.messages.front().text);
    }
}
