// The stub-file form, VAV conversion, the installer folder, and the two stub programs run for real.
#include "common/crc32.h"
#include "common/interaction.h"
#include "formats/container.h"
#include "formats/convert.h"
#include "formats/create.h"
#include "formats/engine.h"
#include "formats/entry_codec.h"
#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

using formats::Format;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

// Gives each test its own temporary folder and the same small source tree. makeArchive packs the
// tree, the test converts the archive, and expectExtracted compares what comes out with the
// contents held in memory. Googletest builds a new fixture object for each test, so files left by
// one can't reach another.
class Convert : public ::testing::Test {
protected:
    // Has to run before a test asks for a stub, so that lookups in the program folder go to the
    // folder with the built test binaries.
    void SetUp() override { platform::setProgramFolderForTesting(testing_support::binDir()); }

    /// A DUN or KEL archive of a small tree (dir/src/tree/...).
    void makeArchive(Format format, const fs::path& archive, const std::string& password = "") {
        formats::NewArchiveRequest r;
        r.archivePath = archive;
        r.password = password;
        for (const auto& [name, content] : files_) {
            writeFile(dir_ / "src/tree" / name, content);
            r.files.push_back((dir_ / "src/tree" / name).string());
            // The base stops at src, so stored names begin with tree and extraction recreates a
            // tree folder under the destination. There must be one base for each file, at the same
            // index.
            r.bases.push_back((dir_ / "src").string() + "/");
        }
        common::ScriptedInteraction ui;
        std::string log;
        // A fatal assertion in a helper returns from the helper only; the calling test carries on
        // and fails again at its own checks.
        ASSERT_TRUE(formats::engineFor(format).CreateArchive(r, ui, log));
    }

    // Compares with files_ rather than with the source files on disk, so damage to those can't
    // hide an extraction error.
    void expectExtracted(const fs::path& destination) {
        for (const auto& [name, content] : files_) EXPECT_EQ(readFile(destination / "tree" / name), content) << name;
    }

    TempDir dir_;
    // The three contents cover plain text, binary data with a leading zero byte, which needs the
    // explicit length 4, and a long run that compresses well.
    std::vector<std::pair<std::string, std::string>> files_ = {
        {"readme.txt", "hello from the archive\n"}, {"sub/data.bin", std::string("\x00\x01\x02\xFF", 4)}, {"sub/big.txt", std::string(100000, 'z')}};
};

TEST(StubForm, RoundTripAndLimits) {
    std::string program;
    // 300 bytes are enough to have a part beyond the first 100, which the stub form treats
    // differently.
    for (int i = 0; i < 300; ++i) program += static_cast<char>(i % 255);
    const std::string stub = formats::makeInstallerStubFile(program);
    EXPECT_EQ(stub.substr(0, 8), "&*^$##1^");
    // Program byte 0 has the value 0, so the first byte after the eight-character marker is the
    // shift itself.
    EXPECT_EQ(static_cast<unsigned char>(stub[8]), 0 + formats::kStubShift);
    // Only the first 100 program bytes are shifted. From offset 108 of the stub the program
    // follows unchanged.
    EXPECT_EQ(stub.substr(8 + 100), program.substr(100));
    EXPECT_EQ(formats::restoreInstallerStub(stub), program);
    // 107 bytes is one short of the marker plus the shifted block, and the result is empty rather
    // than a partial program. A missing marker or an unreadable file gives the same empty result.
    EXPECT_EQ(formats::restoreInstallerStub(stub.substr(0, 107)), "");
    EXPECT_EQ(formats::restoreInstallerStub("no marker here" + program), "");
    EXPECT_EQ(formats::ReadInstallerStub("/nonexistent/VAV.rpl"), "");
    // A dun ending in either case is replaced, and any other ending is kept with .exe added. A dot
    // in a folder name doesn't count, and a name that is nothing but .dun has no ending to
    // replace, so it becomes .dun.exe.
    const std::pair<const char*, const char*> names[] = {
        {"/a/pack.dun", "/a/pack.exe"}, {"/a/pack.DUN", "/a/pack.exe"}, {"/a/pack", "/a/pack.exe"},
        {"/a/x", "/a/x.exe"},           {"/a.b/pack", "/a.b/pack.exe"}, {"/a/.dun", "/a/.dun.exe"},
        {"/a/pack.data", "/a/pack.data.exe"}};
    for (const auto& [archive, exe] : names) EXPECT_EQ(formats::selfExtractorPath(archive), fs::path(exe)) << archive;
}

