// Handing an archive to an installed antivirus: argument splitting, the command, and a real clamscan run.
#include "scan/external.h"
#include "scan_fixtures.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

using common::ScriptedInteraction;
using scan_test::eicar;
using scan_test::Place;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// EVP_Digest hashes in one call and sets `n` to the digest length, 16 for MD5, so just that part
// of the larger buffer is turned into hex.
std::string md5Hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
    return kel_test::hex(md, n, false);
}

} // namespace

TEST(ExternalScan, ParametersAreSplitAsAShellWouldWithoutRunningOne) {
    struct Case {
        const char* text;
        std::optional<Words> words;
    };
    // Besides plain splitting, the cases fix these rules: a backslash escapes inside double quotes
    // but is literal inside single ones; quoted and bare text that touch form one word; a pair of
    // empty quotes is an empty word; shell operators are ordinary text. Empty input gives an empty
    // list, while an unclosed quote gives nullopt, so callers can tell "no arguments" from
    // "malformed".
    const Case cases[] = {
        {"\"%f\"", Words{"%f"}},
        {"  -r   --bell \"%f\" ", Words{"-r", "--bell", "%f"}},
        {"-d 'my db.hdb' \"%f\"", Words{"-d", "my db.hdb", "%f"}},
        {"a\\ b \"c\\\"d\" 'e\\f'", Words{"a b", "c\"d", "e\\f"}},
        {"$(rm -rf ~) `id` ; | > x", Words{"$(rm", "-rf", "~)", "`id`", ";", "|", ">", "x"}},
        {"--log=\"/tmp/scan log\".txt", Words{"--log=/tmp/scan log.txt"}},
        {"\"\" ''", Words{"", ""}},
        {"", Words{}},
        {"\"open", std::nullopt},
        {"'open", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scan::splitArguments(c.text), c.words);
    }
}

