// The window's RAR side over the shared test archives, through both implementations of the
// UnRAR interface (the system's libunrar and ours on libarchive).
#include "common/crc32.h"
#include "common/text.h"
#include "common/window_model.h"
#include "rar/qikxwv.h"
#include "rar/rar_window.h"
#include "rar/unrar.h"
#include "rar_testdata.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using common::MessageKind;
using common::ScriptedInteraction;
using rartest::Archive;
using rartest::Implementation;
using testing_support::TempDir;

/// Set up for one implementation; the window made with its library.
class RarWindowBase {
protected:
    // Shared by both fixtures, whose parameters differ. It has to run before a test makes its
    // window, since the window takes the library by reference from the pointer set here.
    void setUp(const Implementation& impl) {
        rartest::useUtc();
        library = rartest::libraryOf(impl);
        // Tests branch on this where the two implementations are expected to behave differently,
        // as with encrypted entries and missing volumes.
        real = impl.real;
        model.SetupduN();
    }
    std::string path(const std::string& file) const { return (rartest::dataDir() / file).string(); }

    // Null until setUp has run. A skip in SetUp keeps the test body from running, so the body does
    // not dereference it unset.
    const rar::UnrarLibrary* library = nullptr;
    bool real = false;
    // The model and the scripted user belong to the fixture and outlive the window, which is a
    // local of each test; results are read from these two.
    common::WindowModel model;
    ScriptedInteraction ui;
};

// The parameter pairs one shared archive, with its expected entries, with one implementation; the
// tests run for every such pair.
class RarWindowTest : public RarWindowBase, public ::testing::TestWithParam<std::tuple<Archive, Implementation>> {
protected:
    void SetUp() override {
        RARTEST_REQUIRE_LIBRARY(std::get<1>(GetParam()));
        if (!fs::is_directory(rartest::dataDir())) GTEST_SKIP() << "no RAR test data at " << rartest::dataDir();
        setUp(std::get<1>(GetParam()));
    }
};