TEST_F(Convert, VavProgramHoldsTheArchiveAndExtractsIt) {
    const fs::path archive = dir_ / "pack.dun";
    makeArchive(Format::Dun, archive, "open sesame");
    const std::string archiveBytes = readFile(archive);
    common::ScriptedInteraction ui;
    std::string log;
    // The third argument decides what happens to the source: with false the archive stays, with
    // true a successful conversion removes it. The call with false must come first, since the
    // second one consumes the archive.
    EXPECT_FALSE(formats::ConvertToSelfExtractor(archive, formats::vavStubPath(), false, log, ui));
    EXPECT_TRUE(fs::exists(archive));
    ASSERT_TRUE(formats::ConvertToSelfExtractor(archive, formats::vavStubPath(), true, log, ui));
    EXPECT_FALSE(fs::exists(archive));
    const fs::path program = dir_ / "pack.exe";
    // The program is the restored stub, the separator and then the archive bytes, unchanged and in
    // that order. The archive was read into memory earlier because it no longer exists at this
    // point.
    EXPECT_EQ(readFile(program), formats::ReadInstallerStub(formats::vavStubPath()) + "!@#$%^" + archiveBytes);
    EXPECT_EQ(ui.messages.at(0), (common::ScriptedInteraction::Message{common::MessageKind::Information, "Sucess!",
                                                                       "Sucess convert archive to  VAV!!!", false}));
    // The stub's own bytes hold the separator text too; the program must look past its image.
    EXPECT_LT(readFile(program).find("!@#$%^"), formats::ReadInstallerStub(formats::vavStubPath()).size());

    std::string out;
    // A wrong password must end in a nonzero exit code before the tree folder is created, not
    // after a partial extraction.
    EXPECT_NE(run(program.string(), {(dir_ / "out1").string(), "--password", "wrong"}, &out), 0);
    EXPECT_NE(out.find("Wrong password"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "out1/tree"));
    ASSERT_EQ(run(program.string(), {(dir_ / "out2").string(), "--password", "open sesame"}, &out), 0) << out;
    expectExtracted(dir_ / "out2");
    // With no destination the files land in dir_/tree. The sources are under dir_/src/tree, so
    // they can't satisfy this check by themselves.
    ASSERT_EQ(run(program.string(), {"--password", "open sesame"}, &out), 0) << out; // beside the program
    expectExtracted(dir_.path());
}

TEST_F(Convert, VavConversionFailuresKeepTheArchive) {
    const fs::path archive = dir_ / "keep.dun";
    makeArchive(Format::Dun, archive);
    const std::string bytes = readFile(archive);
    common::ScriptedInteraction ui;
    std::string log;
    formats::ConvertStatus status{};
    // The return value is true although the conversion failed. Success or failure has to be read
    // from the status argument.
    EXPECT_TRUE(formats::ConvertToSelfExtractor(archive, dir_ / "missing.rpl", true, log, ui, &status));
    EXPECT_EQ(status, formats::ConvertStatus::Failed);
    fs::create_directory(dir_ / "keep.exe"); // the program cannot be put there
    EXPECT_TRUE(formats::ConvertToSelfExtractor(archive, formats::vavStubPath(), true, log, ui, &status));
    EXPECT_EQ(status, formats::ConvertStatus::Failed);
    EXPECT_EQ(readFile(archive), bytes);
    // Each of the two failed calls reports exactly one message.
    ASSERT_EQ(ui.messages.size(), 2u);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    for (const auto& m : ui.messages) EXPECT_EQ(m.text.rfind("Error : ", 0), 0u) << m.text;
}

TEST_F(Convert, WindowCommandOnADunArchive) {
    const fs::path archive = dir_ / "cmd.dun";
    makeArchive(Format::Dun, archive);
    common::ScriptedInteraction ui;
    std::string log;
    // Refusing the confirmation must leave the archive in place, which also lets the second half
    // of the test use it again.
    ui.answers = {common::Answer::No};
    EXPECT_EQ(formats::ConvertArchiveCommand("DUN", archive, ui, log), formats::ConvertStatus::Cancelled);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_EQ(ui.messages.at(0).text, "Are you sure to convert archive to VAV?");
    ui.answers = {common::Answer::Yes};
    EXPECT_EQ(formats::ConvertArchiveCommand("DUN", archive, ui, log), formats::ConvertStatus::Done);
    EXPECT_TRUE(ui.saw("Sucess convert archive to  VAV!!!"));
    // Two messages report success: one from the conversion itself and, last of all, one from the
    // command around it.
    EXPECT_EQ(ui.messages.back().text, "Converting to  VAV sucessfully !");
    // The busy display has to be hidden again once the command returns.
    EXPECT_FALSE(ui.busyVisible);
    EXPECT_TRUE(fs::exists(dir_ / "cmd.exe"));
}

