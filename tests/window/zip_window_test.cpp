// The window over ZIP archives of the libraries' methods: Extract All of a WinZip AES archive asks
// the ZIP password and writes every file as 7z does.
#include "appearance/ui/chameleon_button.h"
#include "window/ui/frm_main.h"
#include "ui_fixtures.h"
#include "ui_actions.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using window_tests::MainWindowTest;
using window_tests::ui_actions::answerFolderChooser;
using testing_support::readFile;
using testing_support::writeFile;

// Has 7z make an encrypted ZIP, loads it in the main window, clicks Extract All and compares the
// extracted files with their sources. The click does not return until the extraction is over, so
// everything that answers a dialog must be in place before it: a timer for the password and
// message boxes, and answerFolderChooser for the folder.
TEST_F(MainWindowTest, AesZipExtractAllAsksThePasswordAndWritesEveryFile) {
    if (!testing_support::haveProgram("7z")) GTEST_SKIP() << "7z missing";
    // 3 << 20 is 3145728 bytes, so the second file is far larger than the five bytes of the first.
    const std::string big(3 << 20, 'q');
    writeFile(dir / "in/a.txt", "alpha");
    writeFile(dir / "in/sub/big.txt", big);
    std::string output;
    // 7z runs inside "in", so the stored names are relative: a.txt, sub and sub/big.txt. These
    // make the three rows expected below.
    ASSERT_EQ(testing_support::run("7z", {"a", "-bd", "-tzip", "-mem=AES256", "-mm=LZMA", "-pSECRET",
                                          (dir / "w.zip").string(), "a.txt", "sub"},
                                   &output, dir / "in"),
              0)
        << output;
    main->load("/F " + (dir / "w.zip").string());
    main->show();
    auto* list = main->lvList->model();
    ASSERT_EQ(list->rowCount(), 3);
    QStringList methods;
    for (int row = 0; row < list->rowCount(); ++row) methods << list->index(row, 1).data().toString();
    EXPECT_TRUE(methods.contains(QStringLiteral("AES-256 LZMA"))) << methods.join(QStringLiteral(", ")).toStdString();

    // The password box gets the password; whatever the window says at the end is answered.
    QStringList prompts, said;
    QTimer answer;
    // The timer is declared after the two lists its lambda refers to, so it is destroyed before
    // them.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // A closed box can stay among the top-level widgets for a while; the visibility test
            // keeps it from being answered and recorded twice.
            if (auto* box = qobject_cast<QInputDialog*>(w); box && box->isVisible()) {
                prompts << box->windowTitle();
                box->setTextValue(QStringLiteral("SECRET"));
                box->accept();
            } else if (auto* message = qobject_cast<QMessageBox*>(w); message && message->isVisible()) {
                said << message->text();
                message->accept();
            }
        }
    });
    answer.start(50);
    std::filesystem::create_directories(dir / "out");
    answerFolderChooser(dir / "out");
    QTest::mouseClick(main->findChild<appearance::chameleonButton*>(QStringLiteral("cmdExtractAll")), Qt::LeftButton);
    // Comparing the whole list also proves that the password was asked for once; a second prompt
    // would add an entry.
    EXPECT_EQ(prompts, QStringList{QStringLiteral("Password required")});
    EXPECT_EQ(readFile(dir / "out/a.txt"), "alpha");
    // EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(readFile(dir / "out/sub/big.txt") == big);
    for (const auto& text : said) EXPECT_FALSE(text.contains(QStringLiteral("Password is incorrect")));
}

} // namespace
