/*
 * Drives one window of the program into a showable state, saves it as a PNG and quits, with
 * environment variables as its only input. Arming reads those variables, stores a requested skin
 * and starts a single-shot timer; when the timer fires, the capture picks a branch by window name.
 * Most branches build or fetch a window, fill it and hand it to one shared save routine, while the
 * whole-screen branch grabs the screen itself. Dialogs built here live on the stack, so each must
 * be saved before its branch ends.
 */
#include "screenshot.h"

#include "appearance/skin.h"
#include "appearance/ui/frm_skin.h"
#include "scan/ui/scan_windows.h"
#include "shell/ui/form1.h"
#include "tools/msi_extractor.h"
#include "tools/ui/msi_extractor_window.h"

#include "window/ui/frm_main.h"
#include "window/ui/new_archive_dialog.h"
#include "window/ui/qt_text.h"
#include "window/ui/small_dialogs.h"
#include "window/ui/viewers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace window {

namespace {

// An empty variable counts as unset: both "BRAMBLE_SCREENSHOT_DELAY=" and no such variable give
// "800".
QString env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return QString::fromLocal8Bit(v && *v ? v : fallback);
}

// Handling one event can post others, such as a repaint after a layout change, so a single pass
// may leave a window half drawn.
void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Renders the widget itself, so windows overlapping it do not appear in the picture. Success or
// failure is reported only on stderr; callers get no result.
void save(QWidget& w, const QString& file) {
    w.show();
    w.raise();
    settle();
    const bool ok = w.grab().save(file, "PNG");
    std::fprintf(stderr, "screenshot %s: %s\n", ok ? "saved" : "FAILED", file.toLocal8Bit().constData());
}

/// Focuses and selects the first row whose name ends in one of `endings`.
void selectFirst(frmMain& main, std::initializer_list<const char*> endings) {
    // The order of the endings is their priority: with rows "a.bmp" and "b.jpg", the list ".jpg",
    // ".bmp" picks "b.jpg". An empty ending matches any name, and if nothing matches the selection
    // stays as it was. The comparison is case-sensitive.
    for (const char* e : endings) {
        const std::string ending(e);
        for (std::size_t i = 0; i < main.model().rows.size(); ++i) {
            const std::string& name = main.model().rows[i].texts.at(0);
            // The length test comes first because the sizes are unsigned: subtracting a longer
            // ending would wrap to a huge offset and make compare throw.
            if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                QAbstractItemView* view = main.lvList;
                const QModelIndex index = view->model()->index(static_cast<int>(i), 0);
                view->setCurrentIndex(index);
                view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                return;
            }
        }
    }
}

