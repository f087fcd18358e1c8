#pragma once
// The two scan windows: the built-in scan window over the signature scanner, and the window that
// hands the extracted archive to an antivirus program the user picks.
#include "appearance/ui/chameleon_button.h"
#include "common/interaction.h"
#include "common/window_model.h"
#include "scan/signature_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QTabBar>

#include <functional>
#include <optional>
#include <string>

namespace scan {

/// Gives `to` the button type, colour and hover colour of `from` (the main window's "Open").
void copyLook(const appearance::chameleonButton* from, appearance::chameleonButton* to);

/// "Bramble AntiVirus (Powered By Vigil)": scans every entry of the open archive and marks the
/// main window's rows. Its tab strip reaches the Config and About panels.
class ScanWindow : public QDialog {
    Q_OBJECT
public:
    /// `refreshList` shows the window model again in the main window's list.
    ScanWindow(common::WindowModel& model, common::Interaction& ui, const appearance::chameleonButton* lookOf,
               std::function<void()> refreshList, QWidget* owner);

    void setArchivePath(const std::string& path);
    /// "Scan Now": scans, says it finished and closes the window.
    void scanNow();
    /// The scan of "Scan Now" without the closing message: the number of rows marked, or nullopt
    /// when there is no archive to scan.
    std::optional<std::size_t> scanRows();
    const SignatureTable& table() const { return table_; }

    QTabBar* tabs;
    QWidget *scanPanel, *configPanel, *aboutPanel;
    QComboBox* cbPath;
    QLabel* lbProgress;
    QProgressBar* pbProgress;
    appearance::chameleonButton* cmdScan;
    appearance::chameleonButton* cmdStop; // "Cancel", shown while a scan runs
    QCheckBox *ckFilter, *ckUnknown, *ckDoc, *ckExe, *ckExternal;
    appearance::chameleonButton* cmdSave;

    /// True after a scan the user stopped with "Cancel".
    bool stopped() const { return stop_; }

private:
    void showPanel(int index);

    common::WindowModel& model_;
    common::Interaction& ui_;
    std::function<void()> refreshList_;
    SignatureTable table_;
    bool scanning_ = false, stop_ = false;
};

/// "Scan Archive": extracts the whole archive into the working folder and starts the chosen
/// antivirus program on it. Kept after closing, with its program and parameter, for the next opening.
class ExternalScanWindow : public QDialog {
    Q_OBJECT
public:
    /// `showText` shows a console program's report in the text viewer (caption, text) when no terminal is there.
    ExternalScanWindow(common::WindowModel& model, common::Interaction& ui, const appearance::chameleonButton* lookOf,
                       std::function<void(const std::string&, const std::string&)> showText, QWidget* owner);

    /// "Browse": the program chooser.
    void browse();
    /// "Scan Now". Returns false when nothing was started.
    bool scanNow();
    /// Skips the terminal even when one is installed (the report then goes to the text viewer).
    void setUseTerminal(bool on) { useTerminal_ = on; }

    QLineEdit* txtProgram;
    QLineEdit* txtParameter;
    appearance::chameleonButton* cmdBrowse;
    appearance::chameleonButton* cmdScan;

signals:
    /// A console program's report went to the text viewer.
    void reportShown();

private:
    common::WindowModel& model_;
    common::Interaction& ui_;
    std::function<void(const std::string&, const std::string&)> showText_;
    bool useTerminal_ = true;
};

} // namespace scan
