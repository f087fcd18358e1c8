// Skins without widgets: the style table, the style file and the colour numbers.
#include "appearance/skin.h"
#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using namespace appearance;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Checks the skin code that needs no window: the style-name table, the colour-number parser, the
// style file and the colours in the settings store. The file tests share this fixture, which
// points the configuration folder and the program folder at two subfolders of one temporary
// folder, so reads and writes stay inside it. The program folder is created up front while the
// configuration folder is left absent, because the first write has to make it. The table and
// parser tests use no folder at all.
class SkinFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("BRAMBLE_HOME", (dir / "config").c_str(), 1);
        std::filesystem::create_directories(dir / "program");
        platform::setProgramFolderForTesting(dir / "program");
    }
    // The environment belongs to the whole process, so without this a later test would still look
    // into this test's folder.
    void TearDown() override {
        ::unsetenv("BRAMBLE_HOME");
        platform::setProgramFolderForTesting({});
    }
    TempDir dir;
};

} // namespace

TEST(Skin, StyleTable) {
    const std::pair<const char*, int> rows[] = {{"3D Hover", 12},   {"Windows 16", 1}, {"Windows 32", 2},
                                                {"Windows XP", 3},  {"Machintos", 4},  {"Java Metal", 5},
                                                {"Office XP", 9},   {"KDE 2", 14},     {"Oval Flat", 13},
                                                {"Simple Flat", 7}, {"Transparent", 11}, {"Netscape 6", 6}};
    for (const auto& [name, type] : rows) EXPECT_EQ(buttonTypeForStyle(name), type) << name;
    // Names must match exactly: a change of case, a doubled blank or another spelling finds
    // nothing. The path is in the list because readStyleName() returns its file's own path when no
    // style is stored.
    for (const char* other : {"", "kde 2", "Windows  XP", "Macintosh", "/home/u/.config/bramble/Data.drX"})
        EXPECT_EQ(buttonTypeForStyle(other), std::nullopt) << other;
    // The chooser offers every style but "KDE 2", each one known to the table.
    std::set<std::string_view> offered(kChooserStyles.begin(), kChooserStyles.end());
    // The twelve names in the table less "KDE 2" leave eleven, and the set drops duplicates, so
    // these are eleven different names.
    EXPECT_EQ(offered.size(), 11u);
    EXPECT_EQ(offered.count("KDE 2"), 0u);
    for (auto name : kChooserStyles) EXPECT_TRUE(buttonTypeForStyle(name)) << name;
    EXPECT_EQ(kChooserStyles[7], "Netscape 6");
}

TEST(Skin, ThirtyTwoSkinnedButtonsEachOnce) {
    // Pairs in a set collapse when repeated, so a button listed twice would not add to the count.
    std::set<std::pair<std::string_view, std::string_view>> unique;
    for (const auto& b : kSkinnedButtons) unique.insert({b.window, b.button});
    EXPECT_EQ(unique.size(), 32u);
    EXPECT_EQ(unique.count({"frmMain", "cmdBackground"}), 0u); // "Change Background" keeps its own look
    EXPECT_TRUE(isSkinnedWindow("frPic"));
    EXPECT_FALSE(isSkinnedWindow("Form1"));
}

TEST(Skin, ColourNumbers) {
    // 2147483663 is 0x8000000F, and -2147483633 is the same 32 bits read as signed (2147483663 -
    // 4294967296). Blanks around a number are ignored, but a trailing letter, a fraction or a hex
    // prefix rejects the whole text, as does 4294967296, one past the largest 32-bit value.
    const struct {
        const char* text;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"255", 255u},          {"16777215", 0xFFFFFFu}, {" 65280 ", 0xFF00u}, {"2147483663", kButtonFace},
        {"-2147483633", kButtonFace}, {"abc", std::nullopt}, {"", std::nullopt}, {"12abc", std::nullopt},
        {"-", std::nullopt},    {"4294967296", std::nullopt}, {"1.5", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseColourNumber(c.text), c.number) << c.text;
}