// Runs from the timer, inside the event loop. A name that matches no branch falls through to the
// main window.
void capture(frmMain& main, const QString& which, const QString& file) {
    if (which == QStringLiteral("kel") || which == QStringLiteral("dun")) {
        NewArchiveModel model(which == QStringLiteral("dun"));
        const QString folder = env("BRAMBLE_SCREENSHOT_FOLDER");
        // Without a folder the list gets no files from here and the path is just the extension.
        if (!folder.isEmpty()) model.AddFolderToList(ss(folder), main.interaction());
        model.txtPath = ss(folder) + (model.dun ? ".dun" : ".kel");
        NewArchiveDialog dialog(model, main.commands(), &main);
        dialog.txtPass->setText(QStringLiteral("correct horse"));
        dialog.ckPwd->setChecked(true);
        dialog.txtPass->setText(QStringLiteral("correct horse"));
        save(dialog, file);
    } else if (which == QStringLiteral("info")) {
        save(main.infoWindow(), file);
    } else if (which == QStringLiteral("viewer")) {
        selectFirst(main, {".txt", ""});
        main.takeSelection();
        main.commands().viewInText();
        save(main.viewer(), file);
    } else if (which == QStringLiteral("picture")) {
        selectFirst(main, {".jpg", ".bmp", ".gif", ".ico", ".jpeg"});
        main.takeSelection();
        main.commands().preview();
        save(main.pictureViewer(), file);
    } else if (which == QStringLiteral("busy")) {
        // No job runs here; the busy window is fed sample values.
        main.interaction().busyShow({});
        main.interaction().busyFile("/home/user/Documents/report-2026.odt");
        main.interaction().busyProgress(60);
        save(main.interaction().busyWindow(), file);
    } else if (which == QStringLiteral("password")) {
        save(main.interaction().passwordPrompt(), file);
    } else if (which == QStringLiteral("comment")) {
        Form2 comment(&main);
        comment.fill(qs(main.model().txt), qs(main.model().comment));
        save(comment, file);
    } else if (which == QStringLiteral("scan") || which == QStringLiteral("scan-window")) {
        // The scan of the open archive as "Scan Now" runs it, without the closing message.
        scan::ScanWindow scanWindow(main.model(), main.interaction(), main.cmdOpen, [&main] { main.showModel(); },
                                    &main);
        scanWindow.setArchivePath(main.model().txt);
        scanWindow.show();
        scanWindow.scanRows();
        if (which == QStringLiteral("scan")) {
            // Hidden only after the scan has run, so that the main window is pictured with the
            // results.
            scanWindow.hide();
            // The "Virus" column is the last one: show the right end of the list.
            main.show();
            // The scroll bar's maximum is only reliable once the layout is done, so events are
            // processed before it is read.
            settle();
            main.lvList->horizontalScrollBar()->setValue(main.lvList->horizontalScrollBar()->maximum());
            save(main, file);
        } else {
            save(scanWindow, file);
        }
    } else if (which == QStringLiteral("scan-external")) {
        scan::ExternalScanWindow external(main.model(), main.interaction(), main.cmdOpen, {}, &main);
        save(external, file);
    } else if (which == QStringLiteral("options")) {
        platform::RegistryStore store;
        const auto program = shell::programFile();
        shell::Form1 form({main.model(), [&main] { main.showModel(); }, main.cmdOpen, program, {}},
                          shell::ReadAssociationState(store, program), &main);
        save(form, file);
    } else if (which == QStringLiteral("skin")) {
        appearance::frmSkin chooser(main.interaction(), main.cmdOpen, &main);
        // Rows count from zero, so this is the fourth entry.
        chooser.List1->setCurrentRow(3);
        save(chooser, file);
    } else if (which == QStringLiteral("msi")) {
        tools::MsiExtractorWindow msi(&main, main.cmdOpen, {});
        const QString package = env("BRAMBLE_SCREENSHOT_MSI");
        if (!package.isEmpty()) {
            msi.txtPackage->setText(package);
            // The output folder is derived from the package path, so the two fields agree.
            msi.txtFolder->setText(QString::fromStdString(tools::outputFolderFor(package.toStdString())));
        }
        save(msi, file);
    } else if (which == QStringLiteral("about")) {
        frmAbout about(&main);
        save(about, file);
    } else if (which == QStringLiteral("screen")) {
        // The whole screen: every window the program has up, a stray busy window included.
        main.show();
        settle();
        QScreen* screen = QGuiApplication::primaryScreen();
        // Without a primary screen the grab is skipped and the result is reported as FAILED.
        const bool ok = screen && screen->grabWindow(0).save(file, "PNG");
        std::fprintf(stderr, "screenshot %s: %s\n", ok ? "saved" : "FAILED", file.toLocal8Bit().constData());
    } else {
        save(main, file);
    }
    // Reached after a failed save too, so the program ends either way.
    QApplication::quit();
}

} // namespace

bool armScreenshot(frmMain& main) {
    const QString file = env("BRAMBLE_SCREENSHOT");
    // Without a target file nothing is armed, and the skin variables are ignored as well.
    if (file.isEmpty()) return false;
    // A skin to show, stored before the window loads it: "style" or "style|button colour|hover colour".
    const QStringList skin = env("BRAMBLE_SCREENSHOT_SKIN").split(QLatin1Char('|'));
    // Splitting always yields at least one part, so at(0) is valid even when no skin was given.
    if (!skin.at(0).isEmpty()) appearance::writeStyleName(ss(skin.at(0)));
    // Colours are stored only with exactly three parts, read as decimal numbers: "x|255|128"
    // stores 255 and 128, "x|255" only the style name. Text that is not a decimal number, such as
    // "#ff0000", becomes 0.
    if (skin.size() == 3) {
        platform::RegistryStore store;
        appearance::writeSkinColours(store, skin.at(1).toUInt(), skin.at(2).toUInt());
    }
    // A delay that is not a number becomes 0, which fires as soon as the event loop runs.
    const int delay = env("BRAMBLE_SCREENSHOT_DELAY", "800").toInt();
    const QString which = env("BRAMBLE_SCREENSHOT_WINDOW", "main");
    // The name and file are copied because these locals are gone when the timer fires. Passing the
    // main window as context cancels the call if that window is destroyed first, so the reference
    // cannot dangle.
    QTimer::singleShot(delay, &main, [&main, which, file] { capture(main, which, file); });
    return true;
}

} // namespace window
