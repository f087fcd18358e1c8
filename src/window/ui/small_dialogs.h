#pragma once
// The five small windows: busy window `frBusy`, password prompt `frProcess`, archive information
// `frInfo`, comment window `Form2` and the about window `frmAbout`.
#include "appearance/ui/chameleon_button.h"
#include "common/window_model.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace window {

/// The program's icon, drawn once.
QIcon programIcon();
using appearance::skinnedButton;
using appearance::tahoma;
/// Places a window's centre on the centre of its screen (the owner's screen, else the primary one).
void centreOnScreen(QWidget* window);

class frBusy : public QDialog { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    explicit frBusy(QWidget* owner = nullptr);
    void setFileLine(const QString& text);
    void setStatus(const QString& text);
    void setMaximum(int maximum);
    void setValue(int value);
    /// True once "Cancel" was pressed since the last resetCancel().
    bool cancelled() const { return cancelled_; }
    void resetCancel();
    QPushButton* cmdCancel;
    QLabel* lblFile;   // NOLINT(readability-identifier-naming): fixed name
    QLabel* lblStat;   // NOLINT(readability-identifier-naming): fixed name
    QProgressBar* pb1; // NOLINT(readability-identifier-naming): fixed name

signals:
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool cancelled_ = false;
};

class frProcess : public QDialog { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    explicit frProcess(QWidget* owner = nullptr);
    /// Shows the prompt modally; the typed password, or the empty text after "Cancel".
    QString askPassword();
    QLineEdit* txtPass;       // NOLINT(readability-identifier-naming): fixed name
    QCheckBox* showPassword;
    appearance::chameleonButton* cmdOK;     // NOLINT(readability-identifier-naming): fixed name
    appearance::chameleonButton* cmdCancel; // NOLINT(readability-identifier-naming): fixed name
};

class frInfo : public QDialog { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    explicit frInfo(QWidget* owner = nullptr);
    void fill(const common::InfoFields& info);
    QLabel *lbFile, *lbSize, *lbSizePack, *lbRatio, *lbPer; // NOLINT(readability-identifier-naming)
    QWidget* redBar;

private:
    QWidget* panel_;
};

class Form2 : public QDialog { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    explicit Form2(QWidget* owner = nullptr);
    /// Refills the window from the comment pane and the open archive's path.
    void fill(const QString& archivePath, const QString& comment);
    QPlainTextEdit* text;
};

class frmAbout : public QDialog { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    explicit frmAbout(QWidget* owner = nullptr);
    QLabel* link;
    appearance::chameleonButton* cmdClose; // NOLINT(readability-identifier-naming): fixed name

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace window