TEST_F(Convert, KelInstallerFolderRunsItsSetup) {
    const fs::path archive = dir_ / "app.kel";
    makeArchive(Format::Kel, archive);
    common::ScriptedInteraction ui;
    std::string log;
    // An empty folder choice cancels the command after the confirmation has been shown.
    ui.folders = {std::nullopt};
    EXPECT_EQ(formats::ConvertArchiveCommand("KEL", archive, ui, log), formats::ConvertStatus::Cancelled);
    EXPECT_EQ(ui.messages.at(0).text, "Are you sure to convert archive to KEL INSTALLER?");

    const fs::path folder = dir_ / "installer";
    fs::create_directory(folder);
    ui.folders = {folder};
    EXPECT_EQ(formats::ConvertArchiveCommand("KEL", archive, ui, log), formats::ConvertStatus::Done);
    EXPECT_EQ(ui.messages.back().text, "Converting to KEL INSTALLER sucessfully !");
    // The installer folder carries the archive as a separate byte-for-byte copy, unlike the VAV
    // form, which appends it to the program.
    EXPECT_EQ(readFile(folder / "Data.dat"), readFile(archive));
    std::string out;
    ASSERT_EQ(run((folder / "Setup.exe").string(), {(dir_ / "installed").string()}, &out), 0) << out;
    expectExtracted(dir_ / "installed");
    // Without an argument Setup.exe extracts into its own folder.
    ASSERT_EQ(run((folder / "Setup.exe").string(), {}, &out), 0) << out;
    expectExtracted(folder);
}

TEST_F(Convert, StubRefusesEscapingNamesAndReportsDamagedEntries) {
    // A hostile archive made by hand: an escaping name, an absolute one, a damaged entry and a good one.
    std::vector<formats::EntryRecord> entries;
    std::string data;
    // Packs one entry and records it directly, so names reach the header without passing through
    // CreateArchive. The data is appended in the same order as the records.
    auto add = [&](std::string name, const std::string& content, bool damage) {
        std::string packed = formats::packBytes(content, 6);
        // The second-last byte lies in the checksum that ends the zlib stream, so the entry fails
        // to unpack although its recorded sizes are right.
        if (damage) packed[packed.size() - 2] ^= 0x55;
        formats::EntryRecord e;
        e.name = std::move(name);
        e.size = static_cast<std::int64_t>(content.size());
        e.packed = static_cast<std::int64_t>(packed.size());
        // Computed from the undamaged content, whether or not the packed bytes were altered.
        e.crc = common::crcText(common::crc32(content));
        entries.push_back(e);
        data += packed;
    };
    add("..\\..\\evil.txt", "evil", false);
    add("/abs.txt", "evil", false);
    add("broken.txt", std::string(5000, 'b'), true);
    add("good\\ok.txt", "fine", false);
    formats::HeaderRecord record;
    record.entries = entries;
    std::string archive = formats::assembleArchive(Format::Dun, formats::buildHeaderText(Format::Dun, record), data);
    // The trailer is computed after the damage, so the archive as a whole passes and the fault is
    // found only at the entry.
    archive += formats::trailerFor(archive);
    // The program sits one level down so that two steps up from box/out end in dir_, where the
    // test can look for evil.txt.
    const fs::path program = dir_ / "box/hostile.exe";
    writeFile(program, formats::ReadInstallerStub(formats::vavStubPath()) + "!@#$%^" + archive);
    fs::permissions(program, fs::perms::owner_all);
    std::string out;
    // Bad entries make the exit code 1, yet they don't stop the rest: the good entry comes last
    // and must still be written.
    EXPECT_EQ(run(program.string(), {(dir_ / "box/out").string()}, &out), 1) << out;
    EXPECT_EQ(readFile(dir_ / "box/out/good/ok.txt"), "fine");
    EXPECT_FALSE(fs::exists(dir_ / "box/out/broken.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "box/evil.txt"));
    EXPECT_NE(out.find("Damaged entry broken.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("outside the destination"), std::string::npos) << out;

    // A changed byte anywhere fails the trailer before anything is written.
    archive[20] ^= 1;
    // The trailer isn't recomputed this time, so it no longer matches and the run stops before
    // creating the output folder.
    writeFile(program, formats::ReadInstallerStub(formats::vavStubPath()) + "!@#$%^" + archive);
    EXPECT_EQ(run(program.string(), {(dir_ / "box/out2").string()}, &out), 1);
    EXPECT_NE(out.find("checksum"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "box/out2"));
}

} // namespace