TEST_P(RarWindowTest, ListsNamesSizesTimesAndFolders) {
    const Archive& a = std::get<0>(GetParam());
    rar::RarWindow window(model, ui, *library);
    ASSERT_TRUE(window.ListRar(path(a.file)));
    // Listing must work without a password for all shared archives, those with encrypted entries
    // included.
    EXPECT_EQ(ui.passwordPrompts, 0);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(model.columns[6].header, "Modified");
    EXPECT_TRUE(model.rarMenuVisible);
    EXPECT_FALSE(model.extractSelectedEnabled);
    // Fatal, because the loop below indexes rows by the position of the expected entry. Rows must
    // therefore also keep the order of the archive's entries.
    ASSERT_EQ(model.rows.size(), a.entries.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const auto& e = a.entries[i];
        const auto& row = model.rows[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(row.texts[0], e.name);
        EXPECT_EQ(row.texts[1], common::groupDigits(static_cast<std::int64_t>(e.size), ","));
        EXPECT_EQ(row.texts[2], "???");
        EXPECT_EQ(row.texts[3], "???");
        // Two time texts are accepted for an entry; the actual one is printed if neither fits.
        EXPECT_TRUE(row.texts[6] == e.time || row.texts[6] == e.altTime) << row.texts[6];
        EXPECT_EQ(row.blue, e.folder);
        if (e.folder) {
            EXPECT_EQ(row.texts[4], "F");
            EXPECT_EQ(row.texts[5], "Folder");
        } else {
            EXPECT_NE(row.texts[4], "F");
        }
    }
}

// There are three outcomes: encrypted entries with an implementation that cannot decrypt,
// encrypted entries with one that can, and a plain archive that must extract completely.
TEST_P(RarWindowTest, ExtractsContentOrFollowsThePasswordPath) {
    const Archive& a = std::get<0>(GetParam());
    TempDir dest;
    rar::RarWindow window(model, ui, *library);
    std::vector<std::string> processErrors;
    int passwordEvents = 0;
    // The handlers only record. The one for a missing password leaves its string argument
    // untouched, so the event stays unanswered and the window has to ask the user itself.
    window.wrapper().ProcessError = [&](const std::string&, const std::string& message, int) {
        processErrors.push_back(message);
    };
    window.wrapper().MissingPassword = [&](std::string&) { ++passwordEvents; };
    // A single scripted answer: a second prompt finds nothing left to give.
    ui.passwords = {"password"};
    bool ok = window.ExtractRar(path(a.file), dest.path().string());
    // Checked ahead of the branches, since the busy display must be gone after failure as well as
    // after success.
    EXPECT_FALSE(ui.busyVisible);
    EXPECT_EQ(ui.busyStatusText, "UNRAR !");
    if (rartest::hasEncrypted(a) && !real) {
        // Nothing encrypted can be read here, and no password would help: the user is told so.
        EXPECT_FALSE(ok);
        EXPECT_EQ(passwordEvents, 0);
        EXPECT_EQ(ui.passwordPrompts, 0);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, rar::kCannotDecryptText);
        EXPECT_EQ(ui.messages[0].kind, MessageKind::Critical);
        // Exactly one error is reported, so extraction ends at the first entry that cannot be
        // decrypted; b.txt is not there for the same reason.
        EXPECT_EQ(processErrors, std::vector<std::string>{std::string(rar::kCannotDecryptText)});
        EXPECT_TRUE(fs::exists(dest / "a.txt")); // written before the failure, kept
        EXPECT_FALSE(fs::exists(dest / "b.txt"));
        return;
    }
    if (rartest::hasEncrypted(a)) {
        // The first pass asks through the event (unanswered), the window then asks the user:
        // "password" opens b.txt, d.txt needs another one, asked for by its name (none given here).
        EXPECT_FALSE(ok);
        EXPECT_EQ(passwordEvents, 1);
        // Fatal, because the second prompt is indexed below. The first prompt uses up "password",
        // the second is the one for d.txt.
        ASSERT_EQ(ui.passwordPrompts, 2);
        EXPECT_EQ(ui.passwordPromptsSeen[1].title, rar::kEntryPasswordTitle);
        EXPECT_NE(ui.passwordPromptsSeen[1].text.find("[d.txt]"), std::string::npos) << ui.passwordPromptsSeen[1].text;
        // The failed first pass shows no message of its own; the user sees one message for the
        // whole attempt.
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, "Wrong password  - fail to extract RAR archive !");
        EXPECT_EQ(ui.messages[0].kind, MessageKind::Critical);
        // Two errors are expected over the passes, but the text of the first is compared only for
        // archives without "rar5" in their name.
        ASSERT_EQ(processErrors.size(), 2u);
        if (a.file.find("rar5") == std::string::npos) {
            EXPECT_EQ(processErrors[0], "CRC error - Wrong password?");
        }
        // Entries without a password and those opened by "password" must be complete, checked by
        // CRC. Those needing "password2" must have left no file at all.
        for (const auto& e : a.entries) {
            SCOPED_TRACE(e.name);
            if (e.password == "password2") {
                EXPECT_FALSE(fs::exists(dest / e.name)); // never a broken file
            } else {
                ASSERT_TRUE(fs::is_regular_file(dest / e.name));
                EXPECT_EQ(common::crcText(common::crc32(testing_support::readFile(dest / e.name))), e.crc);
            }
        }
        return;
    }
    // The first error is printed on failure; the test for empty avoids indexing an empty list when
    // none was recorded.
    ASSERT_TRUE(ok) << (processErrors.empty() ? "" : processErrors[0]);
    EXPECT_EQ(ui.passwordPrompts, 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (ScriptedInteraction::Message{MessageKind::Information, "Bramble",
                                                             "RAR archive extract successfully !", false}));
    for (const auto& e : a.entries) {
        SCOPED_TRACE(e.name);
        fs::path p = dest.path() / e.name;
        // Links are tested before regular files because is_regular_file follows a link and would
        // judge its target.
        if (e.folder) {
            EXPECT_TRUE(fs::is_directory(p));
        } else if (e.link) {
            ASSERT_TRUE(fs::is_symlink(p));
            // For a link the expected CRC is that of the target path's text, not of the file it
            // points to.
            EXPECT_EQ(common::crcText(common::crc32(fs::read_symlink(p).string())), e.crc);
        } else {
            ASSERT_TRUE(fs::is_regular_file(p));
            EXPECT_EQ(common::crcText(common::crc32(testing_support::readFile(p))), e.crc);
        }
    }
}

