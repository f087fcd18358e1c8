// The registry operations, the shell registration in the store and the "Tessmar\Data" settings.
#include "shell/associations.h"
#include "shell/registry_ops.h"
#include "shell/settings.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

using namespace shell;
using shell_tests::ShellTest;

namespace {
// The blank in the folder name puts quoting to the test: without quotes around the program, a
// command line would split after "/opt/tools".
const std::filesystem::path kProgram = "/opt/tools dir/bramble";
}

// Creating A\B\C must also make its parent A\B. The deletions then go from the inside out, because
// a key that still has a subkey is not removed.
TEST_F(ShellTest, RegistryOperations) {
    platform::RegistryStore store;
    CreateRegKey(store, kClassesRoot, "A\\B\\C");
    EXPECT_TRUE(store.keyExists("HKEY_CLASSES_ROOT\\A\\B"));
    WriteRegText(store, kClassesRoot, "A\\B", "", "default");
    // The explicit length 8 counts "cut", the zero byte and "here" (3 + 1 + 4). Built from the
    // literal alone, the string would end at the zero and the cut on reading would go untested.
    WriteRegText(store, kClassesRoot, "A\\B", "named", std::string("cut\0here", 8));
    EXPECT_EQ(ReadRegText(store, kClassesRoot, "A\\B", ""), "default");
    EXPECT_EQ(ReadRegText(store, kClassesRoot, "A\\B", "named"), "cut"); // up to the first zero
    EXPECT_EQ(ReadRegText(store, kClassesRoot, "A\\Missing", ""), "");

    DeleteRegKey(store, kClassesRoot, "A\\B"); // still has "C": stays
    EXPECT_EQ(ReadRegText(store, kClassesRoot, "A\\B", ""), "default");
    DeleteRegKey(store, kClassesRoot, "A\\B\\C");
    DeleteRegValue(store, kClassesRoot, "A\\B", "");
    // A missing value and a missing key both read as "", so keyExists below has to tell whether
    // the key itself is gone.
    EXPECT_EQ(ReadRegText(store, kClassesRoot, "A\\B", ""), "");
    // The same call that did nothing above now works, since "C" is gone. The test has not deleted
    // "named", so values do not hold a key in place the way subkeys do.
    DeleteRegKey(store, kClassesRoot, "A\\B");
    EXPECT_FALSE(store.keyExists("HKEY_CLASSES_ROOT\\A\\B"));
    DeleteRegKey(store, kClassesRoot, "Nothing\\Here"); // ignored
}

// The program path is quoted, then come a slash with the action letter and a bare %1 that carries
// no quotes of its own.
TEST_F(ShellTest, CommandLines) {
    EXPECT_EQ(commandLine(kProgram, 'U'), "\"/opt/tools dir/bramble\" /U %1");
    EXPECT_EQ(commandLine(std::filesystem::path("/") / "bramble", 'G'), "\"/bramble\" /G %1"); // one separator at the root
}

TEST_F(ShellTest, OwnTypesAtEveryStart) {
    platform::RegistryStore store;
    RegisterOwnTypes(store, kProgram);
    // The icon path starts from the program's folder, not from the program file, and both archive
    // types share the one icon.
    const std::string icon = "/opt/tools dir/icon/KEL.ico";
    // Each row names the default value of a key. The two "Add to" entries for folders go under the
    // local machine's Software\Classes, the rest straight under the classes root, and the letter
    // after the slash tells the actions apart.
    const struct {
        std::string_view root, key, value;
    } expected[] = {
        {kClassesRoot, "Bramble Archiver File", "Bramble Archiver"},
        {kClassesRoot, ".kel", "Bramble Archiver File"},
        {kClassesRoot, "Bramble Archiver File\\shell\\open\\command", "\"/opt/tools dir/bramble\" /U %1"},
        {kClassesRoot, "Bramble Archiver File\\DefaultIcon", icon},
        {kLocalMachine, "Software\\Classes\\Folder\\shell\\Add to KEL\\command", "\"/opt/tools dir/bramble\" /A %1"},
        {kLocalMachine, "Software\\Classes\\Folder\\shell\\Add to DUN\\command", "\"/opt/tools dir/bramble\" /B %1"},
        {kClassesRoot, "Bramble Archiver File\\shell\\Extract with bramble\\command", "\"/opt/tools dir/bramble\" /E %1"},
        {kClassesRoot, "DUN File\\shell\\Extract with bramble\\command", "\"/opt/tools dir/bramble\" /C %1"},
        {kClassesRoot, "DUN File", "Bramble Archiver"},
        {kClassesRoot, ".dun", "DUN File"},
        {kClassesRoot, "DUN File\\shell\\open\\command", "\"/opt/tools dir/bramble\" /O %1"},
        {kClassesRoot, "DUN File\\DefaultIcon", icon},
    };
    for (const auto& e : expected) EXPECT_EQ(ReadRegText(store, e.root, e.key, ""), e.value) << e.key;

    // Removed by hand, moved: the next start writes it again with the new path.
    DeleteRegValue(store, kClassesRoot, ".kel", "");
    // Two cases in one call: ".kel" is gone and must come back, while the DUN command still holds
    // the old path and must be overwritten. Registration that skipped existing values would fail
    // the second check.
    RegisterOwnTypes(store, "/usr/bin/bramble");
    EXPECT_EQ(ReadRegText(store, kClassesRoot, ".kel", ""), "Bramble Archiver File");
    EXPECT_EQ(ReadRegText(store, kClassesRoot, "DUN File\\shell\\open\\command", ""), "\"/usr/bin/bramble\" /O %1");
}

