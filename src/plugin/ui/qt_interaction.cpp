/*
 * Shows the questions of the interaction interface as modal Qt dialogs and hands the answers back
 * as plain values. The dialog methods wrap their body in onGuiThread, which blocks the caller
 * until the user has answered, so the lambdas can fill the caller's locals by reference. A
 * cancelled text, password, folder or file dialog leaves the result as it was before the lambda
 * ran: empty or nullopt.
 */
#include "plugin/ui/qt_interaction.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>

namespace hatch::ui {

namespace {

// A string_view need not end in a zero, so its length goes along.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

/// Runs `work` on the GUI thread and waits for it.
template <class Work>
void onGuiThread(Work&& work) {
    QCoreApplication* app = QCoreApplication::instance();
    // Already on the GUI thread the work must run directly: a blocking queued call to one's own
    // thread would deadlock.
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    // Returns after the work has run, which keeps the references it captured valid. The GUI thread
    // must not be waiting for the calling thread meanwhile, or both wait forever.
    QMetaObject::invokeMethod(app, std::forward<Work>(work), Qt::BlockingQueuedConnection);
}

} // namespace

void HatchInteraction::showMessage(common::MessageKind kind, std::string_view title, std::string_view text) {
    onGuiThread([&] {
        const auto icon = kind == common::MessageKind::Critical  ? QMessageBox::Critical
                          : kind == common::MessageKind::Warning ? QMessageBox::Warning
                                                                 : QMessageBox::Information;
        QMessageBox box(icon, qs(title), qs(text), QMessageBox::Ok, owner_);
        box.exec();
    });
}

common::Answer HatchInteraction::ask(common::MessageKind, std::string_view title, std::string_view text,
                                     common::Buttons buttons) {
    common::Answer answer = common::Answer::No;
    onGuiThread([&] {
        // The two flags rebuild the button set: YesNoCancel gives cancel without ok, hence Yes, No
        // and Cancel; OkCancel gives both, hence Ok and Cancel.
        const bool cancel = buttons == common::Buttons::YesNoCancel || buttons == common::Buttons::OkCancel;
        const bool ok = buttons == common::Buttons::Ok || buttons == common::Buttons::OkCancel;
        QMessageBox::StandardButtons set = ok ? QMessageBox::Ok : (QMessageBox::Yes | QMessageBox::No);
        if (cancel) set |= QMessageBox::Cancel;
        const auto pressed = QMessageBox::question(owner_, qs(title), qs(text), set);
        answer = pressed == QMessageBox::Yes   ? common::Answer::Yes
                 : pressed == QMessageBox::Ok  ? common::Answer::Ok
                 : pressed == QMessageBox::No  ? common::Answer::No
                                               : common::Answer::Cancel;
    });
    return answer;
}

// An empty result means cancelled or left blank alike; askText keeps the two apart with nullopt.
std::string HatchInteraction::askPassword(std::string_view title, std::string_view prompt) {
    std::string out;
    onGuiThread([&] {
        bool ok = false;
        const QString text = QInputDialog::getText(owner_, qs(title), qs(prompt), QLineEdit::Password, {}, &ok);
        if (ok) out = text.toStdString();
    });
    return out;
}

std::optional<std::string> HatchInteraction::askText(std::string_view title, std::string_view prompt,
                                                     std::string_view initial) {
    std::optional<std::string> out;
    onGuiThread([&] {
        bool ok = false;
        const QString text = QInputDialog::getText(owner_, qs(title), qs(prompt), QLineEdit::Normal, qs(initial), &ok);
        if (ok) out = text.toStdString();
    });
    return out;
}

std::optional<std::filesystem::path> HatchInteraction::chooseFolder(const std::filesystem::path& start,
                                                                    std::string_view title) {
    std::optional<std::filesystem::path> out;
    onGuiThread([&] {
        const QString folder = QFileDialog::getExistingDirectory(owner_, qs(title), QString::fromStdString(start.string()));
        if (!folder.isEmpty()) out = std::filesystem::path(folder.toStdString());
    });
    return out;
}

std::optional<std::filesystem::path> HatchInteraction::chooseFile(std::string_view title, std::string_view filter,
                                                                  bool forSaving) {
    std::optional<std::filesystem::path> out;
    onGuiThread([&] {
        const QString start = QString::fromStdString(start_.string());
        const QString chosen = forSaving ? QFileDialog::getSaveFileName(owner_, qs(title), start, qs(filter))
                                         : QFileDialog::getOpenFileName(owner_, qs(title), start, qs(filter));
        if (!chosen.isEmpty()) out = std::filesystem::path(chosen.toStdString());
    });
    return out;
}

// Makes no hop to the GUI thread: Qt handles the pending events of whichever thread calls this.
void HatchInteraction::processEvents() { QCoreApplication::processEvents(); }

} // namespace hatch::ui
