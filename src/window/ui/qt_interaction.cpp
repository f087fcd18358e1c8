/*
 * Answers the core's requests for messages, questions, text and paths with modal Qt dialogs, and
 * reports long work through one busy window. That window and the password prompt are made on first
 * use and reused until the destructor. A piece of work starts with busyShow(), which puts the
 * scale back to 100, so busyMaximum() has to follow it; busyProgress() then turns each value into
 * percent and returns false once Cancel was pressed. Clicks and repaints get through only when
 * processEvents() runs, which busyProgress() does at intervals.
 */
#include "window/ui/qt_interaction.h"

#include "window/ui/qt_text.h"
#include "window/ui/small_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace window {

// Reads the filter as label and pattern pairs, so "All Archive|*.kel;*.dun|All|*.*" becomes "All
// Archive (*.kel *.dun);;All (*)". A last label without patterns is dropped, and an empty filter
// gives an empty string.
QString qtFilter(std::string_view filter) {
    const QStringList parts = qs(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (QString p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            p = p.trimmed();
            // As a plain wildcard "*.*" would miss names without a dot.
            patterns << (p == QStringLiteral("*.*") ? QStringLiteral("*") : p);
        }
        out << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
    }
    return out.join(QStringLiteral(";;"));
}

// The timer has to run before busyProgress() first asks for the elapsed time, which is undefined
// for a timer never started.
QtInteraction::QtInteraction(QWidget* owner) : owner_(owner) { sinceEvents_.start(); }

// A deleted widget takes itself off its parent, so the owner does not delete these again; a window
// never needed is still null, which delete ignores.
QtInteraction::~QtInteraction() {
    delete busy_;
    delete prompt_;
}

// Reaches only windows made later: a busy window or prompt that already exists keeps the parent it
// was made with.
void QtInteraction::setOwner(QWidget* owner) { owner_ = owner; }

frBusy& QtInteraction::busyWindow() {
    if (!busy_) busy_ = new frBusy(owner_);
    return *busy_;
}

frProcess& QtInteraction::passwordPrompt() {
    if (!prompt_) prompt_ = new frProcess(owner_);
    return *prompt_;
}