// The store lives through the whole loop, so what earlier types leave behind after unchecking must
// not show up as a checked box for a later one.
TEST_F(ShellTest, CheckedTypesAreReadBackAndUncheckingLeavesTheExtensionKey) {
    platform::RegistryStore store;
    EXPECT_EQ(ReadAssociationState(store, kProgram), AssociationState{});
    for (const auto& t : kForeignTypes) {
        SCOPED_TRACE(std::string(t.box));
        AssociationState boxes;
        // One box at a time: comparing the whole state then also catches a type that switches on
        // the box of another.
        boxes[t.id] = true;
        ApplyAssociations(store, kProgram, boxes);
        EXPECT_EQ(ReadAssociationState(store, kProgram), boxes);
        if (t.id == Foreign::Rar) {
            // The Rar box works on one fixed command key with the letter G, instead of a type key
            // and an extension of its own.
            EXPECT_EQ(ReadRegText(store, kClassesRoot, kRarCommandKey, ""), commandLine(kProgram, 'G'));
            EXPECT_FALSE(store.keyExists("HKEY_CLASSES_ROOT\\.rar")); // ".rar" is left alone
        } else {
            const std::string type(t.typeKey);
            EXPECT_EQ(ReadRegText(store, kClassesRoot, type, ""), "Bramble Archiver");
            EXPECT_EQ(ReadRegText(store, kClassesRoot, t.extension, ""), type);
            EXPECT_EQ(ReadRegText(store, kClassesRoot, type + "\\shell\\open\\command", ""),
                      commandLine(kProgram, t.letter));
            EXPECT_EQ(ReadRegText(store, kClassesRoot, type + "\\DefaultIcon", ""), "/opt/tools dir/icon/KEL.ico");
        }

        // An empty state means every box is unchecked, which takes back what the call above
        // registered.
        ApplyAssociations(store, kProgram, AssociationState{});
        // The extension still names the type at this point, as checked below, so the state cannot
        // be read from the extension key alone.
        EXPECT_EQ(ReadAssociationState(store, kProgram), AssociationState{});
        if (t.id != Foreign::Rar) {
            const std::string type(t.typeKey);
            // No recursion: the type key and its "shell\open" stay, the command and icon go.
            EXPECT_TRUE(store.keyExists("HKEY_CLASSES_ROOT\\" + type + "\\shell\\open"));
            EXPECT_FALSE(store.keyExists("HKEY_CLASSES_ROOT\\" + type + "\\shell\\open\\command"));
            EXPECT_FALSE(store.keyExists("HKEY_CLASSES_ROOT\\" + type + "\\DefaultIcon"));
            EXPECT_EQ(ReadRegText(store, kClassesRoot, t.extension, ""), type);
        }
    }
}

