// The new-archive dialog offscreen: its kind list, the choices each kind has, and a TAR+gzip
// archive made by its OK, read back by tar.
#include "common/interaction.h"
#include "window/engines.h"
#include "window/ui/new_archive_dialog.h"
#include "ui_fixtures.h"
#include "window_fixtures.h"
#include "writers/tree_support.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Steps one new-archive dialog through its kinds, checking after each change which controls are
// enabled or hidden, then makes a TAR+gzip archive with its OK and unpacks it. State carries over
// between the steps: the path follows the kind from x.kel to x.tar.gz, so their order matters. The
// widget checks need no outside program; only the last part is skipped without tar.
TEST(NewArchiveDialogKinds, TheKindDecidesTheChoicesAndOkMakesIt) {
    window_tests::app();
    common::WindowModel model;
    common::ScriptedInteraction ui;
    auto engines = window::makeEngines();
    window_tests::RecordingSurface surface;
    window::Commands commands(model, ui, *engines, surface);
    testing_support::TempDir dir;
    window::NewArchiveModel m(false);
    // Set before the dialog is built on this model; the paths expected later all come from this
    // name.
    m.txtPath = (dir / "x.kel").string();
    window::NewArchiveDialog dialog(m, commands, nullptr);

    QStringList labels;
    for (int i = 0; i < dialog.cbKind->count(); ++i) labels << dialog.cbKind->itemText(i);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("KEL"), QStringLiteral("TAR"), QStringLiteral("TAR+gzip"),
                                   QStringLiteral("TAR+xz"), QStringLiteral("TAR+zstd"), QStringLiteral("TAR+bzip2"),
                                   QStringLiteral("7z"), QStringLiteral("ZIP")}));
    EXPECT_TRUE(dialog.ckPwd->isEnabled());
    EXPECT_TRUE(dialog.tabs->isTabEnabled(1));
    EXPECT_FALSE(dialog.txtVolume->isEnabled());

    // Setting the index fires the combo box's change signal, as a user's choice would, and that
    // updates the other controls.
    dialog.cbKind->setCurrentIndex(dialog.cbKind->findText(QStringLiteral("TAR")));
    EXPECT_EQ(dialog.txtPath->currentText().toStdString(), (dir / "x.tar").string());
    EXPECT_FALSE(dialog.cbComp->isEnabled());
    EXPECT_FALSE(dialog.ckPwd->isEnabled());
    EXPECT_FALSE(dialog.tabs->isTabEnabled(1));
    // isHidden tells whether the control itself was hidden. The dialog is not shown in this test,
    // so isVisible would be false for any control.
    EXPECT_TRUE(dialog.convert->isHidden());

    dialog.cbKind->setCurrentIndex(dialog.cbKind->findText(QStringLiteral("7z")));
    EXPECT_EQ(dialog.txtPath->currentText().toStdString(), (dir / "x.7z").string());
    EXPECT_TRUE(dialog.cbComp->isEnabled());
    EXPECT_TRUE(dialog.ckPwd->isEnabled());
    EXPECT_TRUE(dialog.txtVolume->isEnabled());
    EXPECT_FALSE(dialog.tabs->isTabEnabled(1));
    // "Encrypt file names": 7z's, and only with a password.
    EXPECT_FALSE(dialog.ckEncryptNames->isHidden());
    EXPECT_FALSE(dialog.ckEncryptNames->isEnabled());
    dialog.ckPwd->setChecked(true);
    EXPECT_TRUE(dialog.ckEncryptNames->isEnabled());
    dialog.ckEncryptNames->setChecked(true);
    EXPECT_TRUE(dialog.model().encryptNames);
    // Dropping the password must clear the names choice in the box and in the model, or it would
    // come back unasked with the next password.
    dialog.ckPwd->setChecked(false);
    EXPECT_FALSE(dialog.ckEncryptNames->isEnabled());
    EXPECT_FALSE(dialog.ckEncryptNames->isChecked());
    EXPECT_FALSE(dialog.model().encryptNames);
    dialog.cbKind->setCurrentIndex(dialog.cbKind->findText(QStringLiteral("ZIP")));
    EXPECT_TRUE(dialog.ckEncryptNames->isHidden());

    if (!testing_support::haveProgram("tar")) GTEST_SKIP() << "tar is not installed";
    writer_tests::makeTree(dir / "src/tree", std::uint64_t{5} << 30);
    dialog.cbKind->setCurrentIndex(dialog.cbKind->findText(QStringLiteral("TAR+gzip")));
    // The folder goes into the model behind the widgets' back, so showModel has to bring them in
    // line before OK.
    dialog.model().AddFolderToList((dir / "src/tree").string(), ui);
    dialog.showModel();
    EXPECT_TRUE(dialog.ok());
    const fs::path archive = dir / "x.tar.gz";
    ASSERT_TRUE(fs::exists(archive)) << (ui.messages.empty() ? "" : ui.messages.back().text);
    std::string out;
    // Proves the compression: tar would unpack a plain, uncompressed archive under this name just
    // as well.
    EXPECT_EQ(testing_support::run("gzip", {"-t", archive.string()}, &out), 0) << out;
    fs::create_directories(dir / "out");
    ASSERT_EQ(testing_support::run("tar", {"-xpf", archive.string(), "-C", (dir / "out").string()}, &out), 0) << out;
    writer_tests::expectSameTree(dir / "src", dir / "out");
}

} // namespace
