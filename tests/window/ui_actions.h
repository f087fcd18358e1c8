#pragma once
// Driving the offscreen main window as a user does: answering its dialogs, selecting shown rows,
// dropping files on it.
#include "window/ui/frm_main.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace window_tests::ui_actions {

namespace fs = std::filesystem;


/// Answers the next folder chooser with `folder` once it shows.
inline void answerFolderChooser(const fs::path& folder) {
    QTimer::singleShot(50, [folder] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* chooser = qobject_cast<QFileDialog*>(w); chooser && chooser->isVisible()) {
                if (auto* edit = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->setText(QString::fromStdString(folder.string()));
                static_cast<QDialog*>(chooser)->accept();
                return;
            }
        }
        answerFolderChooser(folder);
    });
}

/// Answers every message box and question that comes up with `button`, recording their texts.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton button) : button_(button) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            texts << box->text();
            if (QAbstractButton* b = box->button(button_)) b->click();
            else if (QAbstractButton* okButton = box->button(QMessageBox::Ok)) okButton->click();
            else box->close();
        });
        timer_.start();
    }
    QStringList texts;

private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
};

/// Shows the window and makes it the active one, so that its keys reach it.
inline void showActive(window::frmMain& main) {
    main.show();
    QApplication::setActiveWindow(&main);
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
}

inline QStringList shownNames(window::frmMain& main) {
    QStringList out;
    auto* model = main.lvList->model();
    for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, 0).data().toString();
    return out;
}

inline void selectShown(window::frmMain& main, int row) {
    auto* model = main.lvList->model();
    main.lvList->selectionModel()->select(model->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    main.lvList->setCurrentIndex(model->index(row, 0));
}


/// Drops `data` on `target` as a file manager would: enter, move, drop.
inline bool dropOn(QWidget* target, QMimeData* data) {
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QApplication::processEvents(); // the drop's work runs once the drop has returned
    QApplication::processEvents();
    return drop.isAccepted();
}

inline QMimeData* filesData(const std::vector<fs::path>& files) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
    data->setUrls(urls);
    return data;
}


} // namespace window_tests::ui_actions