// A box counts as checked, and its command may be removed, only when the stored text is the
// command line of this very program path. Here the foreign command must come through both reading
// and unchecking unchanged.
TEST_F(ShellTest, RarCommandOfAnotherProgramIsLeftAlone) {
    platform::RegistryStore store;
    const std::string theirs = "\"/usr/bin/unrar-gui\" \"%1\"";
    WriteRegText(store, kClassesRoot, kRarCommandKey, "", theirs);
    EXPECT_FALSE(ReadAssociationState(store, kProgram)[Foreign::Rar]);
    ApplyAssociations(store, kProgram, AssociationState{});
    EXPECT_EQ(ReadRegText(store, kClassesRoot, kRarCommandKey, ""), theirs);

    // Ours, written by a copy of the program elsewhere, is theirs too for this copy.
    WriteRegText(store, kClassesRoot, kRarCommandKey, "", commandLine("/elsewhere/bramble", 'G'));
    ApplyAssociations(store, kProgram, AssociationState{});
    EXPECT_EQ(ReadRegText(store, kClassesRoot, kRarCommandKey, ""), commandLine("/elsewhere/bramble", 'G'));
}

// ---- settings ----

TEST_F(ShellTest, ViewSettingsLastYesWinsAndFillTheOptions) {
    platform::RegistryStore store;
    common::WindowModel model;
    ConfigurationOptions options;
    ApplyViewSettings(model, store, &options); // nothing stored: the defaults
    EXPECT_EQ(model.listView, kReport);
    EXPECT_FALSE(model.gridLines);
    EXPECT_EQ(options, ConfigurationOptions{});

    // The values are looked at in the order of the columns and a later "Y" beats an earlier one: N
    // N Y Y gives kReport, Y Y N N gives kSmallIcons. A lower case "y" is no yes, so the last row
    // falls back to the default report view.
    const struct {
        const char *icon, *iconBesar, *list, *report;
        int view;
    } cases[] = {
        {"Y", "N", "N", "N", kLargeIcons}, {"N", "Y", "N", "N", kSmallIcons}, {"N", "N", "Y", "N", kList},
        {"N", "N", "Y", "Y", kReport},     {"Y", "Y", "N", "N", kSmallIcons}, {"y", "N", "N", "N", kReport},
    };
    // All four values are written in every round, so no "Y" of the previous case can decide the
    // next one.
    for (const auto& c : cases) {
        store.writeText(kSettingsKey, "icon", c.icon);
        store.writeText(kSettingsKey, "iconBESAR", c.iconBesar);
        store.writeText(kSettingsKey, "LIST", c.list);
        store.writeText(kSettingsKey, "REPORT", c.report);
        // A fresh model and fresh options keep a result from an earlier case from passing for this
        // one.
        common::WindowModel m;
        ConfigurationOptions o;
        ApplyViewSettings(m, store, &o);
        EXPECT_EQ(m.listView, c.view) << c.icon << c.iconBesar << c.list << c.report;
        EXPECT_EQ(o.view, c.view);
    }
    // The same rule holds for the grid lines: "y" leaves them off, and "Y" turns them on in both
    // the model and the options.
    store.writeText(kSettingsKey, "LINE", "y");
    ApplyViewSettings(model, store, &options);
    EXPECT_FALSE(model.gridLines);
    store.writeText(kSettingsKey, "LINE", "Y");
    ApplyViewSettings(model, store, &options);
    EXPECT_TRUE(model.gridLines);
    EXPECT_TRUE(options.gridLines);
}

// Each stored letter decides whether the description shows, whether the timer runs and how wide
// the list is: 465 beside a visible description, 681 without one. "N" does not mean hidden; it
// starts the timer and selects Automatic, while "T" selects Hide.
TEST_F(ShellTest, CommentModes) {
    platform::RegistryStore store;
    const struct {
        const char* stored;
        bool visible, timer;
        int width;
        CommentMode selected;
    } cases[] = {
        {"Y", true, false, 465, CommentMode::Show},
        {"T", false, false, 681, CommentMode::Hide},
        {"N", false, true, 681, CommentMode::Automatic},
        {"y", false, false, 681, CommentMode::Automatic}, // lower case changes nothing
        {"", false, false, 681, CommentMode::Automatic},
    };
    for (const auto& c : cases) {
        store.writeText(kSettingsKey, "DESKRIPSI", c.stored);
        // Unknown letters leave the model untouched, so the expected values of the last two rows
        // hold only for a new model.
        common::WindowModel model;
        ConfigurationOptions options;
        // The stored text comes back as it is, even when it is not one of the known letters.
        EXPECT_EQ(ApplyCommentMode(model, store, &options), c.stored);
        EXPECT_EQ(model.descriptionVisible, c.visible) << c.stored;
        EXPECT_EQ(model.alexRunning, c.timer) << c.stored;
        EXPECT_EQ(model.listWidth, c.width) << c.stored;
        EXPECT_EQ(options.comment, c.selected) << c.stored;
    }
}

