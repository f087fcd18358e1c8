/*
 * Runs package extraction, program launching and temp folder clearing on real files in temporary
 * folders. The external programs are mostly small recorders that write the arguments they got, one
 * a line, to a ".args" file beside themselves, so a test proves which program ran, and with what,
 * by reading that file or finding it absent. PATH and the program and working folders belong to
 * the whole process, so tests redirect them before the calls and put the folders back at the end.
 */
#include "tools/launchers.h"
#include "tools/msi_extractor.h"

#include "platform/platform.h"
#include "tools_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace tools_test;
using testing_support::TempDir;
using tools::MsiResult;

TEST(MsiExtractor, OutputFolderIsThePackagePathWithoutItsExtension) {
    struct Case {
        const char* package;
        const char* folder;
    };
    // Only the last extension goes: "/setups/tool.v2.msi" becomes "/setups/tool.v2/". A path
    // without a dot yields just "/", not the path with a slash added.
    for (const Case& c : {Case{"/setups/tool.msi", "/setups/tool/"}, Case{"/my setups/big tool.msi", "/my setups/big tool/"},
                          Case{"/setups/tool.v2.msi", "/setups/tool.v2/"}, Case{"/setups/noextension", "/"}}) {
        SCOPED_TRACE(c.package);
        EXPECT_EQ(tools::outputFolderFor(c.package), c.folder);
    }
    EXPECT_EQ(tools::withTrailingSlash("/out"), "/out/");
    EXPECT_EQ(tools::withTrailingSlash("/out/"), "/out/");
}

TEST(MsiExtractor, ExtractsARealPackageByteForByte) {
    TempDir dir;
    const fs::path package = makePackage(dir / "my setups");
    if (package.empty()) GTEST_SKIP() << "wixl is not installed";
    const std::string folder = tools::outputFolderFor(package.string());
    EXPECT_EQ(folder, (dir / "my setups" / "tiny tool/").string());
    const MsiResult result = tools::extractNow(package.string(), folder);
    ASSERT_EQ(result.outcome, MsiResult::Outcome::Succeeded) << tools::failureText(result);
    EXPECT_EQ(result.program, "msiextract");
    for (const auto& [name, content] : packageFiles()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(fs::path(folder) / name), content);
    }
    EXPECT_TRUE(tools::failureText(result).empty());
}

TEST(MsiExtractor, EmptyPackageBoxMakesTheFolderAndStartsNothing) {
    TempDir dir;
    // The recorder is reachable on PATH, so a run started by mistake would leave msiextract.args
    // and fail the last check.
    makeRecordingProgram(dir / "bin", "msiextract");
    PathGuard path(dir / "bin", true);
    const fs::path folder = dir / "out folder";
    const MsiResult result = tools::extractNow("", folder.string() + "/");
    EXPECT_EQ(result.outcome, MsiResult::Outcome::NoPackage);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(dir / "bin" / "msiextract.args"));
}

TEST(MsiExtractor, MsiexecOnPathComesFirstAndGetsEveryArgumentIntact) {
    TempDir dir;
    makeRecordingProgram(dir / "bin", "msiextract");
    makeRecordingProgram(dir / "bin", "msiexec");
    PathGuard path(dir / "bin", true);
    // Both paths hold blanks: an argument split at one would appear as an extra line in the
    // recorded file.
    const std::string package = (dir / "a b" / "c d.msi").string();
    const std::string folder = (dir / "out put/").string();
    const MsiResult result = tools::extractNow(package, folder);
    EXPECT_EQ(result.outcome, MsiResult::Outcome::Succeeded);
    // The file can be read at once, without waitFor, because extractNow returns only after the
    // program has ended.
    EXPECT_EQ(readFile(dir / "bin" / "msiexec.args"), "/a\n" + package + "\n/qb\nTARGETDIR=" + folder + "\n");
    EXPECT_FALSE(fs::exists(dir / "bin" / "msiextract.args"));

    // With msiexec gone from the same folder, the same call falls back to msiextract, which takes
    // the target folder ahead of the package.
    fs::remove(dir / "bin" / "msiexec");
    EXPECT_EQ(tools::extractNow(package, folder).outcome, MsiResult::Outcome::Succeeded);
    EXPECT_EQ(readFile(dir / "bin" / "msiextract.args"), "-C\n" + folder + "\n" + package + "\n");
}

TEST(MsiExtractor, AFailedInstallerRunIsReportedWithItsStatusAndMessages) {
    TempDir dir;
    {
        makeRecordingProgram(dir / "bin", "msiextract", 3);
        PathGuard path(dir / "bin", true);
        const MsiResult result = tools::extractNow((dir / "x.msi").string(), (dir / "x/").string());
        EXPECT_EQ(result.outcome, MsiResult::Outcome::Failed);
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(tools::failureText(result), "msiextract failed with exit status 3:\nmsiextract says no\n");
    }
    {
        // This folder is never created, so neither installer is found and the text must point to
        // msitools instead of giving a status.
        PathGuard path(dir / "nothing here", true);
        const MsiResult result = tools::extractNow((dir / "x.msi").string(), (dir / "x/").string());
        EXPECT_EQ(result.outcome, MsiResult::Outcome::NoInstaller);
        EXPECT_NE(tools::failureText(result).find("msitools"), std::string::npos);
    }
    // Stands outside the blocks above so that their PATH changes have ended and the installed
    // msiextract is used.
    if (testing_support::haveProgram("msiextract")) {
        writeFile(dir / "broken.msi", "not a package");
        const MsiResult result = tools::extractNow((dir / "broken.msi").string(), (dir / "broken/").string());
        EXPECT_EQ(result.outcome, MsiResult::Outcome::Failed);
        // An rfind from position 0 that returns 0 means "starts with". The rest of the text is
        // only searched for the file name.
        EXPECT_EQ(tools::failureText(result).rfind("msiextract could not unpack the package:\n", 0), 0u)
            << tools::failureText(result);
        EXPECT_NE(tools::failureText(result).find("broken.msi"), std::string::npos);
    }
}