// Combine makes every pairing of archive and implementation, and the last argument builds a test
// name for each.
INSTANTIATE_TEST_SUITE_P(SharedArchives, RarWindowTest,
                         ::testing::Combine(::testing::ValuesIn(rartest::archives()),
                                            ::testing::ValuesIn(rartest::implementations())),
                         [](const auto& param) {
                             const std::string& file = std::get<0>(param.param).file;
                             // The name is cut at the first dot, so
                             // "test_read_format_rar5_win32.rar" gives
                             // "test_read_format_rar5_win32". Archives that differ only after that
                             // dot would get the same name, and GoogleTest requires names to be
                             // unique.
                             std::string n = file.substr(0, file.find('.'));
                             // GoogleTest allows only letters, digits and underscores in these
                             // names. The cast is needed because isalnum is undefined for negative
                             // char values.
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return std::get<1>(param.param).name + "_" + n;
                         });

// Parameterised by implementation only; each test names the archives it needs.
class RarWindowCommands : public RarWindowBase, public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override {
        RARTEST_REQUIRE_LIBRARY(GetParam());
        if (!fs::is_directory(rartest::dataDir())) GTEST_SKIP() << "no RAR test data at " << rartest::dataDir();
        setUp(GetParam());
    }
};

TEST_P(RarWindowCommands, TestArchiveMessages) {
    rar::RarWindow window(model, ui, *library);
    // TestArchive takes no argument: the archive is the one whose path is in model.txt, so it is
    // set before each call.
    model.txt = path("test_read_format_rar5_win32.rar");
    window.TestArchive();
    model.txt = path("test_read_format_rar4_encrypted.rar");
    window.TestArchive();
    // Messages are kept in call order, 0 for the plain archive and 1 for the encrypted one; at()
    // throws if one was not shown.
    EXPECT_EQ(ui.messages.at(0).text, "No error found in RAR archive !");
    EXPECT_EQ(ui.messages.at(0).kind, MessageKind::Information);
    EXPECT_EQ(ui.messages.at(1).text, real ? std::string_view("Test failure, may be RAR archive is protected by password !")
                                           : rar::kCannotDecryptText);
    EXPECT_EQ(ui.messages.at(1).kind, MessageKind::Critical);
    EXPECT_EQ(ui.passwordPrompts, 0); // no retry when testing
}

TEST_P(RarWindowCommands, ExtractToAndBeside) {
    TempDir work;
    // Extracting beside the archive writes into its folder, so a copy is used to keep the shared
    // test data unchanged.
    fs::copy_file(path("test_read_format_rar5_win32.rar"), work / "a.rar");
    model.txt = (work / "a.rar").string();
    rar::RarWindow window(model, ui, *library);

    ui.folders = {std::nullopt}; // cancelled chooser: nothing happens
    window.ExtractArchiveTo();
    EXPECT_TRUE(ui.messages.empty());

    ui.folders = {work / "out"};
    fs::create_directory(work / "out");
    window.ExtractArchiveTo();
    EXPECT_TRUE(fs::is_regular_file(work / "out" / "test6.bin"));

    // The destination is the folder of model.txt, here work itself, so the same file now appears
    // one level above "out".
    window.ExtractArchiveBeside();
    EXPECT_TRUE(fs::is_regular_file(work / "test6.bin"));
    // One message for each of the two completed extractions, and none from the cancelled one.
    EXPECT_EQ(ui.messages.size(), 2u);
    EXPECT_TRUE(ui.saw("RAR archive extract successfully !"));
}

