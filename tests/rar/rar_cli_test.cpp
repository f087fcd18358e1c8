// bramble-cli on RAR archives: the window's rows, JSON, extraction and testing, with either
// implementation of the UnRAR interface.
#include "common/crc32.h"
#include "rar/qikxwv.h"
#include "rar_testdata.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testing_support::run;
using testing_support::TempDir;

// Every test runs once per implementation. Where the two may differ, which is decryption and the
// version text, the expectation branches on real().
class RarCli : public ::testing::TestWithParam<rartest::Implementation> {
protected:
    void SetUp() override {
        RARTEST_REQUIRE_LIBRARY(GetParam());
        // Skipping returns from SetUp at once and the test body does not run, so the empty `cli`
        // below is never used.
        if (!fs::is_directory(rartest::dataDir())) GTEST_SKIP() << "no RAR test data";
        // The programs lie beside the test binary when the environment does not say where.
        fs::path dir = std::getenv("BRAMBLE_BIN_DIR") ? testing_support::binDir()
                                                     : fs::read_symlink("/proc/self/exe").parent_path();
        cli = (dir / "bramble-cli").string();
        // The program is a process of its own, so the implementation and the time zone have to be
        // settled before a test starts it.
        rartest::chooseForPrograms(GetParam());
        rartest::useUtc();
    }
    bool real() const { return GetParam().real; }
    std::string data(const std::string& file) const { return (rartest::dataDir() / file).string(); }
    std::string cli;
};

TEST_P(RarCli, ListPrintsTheWindowRows) {
    std::string out;
    ASSERT_EQ(run(cli, {"list", data("test_read_format_rar5_win32.rar")}, &out), 0) << out;
    // Columns are separated by tabs, and the trailing newline in the pattern makes sure that the
    // time is the last one.
    EXPECT_NE(out.find("testdir\t0\t???\t???\tF\tFolder\t2019-05-03 08:33:02\n"), std::string::npos) << out;
    EXPECT_NE(out.find("test.bin\t1,200\t???\t???\tA\tbin file\t2018-10-02 05:05:15\n"), std::string::npos) << out;
}

TEST_P(RarCli, ListJson) {
    std::string out;
    ASSERT_EQ(run(cli, {"list", "--json", data("test_read_format_rar_subblock.rar")}, &out), 0) << out;
    // The whole output is compared, so a changed key order or spacing fails too. Mode 33188 is
    // octal 100644, the number behind "-rw-r--r--".
    EXPECT_EQ(out, "{\"kind\": \"RAR\", \"comment\": \"test rar with archive comment\", \"entries\": [{\"name\": "
                   "\"test.txt\", \"size\": 20, \"packed\": 20, \"crc\": \"BEC8A242\", \"attributes\": \"-rw-r--r--\", "
                   "\"folder\": false, \"encrypted\": false, \"method\": \"stored\", \"time\": \"2011-06-26 "
                   "14:53:46\", \"mode\": 33188, \"link\": null}]}\n");
    ASSERT_EQ(run(cli, {"list", "--json", data("test_read_format_rar4_encrypted.rar")}, &out), 0) << out;
    // Listing needs no password because the headers are readable. The packed size exceeds the real
    // one since encryption works in whole 16-byte blocks: 18 bytes of text end up as 32.
    EXPECT_NE(out.find("\"name\": \"b.txt\", \"size\": 18, \"packed\": 32, \"crc\": \"A9FA1485\", \"attributes\": "
                       "\"A\", \"folder\": false, \"encrypted\": true, \"method\": \"normal\""),
              std::string::npos)
        << out;
}

TEST_P(RarCli, ExtractAndTest) {
    TempDir out;
    std::string log;
    // Naming the first volume is enough, the others are found from it. The folder "new" does not
    // exist yet, so extraction has to create it.
    ASSERT_EQ(run(cli, {"extract", data("test_rar_multivolume_single_file.part1.rar"), (out / "new").string()}, &log),
              0)
        << log;
    // A checksum over the complete file shows that the pieces from the volumes were joined in the
    // right order.
    EXPECT_EQ(common::crcText(common::crc32(testing_support::readFile(out / "new" / "LibarchiveAddingTest.html"))),
              "5E05A663");
    EXPECT_NE(log.find("RAR archive extract successfully !"), std::string::npos);

    EXPECT_EQ(run(cli, {"test", data("test_read_format_rar5_multiple_files_solid.rar")}, &log), 0) << log;
    EXPECT_NE(log.find("No error found in RAR archive !"), std::string::npos);

    // Exit code 1 goes with both implementations; only the reason differs.
    EXPECT_EQ(run(cli, {"test", data("test_read_format_rar4_encrypted.rar")}, &log), 1);
    EXPECT_NE(log.find(real() ? std::string_view("Test failure, may be RAR archive is protected by password !")
                              : rar::kCannotDecryptText),
              std::string::npos)
        << log;
    EXPECT_EQ(run(cli, {"extract", data("test_read_format_rar4_encrypted.rar"), out.path().string(), "--password", "x"},
                  &log),
              1);
    // libarchive cannot decrypt whatever the password is, so its message must not blame the one
    // that was typed.
    if (real()) {
        EXPECT_NE(log.find("Wrong password  - fail to extract RAR archive !"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find(rar::kCannotDecryptText), std::string::npos) << log;
        EXPECT_EQ(log.find("Wrong password"), std::string::npos) << log;
    }
    // That is the text the wrapper hands to the library when nobody supplies a password; users
    // must not get to see it.
    EXPECT_EQ(log.find("qIkxwv"), std::string::npos);
}

TEST_P(RarCli, VersionNamesTheRarLibrary) {
    std::string out;
    ASSERT_EQ(run(cli, {"--version"}, &out), 0);
    EXPECT_NE(out.find(real() ? "RAR: the UnRAR library (libunrar.so" : "RAR: libarchive (cannot decrypt)"),
              std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Both, RarCli, ::testing::ValuesIn(rartest::implementations()),
                         [](const auto& param) { return param.param.name; });

} // namespace