TEST_F(ShellTest, SaveConfigurationWritesEveryValueAndSurvivesARestart) {
    common::WindowModel model;
    {
        // The inner scope ends this store before the second one opens, so the later checks depend
        // on what was saved and not on values kept in the object.
        platform::RegistryStore store;
        ConfigurationOptions chosen;
        chosen.view = kList;
        chosen.gridLines = true;
        chosen.comment = CommentMode::Show;
        // Saving also applies the choice to the model at once, and returns the letter stored for
        // the comment mode: "Y" for Show here, "T" for Hide further down.
        EXPECT_EQ(SaveConfiguration(model, store, chosen), "Y");
        EXPECT_EQ(model.listView, kList);
        EXPECT_TRUE(model.gridLines);
        EXPECT_TRUE(model.descriptionVisible);
        // The view is kept as four flags of which one is "Y". The "N" values have to be written
        // too: with the last yes winning, an old "Y" in REPORT would override LIST.
        const std::pair<const char*, const char*> values[] = {{"LIST", "Y"},  {"REPORT", "N"},   {"icon", "N"},
                                                              {"iconBESAR", "N"}, {"LINE", "Y"}, {"DESKRIPSI", "Y"}};
        for (const auto& [name, value] : values) EXPECT_EQ(store.readTextOrEmpty(kSettingsKey, name), value) << name;
        SaveBackgroundPicture(store, "/pics/strip.jpg");
    }
    // A new start reads the same.
    platform::RegistryStore store;
    common::WindowModel restarted;
    ConfigurationOptions shown;
    // The two calls fill different parts of the same options: this one the view and the grid
    // lines, the next one the comment mode.
    ApplyViewSettings(restarted, store, &shown);
    ApplyCommentMode(restarted, store, &shown);
    EXPECT_EQ(restarted.listView, kList);
    EXPECT_TRUE(restarted.gridLines);
    EXPECT_TRUE(restarted.descriptionVisible);
    EXPECT_EQ(shown.view, kList);
    EXPECT_EQ(shown.comment, CommentMode::Show);
    EXPECT_EQ(LoadBackgroundPicture(store), "/pics/strip.jpg");

    // Unchecking the grid lines stores "N" and leaves the list as the box left it.
    ConfigurationOptions plain;
    plain.comment = CommentMode::Hide;
    EXPECT_EQ(SaveConfiguration(restarted, store, plain), "T");
    EXPECT_EQ(store.readTextOrEmpty(kSettingsKey, "LINE"), "N");
    // Default options carry the report view, so this save moves the "Y" from LIST to REPORT.
    EXPECT_EQ(store.readTextOrEmpty(kSettingsKey, "REPORT"), "Y");
    EXPECT_FALSE(restarted.descriptionVisible);
    EXPECT_EQ(restarted.listWidth, 681);
}

TEST_F(ShellTest, ASettingThatCannotBeWrittenLosesNothingElse) {
    platform::RegistryStore store;
    common::WindowModel model;
    ConfigurationOptions chosen;
    // Small icons are stored as "Y" in iconBESAR, which is the value looked for after the failed
    // save.
    chosen.view = kSmallIcons;
    SaveConfiguration(model, store, chosen);
    const std::string before = testing_support::readFile(store.file());
    // The store's temporary file cannot be made (a folder holds its name, which even root cannot
    // open for writing): every write fails, silently, and the old values stay.
    const auto blocker = store.file().string() + ".tmp" + std::to_string(::getpid());
    // The folder is made only after the first save, which needs that name free to put the old
    // values in place.
    std::filesystem::create_directory(blocker);
    chosen.view = kList;
    SaveConfiguration(model, store, chosen);
    EXPECT_EQ(testing_support::readFile(store.file()), before);
    // The same store object must give the old value as well, so a failed write may not leave the
    // new choice behind in memory.
    EXPECT_EQ(store.readTextOrEmpty(kSettingsKey, "iconBESAR"), "Y");
    std::filesystem::remove(blocker);
}
