// The window makes ZIP archives (the new-archive dialog, offscreen) and edits an open one (Add Files,
// Delete File); 7z and unzip read the results.
#include "common/interaction.h"
#include "common/window_model.h"
#include "window/commands.h"
#include "window/engines.h"
#include "window/new_archive.h"
#include "window/ui/new_archive_dialog.h"
#include "ui_fixtures.h"
#include "window_fixtures.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

// Makes and edits ZIP archives through the dialog and the window's commands, and lets 7z, unzip
// and zipinfo judge what was written. Each test queues the user's replies in `ui` (chosen files,
// passwords, answers) before the call that will ask for them. A command then works on the archive
// on disk and updates `model`, so the tests look at both: the file through the tools, the shown
// state through the model's fields and rows.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ZipWindowEdit : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs; unsetting a
        // variable that was not yet set does no harm.
        for (const char* tool : {"7z", "unzip", "zipinfo"})
            if (!testing_support::haveProgram(tool)) GTEST_SKIP() << "needs " << tool;
        // Qt needs its application object before a widget such as the dialog is built.
        window_tests::app();
        ::setenv("BRAMBLE_HOME", (dir / "home").c_str(), 1);
        // The tree gathers what an archive can easily lose: an empty folder, an execute bit, a
        // name outside ASCII and a symbolic link.
        fs::create_directories(dir / "tree/empty");
        writeFile(dir / "tree/run.sh", "#!/bin/sh\n");
        ::chmod((dir / "tree/run.sh").c_str(), 0755);
        writeFile(dir / "tree/notes/ä.txt", std::string(5000, 'n'));
        // The link target is relative, so the link still resolves wherever the tree is extracted
        // and its text can be compared as it is.
        fs::create_symlink("run.sh", dir / "tree/link");
        writeFile(dir / "zero", "");
        model.SetupduN();
    }
    void TearDown() override { ::unsetenv("BRAMBLE_HOME"); }

    // With -1 zipinfo prints bare names, one a line. The exit status is dropped, so a failed run
    // shows only as names absent from the result.
    std::string zipinfo(const fs::path& zip) {
        std::string out;
        run("zipinfo", {"-1", zip.string()}, &out);
        return out;
    }

    testing_support::TempDir temp;
    // Members are built in the order they stand: dir needs temp, and commands needs model, ui,
    // engines and surface.
    const fs::path dir = temp.path();
    common::WindowModel model;
    common::ScriptedInteraction ui;
    std::unique_ptr<window::Engines> engines = window::makeEngines();
    window_tests::RecordingSurface surface;
    window::Commands commands{model, ui, *engines, surface};
};