namespace {
QMessageBox::Icon iconOf(common::MessageKind kind) {
    switch (kind) {
    case common::MessageKind::Information: return QMessageBox::Information;
    case common::MessageKind::Warning: return QMessageBox::Warning;
    case common::MessageKind::Critical: return QMessageBox::Critical;
    case common::MessageKind::Question: return QMessageBox::Question;
    case common::MessageKind::Plain: break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

void QtInteraction::showMessage(common::MessageKind kind, std::string_view title, std::string_view text) {
    QMessageBox box(iconOf(kind), qs(title), qs(text), QMessageBox::Ok, owner_);
    box.setObjectName(QStringLiteral("message"));
    box.exec();
}

// Maps the button set to Qt's buttons and the pressed one back to an answer.
common::Answer QtInteraction::ask(common::MessageKind kind, std::string_view title, std::string_view text,
                                  common::Buttons buttons) {
    QMessageBox::StandardButtons set = QMessageBox::Ok;
    switch (buttons) {
    case common::Buttons::Ok: set = QMessageBox::Ok; break;
    case common::Buttons::YesNo: set = QMessageBox::Yes | QMessageBox::No; break;
    case common::Buttons::OkCancel: set = QMessageBox::Ok | QMessageBox::Cancel; break;
    case common::Buttons::YesNoCancel: set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    }
    QMessageBox box(iconOf(kind), qs(title), qs(text), set, owner_);
    box.setObjectName(QStringLiteral("question"));
    switch (box.exec()) {
    case QMessageBox::Yes: return common::Answer::Yes;
    case QMessageBox::No: return common::Answer::No;
    case QMessageBox::Ok: return common::Answer::Ok;
    // Cancel and every result not matched above end here. A yes/no question has no Cancel button,
    // so it answers No; the other sets answer Cancel.
    default: return buttons == common::Buttons::YesNo ? common::Answer::No : common::Answer::Cancel;
    }
}

// Cancel and an empty entry both return the empty string, so a caller cannot tell them apart. The
// busy window is not shown again here; that takes another busyShow().
std::string QtInteraction::askPassword(std::string_view title, std::string_view prompt) {
    // The busy window steps aside for the prompt.
    busyHide();
    // The own formats and RAR have a prompt window of their own; the readers' prompts are input
    // boxes with a title and a text of their own (the typed text stays hidden in both).
    if (title == common::kPasswordWindowTitle) return ss(passwordPrompt().askPassword());
    bool ok = false;
    const QString text = QInputDialog::getText(owner_, qs(title), qs(prompt), QLineEdit::Password, {}, &ok);
    return ok ? ss(text) : std::string();
}

// Unlike askPassword(), this keeps Cancel (no value) apart from an accepted empty text (an empty
// string).
std::optional<std::string> QtInteraction::askText(std::string_view title, std::string_view prompt,
                                                  std::string_view initial) {
    bool ok = false;
    const QString text = QInputDialog::getText(owner_, qs(title), qs(prompt), QLineEdit::Normal, qs(initial), &ok);
    if (!ok) return std::nullopt;
    return ss(text);
}

std::optional<std::filesystem::path> QtInteraction::chooseFolder(const std::filesystem::path& start,
                                                                 std::string_view title) {
    const QString folder = QFileDialog::getExistingDirectory(owner_, qs(title), qs(start.string()));
    if (folder.isEmpty()) return std::nullopt;
    return std::filesystem::path(ss(folder));
}

std::optional<std::filesystem::path> QtInteraction::chooseFile(std::string_view title, std::string_view filter,
                                                               bool forSaving) {
    const QString f = qtFilter(filter);
    // The save dialog accepts names that do not exist yet, the open dialog only existing files.
    const QString chosen = forSaving ? QFileDialog::getSaveFileName(owner_, qs(title), QString(), f)
                                     : QFileDialog::getOpenFileName(owner_, qs(title), QString(), f);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(ss(chosen));
}

// Cancel gives an empty list.
std::vector<std::filesystem::path> QtInteraction::chooseFiles(std::string_view title, std::string_view filter) {
    std::vector<std::filesystem::path> chosen;
    for (const QString& file : QFileDialog::getOpenFileNames(owner_, qs(title), QString(), qtFilter(filter)))
        chosen.emplace_back(ss(file));
    return chosen;
}

void QtInteraction::busyShow(std::string_view caption) {
    frBusy& b = busyWindow();
    // A busy window shown anew is a new piece of work (a scan's extraction after an extraction the
    // user stopped); shown again while up, it is the same one.
    if (!b.isVisible()) {
        b.resetCancel();
        progressCalls_ = 0;
    }
    b.setWindowTitle(caption.empty() ? QStringLiteral("Please Wait...") : qs(caption));
    // Any earlier maximum is dropped here.
    maximum_ = 100;
    b.setMaximum(100);
    b.setValue(0);
    // A new operation starts with an empty file line, not the last one's.
    b.setFileLine(QString());
    // Only a hidden window is centred, so one the user has moved stays where it is when shown
    // again.
    if (!b.isVisible()) centreOnScreen(&b);
    b.show();
    b.raise();
    // Lets the window paint before the work takes over the thread.
    processEvents();
}

void QtInteraction::busyFile(std::string_view fileLine) {
    // Only the line: a hidden busy window stays hidden (the RAR listing names every entry here).
    busyWindow().setFileLine(qs(fileLine));
}

void QtInteraction::busyStatus(std::string_view status) { busyWindow().setStatus(qs(status)); }

void QtInteraction::busyMaximum(std::uint64_t maximum) {
    // busyProgress() divides by this, so zero becomes 1.
    maximum_ = maximum == 0 ? 1 : maximum;
    busyWindow().setMaximum(100);
}

// With a maximum of 5,000,000,000 a value of 1,250,000,000 gives 25 percent; values past the
// maximum stay at 100. The multiplication by 100 fits 64 bits for values up to about 1.8 * 10^17.
bool QtInteraction::busyProgress(std::uint64_t value) {
    // The bar works in percent so that sizes beyond an int still move it.
    const auto percent = static_cast<int>(std::min<std::uint64_t>(100, value * 100 / maximum_));
    frBusy& b = busyWindow();
    b.setValue(percent);
    // The count rises from 0, so the default of -1 never matches. The click runs its handler at
    // once, and this same call already returns false.
    if (++progressCalls_ == cancelAt_) b.cmdCancel->click();
    // Handling events at most about every 30 ms keeps many tiny steps from being slowed by
    // repaints. It comes before the return so that a click handled here is reported straight away.
    if (sinceEvents_.elapsed() >= 30) processEvents();
    return !b.cancelled();
}

// Clears an earlier Cancel even while the window is up, which busyShow() does not do, and makes no
// window if there is none.
void QtInteraction::beginOperation() {
    progressCalls_ = 0;
    if (busy_) busy_->resetCancel();
}

bool QtInteraction::cancelRequested() const { return busy_ && busy_->cancelled(); }

void QtInteraction::busyHide() {
    if (busy_) busy_->hide();
}

void QtInteraction::processEvents() {
    // Restarted first, so the time spent on the events counts towards the next interval.
    sinceEvents_.restart();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace window