TEST(ExternalScan, PercentFBecomesTheFolderAndIsNotAppendedAgain) {
    // The spaces matter: in "-r %f" the placeholder is not quoted, yet the folder must arrive as
    // one argument, so it has to be put in after the splitting.
    const fs::path folder = "/tmp/work dir/my archive";
    struct Case {
        const char* parameters;
        Words arguments;
    };
    const Case cases[] = {
        {"\"%f\"", {folder.string()}},
        {"-r %f", {"-r", folder.string()}},
        {"--move=%f/quarantine \"%f\"", {"--move=" + folder.string() + "/quarantine", folder.string()}},
        {"-r", {"-r", folder.string()}},
        {"", {folder.string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        auto command = scan::buildExternalCommand("/usr/bin/clamscan", c.parameters, folder);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->program, "/usr/bin/clamscan");
        EXPECT_EQ(command->arguments, c.arguments);
    }
    // An unclosed quote must give no command at all, not one with guessed arguments.
    EXPECT_FALSE(scan::buildExternalCommand("/usr/bin/clamscan", "\"%f", folder));
}

TEST(ExternalScan, ConsoleProgramsAndTheTerminal) {
    Place place;
    writeFile(place / "scan.sh", "#!/bin/sh\necho hi\n");
    EXPECT_TRUE(scan::isConsoleProgram(place / "scan.sh"));
    EXPECT_TRUE(scan::isConsoleProgram("/bin/sh"));
    const fs::path gui = testing_support::binDir() / "bramble";
    // The check runs only where the graphical program has been built.
    if (fs::exists(gui)) {
        EXPECT_FALSE(scan::isConsoleProgram(gui)) << "the Qt program links the display libraries";
    }

    auto wrapped = scan::inTerminal("/usr/bin/x-terminal-emulator", {"/usr/bin/clamscan", {"-d", "a b", "/x"}});
    EXPECT_EQ(wrapped.program, "/usr/bin/x-terminal-emulator");
    // Nine words: "-e", "sh", "-c", the script, "sh" as the script's $0, then the program and its
    // three arguments. Passing those as separate words keeps "a b" whole without quoting. The
    // script, at index 3, is tested below by running it.
    ASSERT_EQ(wrapped.arguments.size(), 9u);
    EXPECT_EQ(Words(wrapped.arguments.begin(), wrapped.arguments.begin() + 3), (Words{"-e", "sh", "-c"}));
    EXPECT_EQ(Words(wrapped.arguments.begin() + 4, wrapped.arguments.end()),
              (Words{"sh", "/usr/bin/clamscan", "-d", "a b", "/x"}));
    // The fixed script waits for Enter and leaves the program's status in the window.
    std::string out;
    // Run as the terminal would, with no one to press Enter (standard input at its end).
    platform::runAndWait("sh", {"-c", "sh -c \"$0\" \"$@\" </dev/null", wrapped.arguments[3], "sh", "printf", "%s|", "a b", "$HOME"},
                         {}, &out);
    // printf repeats "%s|" for each argument, giving "a b|" and "$HOME|". The variable left
    // unexpanded shows that the arguments are not read by a shell a second time. The 12 characters
    // end with the line break and the "[" that opens the script's own text.
    EXPECT_EQ(out.substr(0, 12), "a b|$HOME|\n[");
}

TEST(ExternalScan, ClamscanFindsTheEicarEntryOfTheExtractedArchive) {
    auto clamscan = scan::defaultAntivirus();
    if (!clamscan) GTEST_SKIP() << "clamscan (package clamav) is not installed";
    Place place;
    kel_test::Archive a;
    a.entries = {{"tools\\eicar.com", eicar()}, {"readme.txt", "nothing to see\n"}};
    ScriptedInteraction ui;
    auto window = place.open(a, "my archive.kel", ui);
    ASSERT_EQ(window.TF, "KEL");

    // If nothing was extracted, the empty path makes the next expectation fail instead of reading
    // an empty optional.
    const fs::path folder = scan::extractForExternalScan(window, ui).value_or("");
    EXPECT_EQ(folder, place.work() / "my archive");
    ASSERT_TRUE(fs::exists(folder / "tools" / "eicar.com"));

    // clamscan has no signatures offline: a one-line hash database for the test file.
    const fs::path database = place / "eicar.hdb";
    // A line of an .hdb file is hash:size:name. 68 is the length of the EICAR test file in bytes
    // and has to match, since clamscan compares size as well as hash.
    writeFile(database, md5Hex(eicar()) + ":68:Bramble.Test.EICAR\n");
    // -d makes clamscan load this database instead of the installed ones. Both paths are quoted
    // because the parameter string is split at spaces, and the extracted folder is called "my
    // archive".
    auto command = scan::buildExternalCommand(clamscan->string(), "-r -d \"" + database.string() + "\" \"%f\"", folder);
    ASSERT_TRUE(command);
    std::string report;
    const int status = platform::runAndWait(command->program, command->arguments, {}, &report);
    EXPECT_EQ(status, 1) << report; // 1: something was found
    // clamscan adds ".UNOFFICIAL" to names that come from a database without an official
    // signature.
    EXPECT_NE(report.find((folder / "tools" / "eicar.com").string() + ": Bramble.Test.EICAR.UNOFFICIAL FOUND"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("readme.txt: Bramble"), std::string::npos) << report;
}

TEST(ExternalScan, NothingIsHandedOverWhenNothingWasExtracted) {
    Place place;
    kel_test::Archive a;
    a.passwordField = kel_test::digestField("secret", "12345678");
    a.entries = {{"eicar.com", eicar()}};
    ScriptedInteraction ui;
    ui.passwords = {"secret"};
    auto window = place.open(a, "locked.kel", ui);
    // The right password opens the archive and its entry is listed, so the failure below can be
    // put down to the extraction.
    ASSERT_EQ(window.rows.size(), 1u);
    // A second interaction gives the wrong password to the extraction alone and keeps its messages
    // apart from those of opening.
    ScriptedInteraction wrong;
    wrong.passwords = {"wrong"};
    // The empty optional tells the caller that there is no folder to give to the antivirus.
    EXPECT_FALSE(scan::extractForExternalScan(window, wrong));
    EXPECT_TRUE(wrong.saw("Password Invalid")) << ::testing::PrintToString(wrong.texts_());
}