TEST_F(ZipWindowEdit, DialogMakesAnEncryptedZipWithCommentAndOpensIt) {
    window::NewArchiveDialog dialog(window::NewArchiveModel(false), commands, nullptr);
    EXPECT_EQ(dialog.cbKind->itemText(0), QStringLiteral("KEL"));
    ASSERT_GE(dialog.cbKind->findText(QStringLiteral("ZIP")), 1);
    dialog.cbKind->setCurrentText(QStringLiteral("ZIP"));
    EXPECT_TRUE(dialog.model().isKind("ZIP"));
    EXPECT_FALSE(dialog.convert->isEnabled()); // no installer of a ZIP
    dialog.model().AddFolderToList((dir / "tree").string(), ui);
    EXPECT_TRUE(dialog.model().addSingleFilePath((dir / "zero").string(), ui)); // a ZIP keeps empty files
    // The entries went straight into the model, so the dialog is made to show them before its
    // widgets are used again.
    dialog.showModel();
    // A name typed without a suffix gets ".zip".
    ui.files = {dir / "made"};
    ASSERT_TRUE(dialog.model().browseSavePath(ui));
    EXPECT_EQ(dialog.model().txtPath, (dir / "made.zip").string());
    dialog.showModel();
    dialog.ckPwd->setChecked(true);
    dialog.txtPass->setText(QStringLiteral("pass word 7"));
    dialog.txtDest->setPlainText(QStringLiteral("made in the window"));
    ASSERT_TRUE(dialog.ok());

    const fs::path zip = dir / "made.zip";
    ASSERT_TRUE(fs::exists(zip));
    std::string out;
    // The password contains a space and follows -p within the same argument.
    EXPECT_EQ(run("7z", {"t", "-ppass word 7", zip.string()}, &out), 0) << out;
    EXPECT_TRUE(has(out, "Everything is Ok")) << out;
    run("7z", {"l", "-slt", "-ppass word 7", zip.string()}, &out);
    EXPECT_TRUE(has(out, "AES-256")) << out;
    run("unzip", {"-z", zip.string()}, &out);
    EXPECT_TRUE(has(out, "made in the window")) << out;
    fs::create_directories(dir / "out");
    // No output folder is given to 7z; the last argument makes "out" its working directory, and it
    // extracts there.
    ASSERT_EQ(run("7z", {"x", "-ppass word 7", zip.string()}, &out, dir / "out"), 0) << out;
    EXPECT_EQ(readFile(dir / "out/tree/notes/ä.txt"), std::string(5000, 'n'));
    EXPECT_EQ(fs::read_symlink(dir / "out/tree/link"), "run.sh");
    EXPECT_TRUE(fs::is_directory(dir / "out/tree/empty"));
    EXPECT_TRUE(fs::exists(dir / "out/zero"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/tree/run.sh").c_str(), &st), 0);
    // The mask drops the file type bits: 0100755 & 0777 is 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // The new archive is shown, with its Edit menu.
    EXPECT_EQ(model.TF, "ZIP");
    EXPECT_EQ(model.txt, zip.string());
    EXPECT_TRUE(model.editMenuVisible);
    EXPECT_FALSE(model.rows.empty());

    // Files added to it are encrypted too, with the password asked for them.
    writeFile(dir / "later.txt", "added to the encrypted archive");
    ui.files = {dir / "later.txt"};
    ui.passwords = {"pass word 7"};
    ASSERT_TRUE(commands.addFiles());
    // Exactly one prompt: the password typed in the dialog is not carried over to this command,
    // and the right one is not asked for twice.
    EXPECT_EQ(ui.passwordPrompts, 1);
    run("7z", {"l", "-slt", "-ppass word 7", zip.string()}, &out);
    // In the -slt listing each entry starts with its "Path = " line. Searching only 400 characters
    // from there matters, because the older entries are encrypted and would satisfy a search of
    // the whole text. The assert must come first, as substr throws when given npos.
    const std::size_t later = out.find("Path = later.txt");
    ASSERT_NE(later, std::string::npos) << out;
    EXPECT_TRUE(has(out.substr(later, 400), "AES-256")) << out.substr(later, 400);
    EXPECT_EQ(run("7z", {"t", "-ppass word 7", zip.string()}, &out), 0) << out;
}

TEST_F(ZipWindowEdit, AddFilesAndDeleteFileRewriteTheOpenZip) {
    // This test needs no dialog: the model alone is filled and handed to newArchiveOk. The path
    // already carries its suffix.
    window::NewArchiveModel dialog(true);
    ASSERT_TRUE(dialog.setKindNamed("ZIP"));
    dialog.AddFolderToList((dir / "tree").string(), ui);
    dialog.txtPath = (dir / "box.zip").string();
    ASSERT_TRUE(commands.newArchiveOk(dialog));
    const fs::path zip = dir / "box.zip";
    ASSERT_TRUE(fs::exists(zip));
    ASSERT_TRUE(commands.openPath(zip.string()));
    ASSERT_EQ(model.TF, "ZIP");

    writeFile(dir / "added.txt", "added later");
    ui.files = {dir / "added.txt"};
    ASSERT_TRUE(commands.addFiles());
    std::string out;
    EXPECT_EQ(run("unzip", {"-t", zip.string()}, &out), 0) << out;
    EXPECT_TRUE(has(zipinfo(zip), "added.txt")) << zipinfo(zip);
    EXPECT_TRUE(std::any_of(model.rows.begin(), model.rows.end(),
                            [](const common::ListRow& r) { return has(r.texts[0], "added.txt"); }))
        << "the list shows the archive as it now is";

    // Deleting a selected row, after the question.
    for (auto& r : model.rows) r.selected = has(r.texts[0], "notes/");
    // Proves that the loop found a row under notes/; with nothing selected the deletion would have
    // nothing to work on.
    ASSERT_TRUE(std::any_of(model.rows.begin(), model.rows.end(), [](const common::ListRow& r) { return r.selected; }));
    ui.answers = {common::Answer::Yes};
    ASSERT_TRUE(commands.deleteFile());
    EXPECT_EQ(run("unzip", {"-t", zip.string()}, &out), 0) << out;
    // One listing serves three checks: the selected entries are gone, while both an original file
    // and the one added later survive the rewrite.
    const std::string names = zipinfo(zip);
    EXPECT_FALSE(has(names, "notes/")) << names;
    EXPECT_TRUE(has(names, "tree/run.sh")) << names;
    EXPECT_TRUE(has(names, "added.txt")) << names;
}

} // namespace
