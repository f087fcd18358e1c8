// The desktop's view of the registration, checked with the desktop's own tools in a private
// desktop: desktop-file-validate, update-mime-database, xdg-mime and gio.
#include "shell/desktop.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace shell;
using shell_tests::ShellTest;
using testing_support::haveProgram;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

namespace fs = std::filesystem;

namespace {

// Cuts at the end only, so an answer printed as one line with a newline compares equal to a plain
// name. The empty check comes first because `back()` must not be called on an empty string.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Tests the owner's execute bit. A missing file makes `stat` fail and counts as not executable, so
// a caller needs no separate check that the file exists.
bool executable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

/// Waits until the file is there and complete (the programs started run on their own).
std::string waitForFile(const fs::path& file) {
    // At most 200 rounds of 50 ms, so a program that does not start costs about ten seconds
    // instead of hanging the test.
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(file) && fs::file_size(file) > 0) {
            // The shell creates the file before its loop has written the last argument, so a size
            // above zero may still be half the text. One more pause lets the writer finish.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return readFile(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Giving up returns an empty string, which differs from any expected argument list and so
    // fails the caller's comparison.
    return {};
}

// Gives each test a fake program, the folders the desktop tools will read and a registry store,
// all below the scratch folder. Tests register the program and then ask the real tools, or read
// the written files, to see what came of it.
class DesktopTest : public ShellTest {
protected:
    // Runs after the base constructor has set the environment, so `desktopFolders()` already
    // answers with scratch paths.
    void SetUp() override {
        folders = desktopFolders();
        // A stand-in for the program in a folder whose name needs quoting: it writes down its
        // arguments, one a line.
        program = dir / "Tools \"q\" $HOME" / "bramble";
        fs::create_directories(program.parent_path());
        // The script finds its own folder through `$0`, so the record lands beside whichever copy
        // was started. Writing one argument a line shows whether a path with spaces arrived whole:
        // two arguments give two lines, a split path gives more.
        writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/started.txt\"\n");
        // The desktop can start the script only with an execute bit, and a freshly written file
        // need not have one.
        fs::permissions(program, fs::perms::owner_all);
    }
    // Blocks until the record appears. Call it only when a start is expected; otherwise it waits
    // out the whole limit and returns an empty string.
    std::string started() { return waitForFile(program.parent_path() / "started.txt"); }
    // The exit code is dropped on purpose: a tool that fails prints no matching name, and the
    // caller's comparison then reports what was printed.
    std::string query(std::vector<std::string> args) {
        std::string out;
        run("xdg-mime", args, &out);
        return trimmed(out);
    }

    // A snapshot taken in `SetUp`. It does not follow later changes to the environment, which is
    // why the first test calls `desktopFolders()` a second time.
    DesktopFolders folders;
    fs::path program;
    platform::RegistryStore store;
};

} // namespace

// Proves both sources of the folders: the XDG variables when set, and otherwise places under the
// program's own home.
TEST_F(DesktopTest, FoldersFollowXdgAndMoveWithTheConfiguration) {
    EXPECT_EQ(folders.dataHome, dir / "data");
    EXPECT_EQ(folders.configHome, dir / "config");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // The variables were removed behind the back of `env`, but it saved their earlier values at
    // the first `set`, so its destructor still restores them.
    const DesktopFolders moved = desktopFolders();
    // The fallback lies under BRAMBLE_HOME rather than the user's real home, so a moved
    // configuration takes its desktop files along.
    EXPECT_EQ(moved.dataHome, dir / "home" / "xdg-data");
    EXPECT_EQ(moved.configHome, dir / "home" / "xdg-config");
}

