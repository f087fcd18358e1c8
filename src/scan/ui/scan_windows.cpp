/*
 * Builds two fixed-size dialogs by hand and runs their scans: one checks the open archive's
 * entries with the program's own engine, the other starts an outside program on an extracted copy.
 * In the first, the option boxes, a fresh engine and the window's signature table go into one
 * scanner, whose results reach the shared window model; a callback then refreshes the list. Two
 * flags steer that run: one bars a second scan meanwhile, the other carries the user's cancel and
 * stays readable until the next scan. The second dialog starts its program detached, inside a
 * terminal, or as a child process whose output it collects.
 */
#include "scan/ui/scan_windows.h"

#include "platform/platform.h"
#include "scan/external.h"
#include "scan/messages.h"
#include "scan/scanner.h"
#include "scan/vigil.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <unistd.h>

namespace scan {

namespace {

// The size is passed along because a string_view need not end in a NUL byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* label(QWidget* parent, std::string_view text, QRect geometry) {
    auto* l = new QLabel(qs(text), parent);
    l->setGeometry(geometry);
    return l;
}

appearance::chameleonButton* button(QWidget* parent, std::string_view caption, const char* name, int type,
                                    QRect geometry) {
    auto* b = new appearance::chameleonButton(qs(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setButtonType(type);
    b->setGeometry(geometry);
    return b;
}

// The tab strip takes the top 24 pixels and the panels share the area below, so the scan window is
// 169 + 24 = 193 pixels high.
constexpr int kTabHeight = 24;
constexpr int kPanelWidth = 375, kPanelHeight = 169;

} // namespace

// With either pointer null nothing changes, and the target keeps the type it was built with. A
// caller without a model button can therefore pass nullptr.
void copyLook(const appearance::chameleonButton* from, appearance::chameleonButton* to) {
    if (!from || !to) return;
    to->setButtonType(from->ButtonType());
    to->setBackColor(from->BackColor());
    to->setBackOver(from->BackOver());
}

// ---- the built-in scan window ----

ScanWindow::ScanWindow(common::WindowModel& model, common::Interaction& ui, const appearance::chameleonButton* lookOf,
                       std::function<void()> refreshList, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      model_(model), ui_(ui), refreshList_(std::move(refreshList)) {
    setObjectName(QStringLiteral("frmScan"));
    setWindowTitle(qs(msg::kScanCaption));
    setFixedSize(kPanelWidth, kPanelHeight + kTabHeight);

    tabs = new QTabBar(this);
    tabs->setObjectName(QStringLiteral("TabStrip1"));
    tabs->addTab(QStringLiteral("Scan"));
    tabs->addTab(QStringLiteral("Config"));
    tabs->addTab(QStringLiteral("About"));
    tabs->setGeometry(0, 0, kPanelWidth, kTabHeight);
    tabs->setExpanding(false);

    auto panel = [this](const char* name) {
        auto* p = new QWidget(this);
        p->setObjectName(QString::fromLatin1(name));
        p->setGeometry(0, kTabHeight, kPanelWidth, kPanelHeight);
        return p;
    };
    scanPanel = panel("Frame1");
    label(scanPanel, "Archive To Scan :", QRect(8, 6, 200, 16));
    cbPath = new QComboBox(scanPanel);
    cbPath->setObjectName(QStringLiteral("cbPath"));
    // Not editable, so the text handed to the scan is the entry set by setArchivePath, or empty.
    cbPath->setEditable(false);
    cbPath->setGeometry(8, 24, 359, 22);
    lbProgress = label(scanPanel, "Progress :", QRect(8, 52, 359, 16));
    lbProgress->setObjectName(QStringLiteral("lbProgress"));
    pbProgress = new QProgressBar(scanPanel);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setGeometry(8, 70, 359, 18);
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    cmdScan = button(scanPanel, "Scan Now", "cmdScan", 2, QRect(8, 94, 359, 33));
    label(scanPanel, "Engine : Bramble scanner (fingerprints and four heuristics)",
          QRect(8, 131, 359, 16))
        ->setObjectName(QStringLiteral("lbEngine"));
    auto* link = label(scanPanel, "<a href=\"https://www.eicar.org/download-anti-malware-testfile/\">"
                                  "Test it with the EICAR antivirus test file</a>",
                       QRect(8, 148, 359, 16));
    link->setObjectName(QStringLiteral("lbLink"));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);

    configPanel = panel("Frame2");
    auto* heading = label(configPanel, "Configuration !!", QRect(8, 4, 200, 18));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    // Each option starts checked, so a scan started without a visit to the Config panel runs with
    // all five on.
    auto check = [this](std::string_view text, const char* name, int y) {
        auto* c = new QCheckBox(qs(text), configPanel);
        c->setObjectName(QString::fromLatin1(name));
        c->setGeometry(16, y, 260, 20);
        c->setChecked(true);
        return c;
    };
    ckFilter = check(msg::kOptionSizeFilter, "ckFilter", 26);
    ckUnknown = check(msg::kOptionUnknown, "ckUnknown", 48);
    ckDoc = check(msg::kOptionDoc, "ckDoc", 70);
    ckExe = check(msg::kOptionExe, "ckExe", 92);
    ckExternal = check(msg::kOptionExternal, "ckExternal", 114);
    cmdSave = button(configPanel, "Save", "cmdSave", 2, QRect(286, 130, 81, 29));

    aboutPanel = panel("Frame3");
    auto* picture = new QLabel(aboutPanel);
    picture->setGeometry(8, 12, 48, 48);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    label(aboutPanel,
          "Bramble scanning engine\n"
          "Fingerprints: SHA-256 of the content, first 16 hex digits\n"
          "Heuristics: Alman file infector, mass-mailing and self-copying\n"
          "scripts, double extensions, disguised Word documents\n"
          "Own rows: USER.DAT in the configuration folder",
          QRect(64, 8, 305, 90))
        ->setObjectName(QStringLiteral("lbAbout"));
    label(aboutPanel, "Author : the Bramble developers", QRect(64, 104, 305, 16));
    label(aboutPanel, "Contact : see README.md of the program", QRect(64, 122, 305, 16));

    // Connected only now because QTabBar already emits currentChanged when its first tab is added,
    // and the panels did not exist then. The first panel is therefore shown by an explicit call
    // below.
    connect(tabs, &QTabBar::currentChanged, this, [this](int index) { showPanel(index); });
    connect(cmdScan, &appearance::chameleonButton::Click, this, [this] { scanNow(); });
    // Beside "Scan Now" while a scan runs: stops it after the entries being checked.
    cmdStop = button(scanPanel, "Cancel", "cmdStop", 2, QRect(286, 94, 81, 33));
    cmdStop->hide();
    // The click only raises a flag; the running scan sees it through StoppableInteraction. Outside
    // a scan it has no effect.
    connect(cmdStop, &appearance::chameleonButton::Click, this, [this] {
        if (scanning_) stop_ = true;
    });
    // The options apply to the next scan of this window; nothing is kept after it closes.
    connect(cmdSave, &appearance::chameleonButton::Click, this, [this] { tabs->setCurrentIndex(0); });
    showPanel(0);

    copyLook(lookOf, cmdScan);
    // Built once per window; each scan of this window uses the same table.
    table_.build(true);
}

// The three panels lie on the same rectangle, so showing one means hiding the other two.
void ScanWindow::showPanel(int index) {
    tabs->setEnabled(false);
    scanPanel->setVisible(index == 0);
    configPanel->setVisible(index == 1);
    aboutPanel->setVisible(index == 2);
    tabs->setEnabled(true);
}

// Clearing first keeps at most one entry in the box; an empty path leaves it empty.
void ScanWindow::setArchivePath(const std::string& path) {
    cbPath->clear();
    if (!path.empty()) cbPath->addItem(qs(path));
}

// The result is tested for presence, not for its count: a scan that marked 0 rows still reports
// that it finished, while nullopt returns silently and leaves the window open. The stop flag is
// read after scanRows, which resets it only at its start.
void ScanWindow::scanNow() {
    if (!scanRows()) return;
    if (stop_) {
        // Stopped: the rows checked so far keep their marks; the window stays for another scan.
        ui_.showMessage(common::MessageKind::Information, msg::kTitleBramble,
                        "The scan was stopped; the entries after the last one marked were not checked.");
        return;
    }
    ui_.showMessage(common::MessageKind::Information, msg::kTitleBramble, msg::kScanFinished);
    accept();
}

namespace {
/// The scan window's stop, as the user's Cancel of the work it runs.
class StoppableInteraction final : public common::ForwardingInteraction {
public:
    StoppableInteraction(common::Interaction& inner, const bool& stop) : ForwardingInteraction(inner), stop_(stop) {}
    // Either source is enough to cancel: this window's button or the wrapped interaction.
    bool cancelRequested() const override { return stop_ || ForwardingInteraction::cancelRequested(); }

private:
    // A reference, not a copy: the flag is still false when this object is made and turns true
    // during the scan.
    const bool& stop_;
};
} // namespace

std::optional<std::size_t> ScanWindow::scanRows() {
    // scanRows is public, so a call can arrive while a scan runs. It leaves before touching the
    // progress bar or the stop flag of that scan.
    if (scanning_) return std::nullopt;
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    scanning_ = true;
    // Without this reset, a scan stopped earlier would cancel the next one at once.
    stop_ = false;
    const QRect whole = cmdScan->geometry();
    cmdScan->setEnabled(false);
    // Makes room for the Cancel button: from x = 8 the width becomes 286 - 8 - 8 = 270, which ends
    // 8 pixels before Cancel. The saved rectangle brings back the full 359 afterwards.
    cmdScan->setGeometry(whole.x(), whole.y(), cmdStop->x() - 8 - whole.x(), whole.height());
    cmdStop->show();
    // The boxes are read once here, so a change made during the scan counts for the next one.
    ScanOptions options;
    options.sizeFilter = ckFilter->isChecked();
    options.unknownVirus = ckUnknown->isChecked();
    options.infectedDoc = ckDoc->isChecked();
    options.infectedExe = ckExe->isChecked();
    options.readExternal = ckExternal->isChecked();
    // Declared before the scanner that gets its address, so it is destroyed after it.
    Vigil vigil;
    const Scanner scanner(table_, &vigil, options);
    StoppableInteraction ui(ui_, stop_);
    const auto marked = scanAllRows(model_, cbPath->currentText().toStdString(), scanner, ui,
                                    [this](double percent, const std::string& text) {
                                        lbProgress->setText(qs(text));
                                        pbProgress->setValue(qRound(percent));
                                    });
    // Runs after a stopped scan too, since rows marked before the stop have to appear in the list.
    if (refreshList_) refreshList_();
    scanning_ = false;
    cmdStop->hide();
    cmdScan->setGeometry(whole);
    cmdScan->setEnabled(true);
    return marked;
}

// ---- the external-scan window ----

ExternalScanWindow::ExternalScanWindow(common::WindowModel& model, common::Interaction& ui,
                                       const appearance::chameleonButton* lookOf,
                                       std::function<void(const std::string&, const std::string&)> showText,
                                       QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      model_(model), ui_(ui), showText_(std::move(showText)) {
    setObjectName(QStringLiteral("frmScanAV"));
    setWindowTitle(qs(msg::kExternalCaption));
    setFixedSize(360, 151);
    if (owner) setWindowIcon(owner->windowIcon());

    label(this, "Select AntiVirus :", QRect(8, 8, 200, 16));
    txtProgram = new QLineEdit(this);
    txtProgram->setObjectName(QStringLiteral("txtProgram"));
    // Read-only, so the user changes the program through browse, which checks the choice first.
    txtProgram->setReadOnly(true);
    txtProgram->setGeometry(8, 26, 265, 24);
    cmdBrowse = button(this, "Browse", "cmdBrowse", 4, QRect(280, 23, 73, 29));
    label(this, "Parameter :", QRect(8, 58, 200, 16));
    txtParameter = new QLineEdit(qs(msg::kDefaultParameter), this);
    txtParameter->setObjectName(QStringLiteral("txtParameter"));
    txtParameter->setGeometry(8, 76, 345, 24);
    cmdScan = button(this, "Scan Now", "cmdScan", 2, QRect(8, 108, 345, 35));
    // When no default is found the field stays empty, and scanNow starts nothing until a program
    // is chosen.
    if (auto clamscan = defaultAntivirus()) txtProgram->setText(QString::fromStdString(clamscan->string()));

    copyLook(lookOf, cmdBrowse);
    copyLook(lookOf, cmdScan);
    connect(cmdBrowse, &appearance::chameleonButton::Click, this, [this] { browse(); });
    connect(cmdScan, &appearance::chameleonButton::Click, this, [this] { scanNow(); });

    // Subtracts the window's own centre from the screen's: for a 1920 x 1040 area at the origin,
    // (959, 519) - (179, 75) puts the corner at (780, 444).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void ExternalScanWindow::browse() {
    auto chosen = ui_.chooseFile(msg::kSelectAntivirusTitle, "Programs|*", false);
    if (!chosen) return;
    // Both tests are needed, as directories usually carry the execute bit as well. A refused or
    // cancelled choice leaves the earlier program in place.
    if (!platform::isFile(*chosen) || ::access(chosen->c_str(), X_OK) != 0) {
        ui_.showMessage(common::MessageKind::Warning, msg::kExternalCaption,
                        chosen->string() + std::string(msg::kNotAProgramTail));
        return;
    }
    txtProgram->setText(QString::fromStdString(chosen->string()));
}

bool ExternalScanWindow::scanNow() {
    const auto folder = extractForExternalScan(model_, ui_);
    const std::string program = txtProgram->text().toStdString();
    if (!folder || program.empty()) return false;
    auto command = buildExternalCommand(program, txtParameter->text().toStdString(), *folder);
    if (!command) {
        ui_.showMessage(common::MessageKind::Warning, msg::kExternalCaption, msg::kBadParameter);
        return false;
    }
    // A program that is not a console program runs on its own; no report is collected from it.
    if (!isConsoleProgram(program)) return platform::startDetached(command->program, command->arguments);
    if (auto terminal = terminalEmulator(); terminal && useTerminal_) {
        const ExternalCommand wrapped = inTerminal(*terminal, *command);
        return platform::startDetached(wrapped.program, wrapped.arguments);
    }
    // No terminal: the report goes to the text viewer when the program ends.
    auto* process = new QProcess(this);
    // Joins error output to normal output, so the single readAll below returns both.
    process->setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments;
    for (const auto& a : command->arguments) arguments << QString::fromStdString(a);
    // For /usr/bin/clamscan the caption reads "Bramble >>>> [ clamscan ]".
    const std::string caption = "Bramble >>>> [ " + std::filesystem::path(program).filename().string() + " ]";
    // Runs after scanNow has returned, hence the caption captured by value. The process is the
    // sender of this signal, so it is released with deleteLater instead of being deleted on the
    // spot.
    connect(process, &QProcess::finished, this, [this, process, caption] {
        const QByteArray report = process->readAll();
        process->deleteLater();
        if (showText_) showText_(caption, report.toStdString());
        emit reportShown();
    });
    // A process that fails to start never emits finished, so it has to be released here. After a
    // crash finished still follows, and the handler above does the cleanup.
    connect(process, &QProcess::errorOccurred, this, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process->deleteLater();
    });
    // Both handlers are connected before the start so that no signal is missed. The call does not
    // wait for the program to end, so the result says nothing about what the scan found.
    process->start(QString::fromStdString(command->program), arguments);
    return true;
}

} // namespace scan
