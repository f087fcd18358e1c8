// hatch-cli as scripts use it: exit statuses, the list columns, JSON, and a round trip.
#include "plugin_support.h"

#include "platform/platform.h"

using namespace hatch_test;
using testing_support::run;
using testing_support::TempDir;

namespace {

/// hatch-cli is built beside the test program.
fs::path cliPath() {
    const fs::path beside = platform::programFolder() / "hatch-cli";
    return fs::exists(beside) ? beside : testing_support::binDir() / "hatch-cli";
}

int cli(const std::vector<std::string>& args, std::string* out, const fs::path& cwd) {
    out->clear();
    return run(cliPath().string(), args, out, cwd);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

} // namespace

TEST(HatchCli, RoundTripWithNamesRelativeToTheCurrentFolder) {
    TempDir dir;
    writeTree(dir / "src", sampleTree());
    std::string out;
    ASSERT_EQ(cli({"add", "a.7z", "src", "--level", "fast", "--solid", "--password", "pw", "--encrypt-names"}, &out,
                  dir.path()),
              0)
        << out;
    EXPECT_NE(out.find("Archive has been created in a.7z"), std::string::npos);
    EXPECT_EQ(out.find("pw"), std::string::npos);

    ASSERT_EQ(cli({"list", "a.7z", "--password", "pw"}, &out, dir.path()), 0) << out;
    bool sawReadme = false;
    for (const auto& line : lines(out)) {
        std::vector<std::string> cols;
        std::istringstream in(line);
        for (std::string col; std::getline(in, col, '\t');) cols.push_back(col);
        ASSERT_EQ(cols.size(), 9u) << line;
        if (cols[0] == "readme.txt") {
            sawReadme = true;
            EXPECT_EQ(cols[1], "src/docs/");
            EXPECT_EQ(cols[4], "12");
            EXPECT_EQ(cols[5], common::crcText(common::crc32(std::string("hello hatch\n"))));
        }
    }
    EXPECT_TRUE(sawReadme);
    ASSERT_EQ(cli({"list", "a.7z", "--password", "pw", "--json"}, &out, dir.path()), 0);
    EXPECT_EQ(out.front(), '[');
    EXPECT_NE(out.find("\"path\": \"src/docs/readme.txt\""), std::string::npos);
    EXPECT_NE(out.find("\"crc\": \""), std::string::npos);

    ASSERT_EQ(cli({"extract", "a.7z", "out", "--password", "pw"}, &out, dir.path()), 0) << out;
    EXPECT_TRUE(sameTree(readTree(dir / "out" / "src"), sampleTree()));
    ASSERT_EQ(cli({"extract", "a.7z", "sel", "src/docs/readme.txt", "--password", "pw"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(readTree(dir / "sel").size(), 1u);
}

TEST(HatchCli, SfxConversionsAndStatuses) {
    TempDir dir;
    writeTree(dir / "src", sampleTree());
    std::string out;
    ASSERT_EQ(cli({"add", "b.7z", "src", "--level", "fast"}, &out, dir.path()), 0) << out;
    ASSERT_EQ(cli({"to-sfx", "b.7z"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(cli({"to-sfx", "b.7z"}, &out, dir.path()), 1); // b.exe exists
    EXPECT_NE(out.find("SFXModule error ( Not found ) - b.7z"), std::string::npos);
    fs::rename(dir / "b.7z", dir / "orig.7z");
    ASSERT_EQ(cli({"from-sfx", "b.exe"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(testing_support::readFile(dir / "b.7z"), testing_support::readFile(dir / "orig.7z"));

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    testing_support::writeFile(dir / "plain.exe", "not a program");
    for (const Case& c : {Case{{"list", "missing.7z"}, 1, "File not found - missing.7z"},
                          Case{{"from-sfx", "plain.exe"}, 1, "File is not an 7z SFX archive - plain.exe"},
                          Case{{"add", "c.7z", "nothing-here"}, 1, "No files to add - "},
                          Case{{"list"}, 2, "usage"},
                          Case{{"frobnicate", "x"}, 2, "unknown command"},
                          Case{{"add", "c.7z", "src", "--level", "huge"}, 2, "unknown level"}}) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(cli(c.args, &out, dir.path()), c.status);
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(dir / "c.7z"));
}
