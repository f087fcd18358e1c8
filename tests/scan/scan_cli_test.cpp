// bramble-cli scan end to end: the same results as the window's "Virus" column, and the exit status.
#include "../cli/cli_run.h"
#include "scan_fixtures.h"

#include <gtest/gtest.h>

using scan_test::eicar;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;
using cli_tests::has;
using cli_tests::Result;

namespace {

// bramble-cli with its own configuration folder (for USER.DAT).
Result cli(const std::vector<std::string>& args, const fs::path& home) {
    Result r;
    // `env` takes NAME=VALUE operands before the program, so the assignment has to stand ahead of
    // the path. The variable is set for the child alone; the environment of the test process stays
    // as it was.
    std::vector<std::string> all = {"BRAMBLE_HOME=" + home.string(), cli_tests::cliPath()};
    all.insert(all.end(), args.begin(), args.end());
    r.status = testing_support::run("env", all, &r.output);
    return r;
}

} // namespace

TEST(ScanCli, PrintsEveryEntryWithItsResultAndExitsThreeWhenSomethingIsMarked) {
    TempDir dir;
    kel_test::Archive a;
    a.entries = {{"docs\\eicar.com", eicar()}, {"readme.txt", "hello"}, {"photo.jpg.exe", "MZ"}};
    writeFile(dir / "t.kel", a.bytes());
    // The same archive object is written twice and only the container kind changes in between, so
    // one expected text serves both files.
    a.dun = true;
    writeFile(dir / "t.dun", a.bytes());
    for (const char* name : {"t.kel", "t.dun"}) {
        SCOPED_TRACE(name);
        auto r = cli({"scan", (dir / name).string()}, dir / "home");
        EXPECT_EQ(r.status, 3) << r.output;
        // The whole output is compared: one line per entry in archive order, name and result
        // parted by a tab.
        EXPECT_EQ(r.output, "docs\\eicar.com\tEICAR-Test-File\nreadme.txt\tNone\nphoto.jpg.exe\tDouble Extension\n");
    }
    // Leaving out the unknown-virus checks clears photo.jpg.exe, so the count falls from 2 to 1;
    // the EICAR entry alone still makes the status 3.
    auto r = cli({"scan", (dir / "t.kel").string(), "--json", "--no-unknown"}, dir / "home");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(has(r.output, "\"kind\": \"KEL\", \"marked\": 1, \"entries\": [{\"name\": \"docs\\\\eicar.com\", "
                              "\"virus\": \"EICAR-Test-File\"}, {\"name\": \"readme.txt\", \"virus\": \"None\"}, "
                              "{\"name\": \"photo.jpg.exe\", \"virus\": \"None\"}]}"))
        << r.output;
}

TEST(ScanCli, ExitStatus) {
    TempDir dir;
    kel_test::Archive clean;
    clean.entries = {{"readme.txt", "hello"}};
    writeFile(dir / "clean.kel", clean.bytes());
    kel_test::Archive locked = clean;
    locked.passwordField = kel_test::digestField("secret", "12345678");
    writeFile(dir / "locked.kel", locked.bytes());
    writeFile(dir / "a.zip", "PK\x03\x04 not much of a zip");
    kel_test::Archive big;
    // 8 + 11,000,000 + 15 bytes make 11,000,023, just over what the size filter lets through. The
    // document is therefore marked only with --no-size-filter, and --no-doc clears it again.
    big.entries = {{"big.scr", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(11'000'000, ' ') +
                                   "Word.Document.8"}};
    writeFile(dir / "big.kel", big.bytes());

    // The table fixes four statuses: 0 when nothing is marked, 1 when the archive cannot be
    // scanned (wrong password, missing file, other kind), 2 for a bad command line, 3 when an
    // entry is marked.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {{"scan", (dir / "clean.kel").string()}, 0, "readme.txt\tNone\n"},
        {{"scan", (dir / "locked.kel").string(), "--password", "secret"}, 0, "readme.txt\tNone\n"},
        {{"scan", (dir / "locked.kel").string(), "--password", "wrong"}, 1, ""},
        {{"scan", (dir / "missing.kel").string()}, 1, "no such file"},
        {{"scan", (dir / "a.zip").string()}, 1, "This feature for KeL or DuN Archive only!!!"},
        {{"scan", (dir / "big.kel").string()}, 0, "big.scr\tNone\n"},
        {{"scan", (dir / "big.kel").string(), "--no-size-filter"}, 3, "big.scr\tInfected Doc8\n"},
        {{"scan", (dir / "big.kel").string(), "--no-size-filter", "--no-doc"}, 0, "big.scr\tNone\n"},
        {{"scan"}, 2, "usage"},
        {{"scan", (dir / "clean.kel").string(), "--no-such-option"}, 2, "unknown option"},
        {{"scan", (dir / "clean.kel").string(), "extra"}, 2, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = cli(c.args, dir / "home");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(has(r.output, c.output)) << r.output;
    }
}