/// Waits for a detached program to leave its argument file.
bool waitFor(const fs::path& file) {
    // Gives up after 200 waits of 10 ms, about two seconds; the final check decides, so a timeout
    // returns false.
    for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
}

TEST(Launchers, MissingProgramsGiveTheirMessages) {
    TempDir dir;
    platform::setProgramFolderForTesting(dir / "program");
    PathGuard path(dir / "empty", true);
    // The launch functions return a message on failure and nothing on success, which is why the
    // other tests expect false.
    const auto editor = tools::startZipEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title, "ERROR");
    EXPECT_EQ(editor->text.rfind("Error occured : ", 0), 0u) << editor->text;
    EXPECT_NE(editor->text.find("quire"), std::string::npos);
    const auto hatch = tools::startHatch();
    ASSERT_TRUE(hatch);
    EXPECT_EQ(hatch->title, "ERROR");
    EXPECT_NE(hatch->text.find("\"hatch\""), std::string::npos);
    tools::ArchiveExtractorLauncher extractor;
    const auto tamp = extractor.open();
    ASSERT_TRUE(tamp);
    EXPECT_EQ(tamp->title, "Bramble");
    EXPECT_EQ(tamp->text.rfind("Error : ", 0), 0u) << tamp->text;
    EXPECT_EQ(extractor.started(), 0);
    platform::setProgramFolderForTesting({});
}

TEST(Launchers, ProgramsBesideBrambleStartWithNoArguments) {
    TempDir dir;
    const fs::path program = dir / "program folder";
    for (const char* name : {"quire", "tamp", "hatch"}) makeRecordingProgram(program, name);
    platform::setProgramFolderForTesting(program);
    // No program is put on this PATH, so the three can only be found in the program folder.
    PathGuard path(dir / "empty", true);
    EXPECT_FALSE(tools::startZipEditor());
    EXPECT_FALSE(tools::startHatch());
    tools::ArchiveExtractorLauncher extractor;
    EXPECT_FALSE(extractor.open());
    EXPECT_FALSE(extractor.open());
    EXPECT_EQ(extractor.started(), 2);
    EXPECT_EQ(extractor.latest(), (program / "tamp").string());
    for (const char* name : {"quire", "tamp", "hatch"}) {
        SCOPED_TRACE(name);
        // The launched programs are detached, so their files may appear after the calls have
        // returned.
        ASSERT_TRUE(waitFor(program / (std::string(name) + ".args")));
        EXPECT_EQ(readFile(program / (std::string(name) + ".args")), "");
    }
    platform::setProgramFolderForTesting({});
}

TEST(Launchers, OnPathWhenNotBesideTheProgram) {
    TempDir dir;
    platform::setProgramFolderForTesting(dir / "program");
    makeRecordingProgram(dir / "bin", "quire");
    PathGuard path(dir / "bin", false);
    EXPECT_FALSE(tools::startZipEditor());
    EXPECT_TRUE(waitFor(dir / "bin" / "quire.args"));
    platform::setProgramFolderForTesting({});
}

TEST(ClearTempFolder, RemovesTheWorkingFolderOnlyAndLeavesAFreshOne) {
    TempDir dir;
    const fs::path parent = dir / "temp with blanks";
    fs::create_directories(parent);
    // Lies next to the working folder to show up a deletion that reaches one level too high.
    writeFile(parent / "neighbour.txt", "keep me");
    platform::setWorkingFolderForTesting(parent / "bramble work");
    ASSERT_TRUE(platform::ensureWorkingFolder());
    const fs::path before = platform::workingFolder();
    writeFile(before / "left over.bin", "x");
    fs::create_directories(before / "sub dir");
    writeFile(before / "sub dir" / "deep.txt", "y");

    tools::clearTempFolder();
    EXPECT_FALSE(fs::exists(before / "left over.bin"));
    EXPECT_FALSE(fs::exists(before / "sub dir"));
    // Asks for the folder again instead of using the old path, so the check also holds if clearing
    // chose a new one.
    EXPECT_TRUE(fs::is_directory(platform::workingFolder()));
    EXPECT_TRUE(fs::is_empty(platform::workingFolder()));
    EXPECT_EQ(readFile(parent / "neighbour.txt"), "keep me");
    // Must come before the reset: afterwards the call would no longer act on the test's own
    // folder.
    platform::removeWorkingFolder();
    platform::setWorkingFolderForTesting({});
}

} // namespace