TEST_F(SkinFileTest, StyleIsReadFromTheConfigurationElseBesideTheProgram) {
    // Nothing anywhere: the value is the file's own path, which names no style.
    EXPECT_EQ(readStyleName(), (dir / "program" / "Data.drX").string());
    writeFile(dir / "program" / "Data.drX", "[HProcess]\nBox2=  KDE 2  \n");
    EXPECT_EQ(readStyleName(), "KDE 2");
    EXPECT_EQ(buttonTypeForStyle(readStyleName()), 14);
    // Section and key match in any case, CRLF line ends are accepted, and the 400 characters are
    // cut to the first kStyleNameMax.
    writeFile(dir / "program" / "Data.drX", "[hprocess]\r\nbox2=" + std::string(400, 'x') + "\r\n");
    EXPECT_EQ(readStyleName(), std::string(kStyleNameMax, 'x'));
    // Box2 under another section does not count, so the path comes back as the value.
    writeFile(dir / "program" / "Data.drX", "[Other]\nBox2=Office XP\n");
    EXPECT_EQ(readStyleName(), (dir / "program" / "Data.drX").string());

    // The first write starts from the program's file and lands in the configuration folder.
    writeFile(dir / "program" / "Data.drX", "; theirs\n[Other]\nKeep=1\n[HProcess]\nBox2=Windows XP\n");
    EXPECT_TRUE(writeStyleName("Java Metal"));
    // Just the Box2 value changes; the comment line, the other section and their order are carried
    // over.
    EXPECT_EQ(readFile(dir / "config" / "Data.drX"), "; theirs\n[Other]\nKeep=1\n[HProcess]\nBox2=Java Metal\n");
    EXPECT_EQ(readFile(dir / "program" / "Data.drX"), "; theirs\n[Other]\nKeep=1\n[HProcess]\nBox2=Windows XP\n");
    // Both files name a style now, and the one in the configuration folder wins.
    EXPECT_EQ(readStyleName(), "Java Metal");
}

TEST_F(SkinFileTest, AStyleFileThatCannotBeWrittenKeepsTheOldOne) {
    ASSERT_TRUE(writeStyleName("Office XP"));
    // The configuration folder is a file now: the write fails and the old style is still read.
    std::filesystem::rename(dir / "config", dir / "config-moved");
    // A plain file in the folder's place makes the write fail even for root, whom permission bits
    // would not stop.
    writeFile(dir / "config", "not a folder");
    EXPECT_FALSE(writeStyleName("Oval Flat"));
    std::filesystem::remove(dir / "config");
    std::filesystem::rename(dir / "config-moved", dir / "config");
    EXPECT_EQ(readStyleName(), "Office XP");
}

TEST_F(SkinFileTest, ColoursInTheSettingsStore) {
    platform::RegistryStore store;
    EXPECT_EQ(readSkinColours(store).button, std::nullopt);
    writeSkinColours(store, 0x0000FF, kButtonFace);
    EXPECT_EQ(store.readTextOrEmpty("HKEY_CLASSES_ROOT\\Tessmar\\Data", "WarnaCOLOR"), "255");
    // The button face is written in its unsigned form, although the parser takes the negative one
    // too.
    EXPECT_EQ(store.readTextOrEmpty("HKEY_CLASSES_ROOT\\Tessmar\\Data", "WarnaOVER"), "2147483663");
    EXPECT_EQ(readSkinColours(store).button, 255u);
    EXPECT_EQ(readSkinColours(store).hover, kButtonFace);
    // One unreadable colour must not take the other with it.
    store.writeText("HKEY_CLASSES_ROOT\\Tessmar\\Data", "WarnaCOLOR", "abc");
    EXPECT_EQ(readSkinColours(store).button, std::nullopt);
    EXPECT_EQ(readSkinColours(store).hover, kButtonFace);
}