// Checks first by reading files, which needs no desktop tool, and then validates every entry with
// all associations switched on.
TEST_F(DesktopTest, EveryFileOfOursIsWrittenAndValid) {
    registerAtStart(store, program, folders);
    const fs::path data = folders.dataHome;
    for (const char* name : {"bramble.desktop", "bramble-open-kel.desktop", "bramble-open-dun.desktop",
                             "bramble-add-kel.desktop", "bramble-add-dun.desktop", "bramble-extract-kel.desktop",
                             "bramble-extract-dun.desktop"})
        EXPECT_TRUE(fs::exists(data / "applications" / name)) << name;
    // Start-up registers the program's own two types. An entry for a foreign type such as zip has
    // to wait until its box is checked.
    EXPECT_FALSE(fs::exists(data / "applications" / "bramble-zip.desktop")); // not associated
    EXPECT_TRUE(fs::exists(data / "mime" / "packages" / "bramble.xml"));
    EXPECT_TRUE(fs::exists(data / "icons" / "hicolor" / "scalable" / "apps" / "bramble.svg"));
    // Existence is not enough for these: the file managers expect service menus and scripts in a
    // user's folder to carry the execute bit. The Nemo actions below are plain descriptions and
    // are checked for presence only.
    for (const char* name : {"bramble-folder.desktop", "bramble-extract-kel.desktop", "bramble-extract-dun.desktop"})
        EXPECT_TRUE(executable(data / "kio" / "servicemenus" / name)) << name;
    for (const char* name : {"Add to KEL", "Add to DUN", "Extract with bramble"})
        EXPECT_TRUE(executable(data / "nautilus" / "scripts" / name)) << name;
    for (const char* name : {"bramble-add-kel", "bramble-add-dun", "bramble-extract-kel", "bramble-extract-dun"})
        EXPECT_TRUE(fs::exists(data / "nemo" / "actions" / (std::string(name) + ".nemo_action"))) << name;

    const std::string menu = readFile(data / "applications" / "bramble.desktop");
    // The folder name holds a space, quotes and a dollar sign, so the command has to begin with a
    // quoted path.
    EXPECT_NE(menu.find("\nExec=\""), std::string::npos) << menu; // the quoting itself is proved by gio below
    // The main entry must show in the menu, while the helper entry that opens a KEL file must stay
    // out of it.
    EXPECT_EQ(menu.find("NoDisplay"), std::string::npos);
    EXPECT_NE(readFile(data / "applications" / "bramble-open-kel.desktop").find("NoDisplay=true"), std::string::npos);

    // Skipping this late keeps the checks above in force on machines without the validator.
    if (!haveProgram("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    // All five foreign types are turned on so that their entries exist too and go through the
    // validator with the others.
    ApplyAssociations(store, program, AssociationState{{true, true, true, true, true}});
    // The state is read back from the store instead of being passed on directly, so the files
    // reflect what was really saved.
    projectShellEntries(program, ReadAssociationState(store, program), folders);
    for (const auto& entry : fs::directory_iterator(data / "applications")) {
        // The folder can hold more than entries, for example the `mimeinfo.cache` that
        // `update-desktop-database` writes.
        if (entry.path().extension() != ".desktop") continue;
        std::string out;
        // The validator can print warnings and still exit with 0, so both the exit code and an
        // empty output are required.
        EXPECT_EQ(run("desktop-file-validate", {entry.path().string()}, &out), 0) << entry.path() << out;
        EXPECT_EQ(out, "") << entry.path();
    }
}

TEST_F(DesktopTest, TheMenuEntryOffersEveryKindTheWindowOpens) {
    // The installed entry and the user's copy declare the same types, so "Open With" lists
    // Bramble for a .zip or an .iso before Options was ever used.
    registerAtStart(store, program, folders);
    // The newline on each side makes the search match one whole line, so a longer or shorter list
    // of types fails.
    const std::string line = "\nMimeType=" + std::string(kOpenedMimeTypes) + "\n";
    const std::string installed = readFile(testing_support::sourceDir() / "data" / "bramble.desktop");
    EXPECT_NE(installed.find(line), std::string::npos) << installed;
    // The shipped entry names the bare program, to be found through PATH. The user's copy holds a
    // quoted full path, so below only the end of its command is compared.
    EXPECT_NE(installed.find("\nExec=bramble %f\n"), std::string::npos) << installed;
    const std::string user = readFile(folders.dataHome / "applications" / "bramble.desktop");
    EXPECT_NE(user.find(line), std::string::npos) << user;
    EXPECT_NE(user.find(" %f\n"), std::string::npos) << user;
    if (!haveProgram("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    // The shipped files are validated as they lie in the source tree, independent of anything
    // `registerAtStart` wrote.
    for (const char* name : {"bramble.desktop", "hatch.desktop", "bramble-open-kel.desktop", "bramble-open-dun.desktop"}) {
        std::string out;
        EXPECT_EQ(run("desktop-file-validate", {(testing_support::sourceDir() / "data" / name).string()}, &out), 0)
            << name << out;
        EXPECT_EQ(out, "") << name;
    }
}

// Does not call `registerAtStart`, so no `mimeapps.list` names a default and the answers come from
// the `MimeType` lines of the copied entries.
TEST_F(DesktopTest, TheInstalledEntriesAreTheDefaultsOfTheirKinds) {
    // As on a machine with nothing else installed for these kinds: the installed entries, once
    // the desktop database is built, are what "Open" of such a file starts.
    if (!haveProgram("xdg-mime") || !haveProgram("update-desktop-database"))
        GTEST_SKIP() << "xdg-utils or desktop-file-utils missing";
    // The scratch data folder plays the part of the system's one, which keeps the test off the
    // real installation.
    const fs::path apps = folders.dataHome / "applications";
    fs::create_directories(apps);
    for (const char* name : {"bramble.desktop", "hatch.desktop"})
        fs::copy_file(testing_support::sourceDir() / "data" / name, apps / name);
    std::string out;
    // Builds the cache that maps types to entries. Without it the queries below would have nothing
    // to consult, hence the ASSERT.
    ASSERT_EQ(run("update-desktop-database", {apps.string()}, &out), 0) << out;
    for (const char* type : {"application/zip", "application/x-cpio", "application/x-cd-image", "application/x-rpm",
                             "application/vnd.debian.binary-package", "application/vnd.squashfs", "application/x-xz-compressed-tar",
                             "application/zstd"})
        EXPECT_EQ(query({"query", "default", type}), "bramble.desktop") << type;
    // Either shipped entry may win for this type; the test only insists that the answer is one of
    // the two.
    const std::string sevenZip = query({"query", "default", "application/x-7z-compressed"});
    EXPECT_TRUE(sevenZip == "bramble.desktop" || sevenZip == "hatch.desktop") << sevenZip;
}

// Runs the real type detection over small files that carry just the opening bytes of each format.
TEST_F(DesktopTest, OwnTypesAreKnownToTheDesktop) {
    if (!haveProgram("xdg-mime") || !haveProgram("update-mime-database") || !haveProgram("gio"))
        GTEST_SKIP() << "xdg-utils, shared-mime-info or libglib2.0-bin missing";
    // Must come before the queries: it writes the MIME description and the entries they depend on.
    registerAtStart(store, program, folders);
    writeFile(dir / "a.kel", "KEL!header");
    writeFile(dir / "b.dun", "DUN!header");
    writeFile(dir / "renamed.bin", "KEL!header"); // the content decides when the name says nothing
    EXPECT_EQ(query({"query", "filetype", (dir / "a.kel").string()}), kKelMimeType);
    EXPECT_EQ(query({"query", "filetype", (dir / "b.dun").string()}), kDunMimeType);
    EXPECT_EQ(query({"query", "filetype", (dir / "renamed.bin").string()}), kKelMimeType);
    // Own types have a working default right after the first start, with no visit to the options.
    EXPECT_EQ(query({"query", "default", std::string(kKelMimeType)}), "bramble-open-kel.desktop");
    EXPECT_EQ(query({"query", "default", std::string(kDunMimeType)}), "bramble-open-dun.desktop");
}

// Follows one association through its whole life: another program's default, taken over, used,
// confirmed again and given back.
TEST_F(DesktopTest, CheckingZipTakesOverAndUncheckingGivesThePreviousDefaultBack) {
    if (!haveProgram("xdg-mime") || !haveProgram("gio")) GTEST_SKIP() << "xdg-utils or libglib2.0-bin missing";
    // The user's archiver was the default, and the file has lines of the user's own.
    writeFile(folders.dataHome / "applications" / "other-archiver.desktop",
              "[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\nMimeType=application/zip;\n");
    // Lets the desktop's own tool create `mimeapps.list`, so the code under test meets a file in
    // the form that tool writes.
    ASSERT_EQ(run("xdg-mime", {"default", "other-archiver.desktop", "application/zip"}), 0);
    fs::create_directories(folders.configHome);
    {
        // The appended text continues the last section and then opens a new one. Later checks look
        // for exactly these lines, to prove that rewriting the file keeps what does not concern
        // the program.
        std::string list = readFile(folders.configHome / "mimeapps.list");
        writeFile(folders.configHome / "mimeapps.list", list + "text/plain=editor.desktop;\n\n[Removed Associations]\n"
                                                               "image/png=viewer.desktop;\n");
    }
    // Confirms the starting point. Without it, a later "given back" could pass or fail for reasons
    // unrelated to the program.
    ASSERT_EQ(query({"query", "default", "application/zip"}), "other-archiver.desktop");

    registerAtStart(store, program, folders);
    // A fresh state has every box unchecked, so this one differs from the state at start in zip
    // alone.
    AssociationState zip;
    zip[Foreign::Zip] = true;
    applyAndProject(store, program, zip, folders);
    EXPECT_EQ(query({"query", "default", "application/zip"}), "bramble-zip.desktop");

    // The desktop starts the program with "/F" and the path, as a double-click in a file manager does.
    writeFile(dir / "x y.zip", "PK\x03\x04 not much of an archive");
    std::string out;
    // `gio open` returns once the program is launched, not when it is done; `started()` therefore
    // waits for the record.
    EXPECT_EQ(run("gio", {"open", (dir / "x y.zip").string()}, &out), 0) << out;
    // Two lines mean two arguments. The space in "x y.zip" and the odd characters in the program's
    // own path have both survived the quoting.
    EXPECT_EQ(started(), "/F\n" + (dir / "x y.zip").string() + "\n");

    // Again "OK" with the box checked changes nothing; then unchecked, the user's default is back.
    const std::string before = readFile(folders.configHome / "mimeapps.list");
    // Applying the same state twice must be byte for byte neutral. Adding the entry again would,
    // for example, leave its name in the list twice.
    applyAndProject(store, program, zip, folders);
    EXPECT_EQ(readFile(folders.configHome / "mimeapps.list"), before);
    applyAndProject(store, program, AssociationState{}, folders);
    EXPECT_EQ(query({"query", "default", "application/zip"}), "other-archiver.desktop");
    // The entry file has to go along with its line in the list; a leftover would still offer the
    // program for zip files.
    EXPECT_FALSE(fs::exists(folders.dataHome / "applications" / "bramble-zip.desktop"));
    const std::string after = readFile(folders.configHome / "mimeapps.list");
    EXPECT_NE(after.find("text/plain=editor.desktop;"), std::string::npos);
    // Searching for heading and line together proves that the line also stayed in its own section.
    EXPECT_NE(after.find("[Removed Associations]\nimage/png=viewer.desktop;"), std::string::npos);
    EXPECT_EQ(after.find("bramble-zip"), std::string::npos);
    // Dropping a foreign type must not disturb the program's own types.
    EXPECT_EQ(query({"query", "default", std::string(kKelMimeType)}), "bramble-open-kel.desktop");
}

// Covers a default that names a program with no entry here, in a file reached through a symbolic
// link.
TEST_F(DesktopTest, TheRarDefaultOfAnotherProgramIsLeftAlone) {
    // The user keeps the file in a dotfiles folder behind a link; the link stays a link.
    fs::create_directories(folders.configHome);
    fs::create_directories(dir / "dotfiles");
    writeFile(dir / "dotfiles" / "mimeapps.list", "[Default Applications]\napplication/vnd.rar=unrar-gui.desktop;\n");
    fs::create_symlink(dir / "dotfiles" / "mimeapps.list", folders.configHome / "mimeapps.list");
    // Starting adds the program's own types to the list, yet the rar line must come through
    // unchanged.
    registerAtStart(store, program, folders);
    const std::string list = readFile(folders.configHome / "mimeapps.list");
    EXPECT_NE(list.find("application/vnd.rar=unrar-gui.desktop;\n"), std::string::npos) << list;
    AssociationState rar;
    rar[Foreign::Rar] = true;
    applyAndProject(store, program, rar, folders);
    // Taking over puts the new entry in front and keeps the old one behind it in the same line.
    // That is what makes giving back simple: with the front name removed, the earlier line
    // remains.
    EXPECT_NE(readFile(folders.configHome / "mimeapps.list")
                  .find("application/vnd.rar=bramble-rar.desktop;unrar-gui.desktop;\n"),
              std::string::npos);
    applyAndProject(store, program, AssociationState{}, folders);
    EXPECT_NE(readFile(folders.configHome / "mimeapps.list").find("application/vnd.rar=unrar-gui.desktop;\n"),
              std::string::npos);
    // Writing a new file and renaming it over this path would replace the link, leaving the user's
    // real file out of date.
    EXPECT_TRUE(fs::is_symlink(folders.configHome / "mimeapps.list"));
    // Reads the target by its own path, to prove the changes arrived there and not in a separate
    // copy.
    EXPECT_NE(readFile(dir / "dotfiles" / "mimeapps.list").find("bramble-open-kel.desktop"), std::string::npos);
}

// Runs the written scripts directly, as a file manager would, with one selected name for each
// case.
TEST_F(DesktopTest, FileManagerScriptsStartTheProgramWithTheirSwitch) {
    registerAtStart(store, program, folders);
    const fs::path scripts = folders.dataHome / "nautilus" / "scripts";
    fs::create_directories(dir / "shown" / "My Folder");
    // The upper-case ending checks that the script recognises an archive whatever the case of its
    // extension.
    writeFile(dir / "shown" / "pack.KEL", "KEL!");
    writeFile(dir / "shown" / "pack.dun", "DUN!");
    // For a folder the two "Add" scripts pass /A or /B, and the extract script starts nothing. For
    // an archive it picks /E for KEL and /C for DUN.
    const struct {
        const char* script;
        const char* selected;
        const char* expected; // switch, or empty when the script must not start the program
    } cases[] = {
        {"Add to KEL", "My Folder", "/A"},   {"Add to DUN", "My Folder", "/B"},
        {"Add to KEL", "pack.KEL", ""},      {"Extract with bramble", "pack.KEL", "/E"},
        {"Extract with bramble", "pack.dun", "/C"}, {"Extract with bramble", "My Folder", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " on " + c.selected);
        // A record left by the previous case would satisfy `started()` at once, or fail a case
        // that expects no start. Removing a missing file is no error.
        fs::remove(program.parent_path() / "started.txt");
        // The selection is a bare name, relative to the folder given last, while the program must
        // receive the full path. Exit code 0 is expected even when the script declines to start
        // it.
        EXPECT_EQ(run((scripts / c.script).string(), {c.selected}, nullptr, dir / "shown"), 0);
        if (*c.expected) EXPECT_EQ(started(), std::string(c.expected) + "\n" + (dir / "shown" / c.selected).string() + "\n");
        else EXPECT_FALSE(fs::exists(program.parent_path() / "started.txt"));
    }
}

TEST_F(DesktopTest, NothingIsWrittenWhenTheFoldersCannotBeWritten) {
    writeFile(dir / "plain-file", "x");
    // No folder can be created below a plain file, whoever runs the test. Removed write permission
    // would not stop root.
    const DesktopFolders blocked{dir / "plain-file" / "share", folders.configHome};
    registerAtStart(store, program, blocked);
    EXPECT_FALSE(fs::exists(folders.configHome)); // not even the folder that could be written
    // The failed projection leaves no association behind: the state read back equals one with
    // every box unchecked.
    EXPECT_EQ(ReadAssociationState(store, program), AssociationState{});
    EXPECT_TRUE(store.keyExists("HKEY_CLASSES_ROOT\\.kel")); // the store is written all the same
}

// Builds a small installed tree, switches from a build-tree program to the installed one, and then
// deletes the tree as a purge would.
TEST_F(DesktopTest, AnInstalledProgramWritesOnlyTheChosenAssociationsAndAPurgeLeavesNothingBroken) {
    // The package's tree: the program in usr/bin, the shipped desktop files under usr/share.
    const fs::path root = dir / "root";
    const fs::path installed = root / "usr" / "bin" / "bramble";
    fs::create_directories(installed.parent_path());
    // `copy_file` carries the permissions over, so the copy is executable like the fake program.
    fs::copy_file(program, installed);
    const fs::path share = root / "usr" / "share";
    const fs::path source = testing_support::sourceDir() / "data";
    fs::create_directories(share / "applications");
    for (const auto& entry : fs::directory_iterator(source))
        if (entry.path().extension() == ".desktop") fs::copy_file(entry.path(), share / "applications" / entry.path().filename());
    fs::create_directories(share / "mime" / "packages");
    fs::copy_file(source / "bramble-mime.xml", share / "mime" / "packages" / "bramble.xml");

    // What an earlier run from a build tree wrote for the user, then the installed program's start.
    registerAtStart(store, program, folders);
    // Only the first flag, zip, is on, and it is stored for the installed path before that
    // program's first start.
    ApplyAssociations(store, installed, AssociationState{{true, false, false, false, false}});
    registerAtStart(store, installed, folders);
    const fs::path data = folders.dataHome;
    // The earlier run wrote all of these for the user. They must now disappear, because copies in
    // the user's folder would take precedence over the files the package ships.
    EXPECT_FALSE(fs::exists(data / "applications" / "bramble.desktop"));
    EXPECT_FALSE(fs::exists(data / "applications" / "bramble-open-kel.desktop"));
    EXPECT_FALSE(fs::exists(data / "mime" / "packages" / "bramble.xml"));
    EXPECT_FALSE(fs::exists(data / "kio" / "servicemenus" / "bramble-folder.desktop"));
    EXPECT_FALSE(fs::exists(data / "nautilus" / "scripts" / "Add to KEL"));
    EXPECT_FALSE(fs::exists(data / "nemo" / "actions" / "bramble-add-kel.nemo_action"));
    const std::string zip = readFile(data / "applications" / "bramble-zip.desktop");
    // Desktops ignore an entry whose `TryExec` program is missing. The full path ties this entry
    // to the installed file, so it goes quiet with the purge.
    EXPECT_NE(zip.find("\nTryExec=" + installed.string() + "\n"), std::string::npos) << zip;
    const std::string mimeapps = readFile(folders.configHome / "mimeapps.list");
    EXPECT_NE(mimeapps.find("application/zip=bramble-zip.desktop;"), std::string::npos) << mimeapps;
    // The default for the program's own type is left to the shipped entry; a line here would
    // outlive the package.
    EXPECT_EQ(mimeapps.find("bramble-open-kel"), std::string::npos) << mimeapps;

    if (haveProgram("xdg-mime") && haveProgram("update-mime-database") && haveProgram("update-desktop-database")) {
        // The desktop sees the shipped types (by their content too) and entries.
        env.set("XDG_DATA_DIRS", share.string() + ":/usr/share");
        std::string out;
        // The package tree holds only sources for these databases. Both must be built before the
        // queries can see the shipped types and entries.
        ASSERT_EQ(run("update-mime-database", {(share / "mime").string()}, &out), 0) << out;
        ASSERT_EQ(run("update-desktop-database", {(share / "applications").string()}, &out), 0) << out;
        writeFile(dir / "renamed.bin", "KEL!header");
        EXPECT_EQ(query({"query", "filetype", (dir / "renamed.bin").string()}), kKelMimeType);
        // This answer comes from the shipped tree, while the zip default in the next check comes
        // from the user's own folder.
        EXPECT_EQ(query({"query", "default", std::string(kKelMimeType)}), "bramble-open-kel.desktop");
        EXPECT_EQ(query({"query", "default", "application/zip"}), "bramble-zip.desktop");
    }

    // apt-get purge: the package's tree goes. Whatever the user's folders still hold that names the
    // program is a desktop entry the desktop hides by its TryExec; no file-manager action is left.
    fs::remove_all(root);
    for (const fs::path& top : {folders.dataHome, folders.configHome}) {
        // With an error code, a folder that does not exist ends the walk quietly instead of
        // throwing.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            const std::string text = readFile(it->path());
            // Files that do not contain the program's full path cannot start it. `mimeapps.list`
            // names entries by file name, so it is passed over here.
            if (text.find(installed.string()) == std::string::npos) continue;
            SCOPED_TRACE(it->path().string());
            EXPECT_EQ(it->path().parent_path(), data / "applications");
            EXPECT_NE(text.find("\nTryExec=" + installed.string() + "\n"), std::string::npos) << text;
        }
    }
    if (haveProgram("gio")) {
        std::string out;
        // The exit code is not checked, since no application may be left for the type. What
        // matters is that the orphaned entry is not listed.
        run("gio", {"mime", "application/zip"}, &out);
        EXPECT_EQ(out.find("bramble-zip.desktop"), std::string::npos) << out;
    }
}