TEST_P(RarWindowCommands, WrongPasswordOnListingKeepsThePreviousList) {
    TempDir work;
    // The file starts with a RAR signature but has no valid headers after it, so it fails when its
    // contents are read.
    testing_support::writeFile(work / "bad.rar", "Rar!\x1a\x07\x00garbage that is no archive");
    rar::RarWindow window(model, ui, *library);
    // A good archive is listed first so that there are rows which the failed listing could lose.
    ASSERT_TRUE(window.ListRar(path("test_read_format_rar.rar")));
    std::size_t rows = model.rows.size();
    ui.passwords = {"anything"};
    EXPECT_FALSE(window.ListRar((work / "bad.rar").string()));
    // The failure leads to a single prompt; after the scripted answer fails too, the window gives
    // up with the message below.
    EXPECT_EQ(ui.passwordPrompts, 1);
    EXPECT_TRUE(ui.saw("Wrong archive password !"));
    EXPECT_EQ(model.rows.size(), rows);
}

TEST_P(RarWindowCommands, MissingVolumeStops) {
    TempDir work;
    // Only the first two volumes are copied, so reading runs out where part 3 should follow.
    for (int part : {1, 2}) {
        std::string name = "test_rar_multivolume_single_file.part" + std::to_string(part) + ".rar";
        fs::copy_file(path(name), work / name);
    }
    std::string first = (work / "test_rar_multivolume_single_file.part1.rar").string();
    rar::RarWindow window(model, ui, *library);
    std::vector<std::string> missing;
    std::vector<int> errors;
    // The handler records the name asked for and leaves its first argument alone, so no other path
    // is offered for the volume.
    window.wrapper().MissingFile = [&](std::string&, const std::string& name) { missing.push_back(name); };
    window.wrapper().ProcessError = [&](const std::string&, const std::string&, int number) {
        errors.push_back(number);
    };
    // The implementations differ here: one still lists the single entry from the headers it has,
    // the other fails the listing, tries again and fails with the same open error.
    if (real) {
        // The library lists the headers it has; the missing volume is asked for once, unanswered.
        EXPECT_TRUE(window.ListRar(first));
        ASSERT_EQ(missing.size(), 1u);
        EXPECT_EQ(model.rows.size(), 1u);
    } else {
        EXPECT_FALSE(window.ListRar(first));
        EXPECT_TRUE(ui.saw("Wrong archive password !"));
        ASSERT_EQ(missing.size(), 2u); // once per attempt
        EXPECT_EQ(errors, (std::vector<int>{rar::ERAR_EOPEN, rar::ERAR_EOPEN}));
        EXPECT_EQ(window.wrapper().strLastErrorMsg(), "Volume open error");
    }
    // Both branches have made sure that missing is not empty, so the first element can be read;
    // either implementation must ask for part 3 by its file name.
    EXPECT_EQ(fs::path(missing[0]).filename(), "test_rar_multivolume_single_file.part3.rar");

    TempDir out;
    EXPECT_FALSE(window.ExtractRar(first, out.path().string()));
    // No password would help: the message says what failed.
    EXPECT_TRUE(ui.saw("LibarchiveAddingTest.html: Volume open error"));
    // The entry starts in the volumes that are there, yet no partial file may remain under its
    // name.
    EXPECT_FALSE(fs::exists(out / "LibarchiveAddingTest.html"));
}

INSTANTIATE_TEST_SUITE_P(Both, RarWindowCommands, ::testing::ValuesIn(rartest::implementations()),
                         [](const auto& param) { return param.param.name; });

} // namespace
