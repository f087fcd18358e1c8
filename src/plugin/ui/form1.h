#pragma once
// `TForm1`, Hatch's main window, and `TForm2`, its about window. The window owns the component
// `SevenZip1` and turns button presses into component operations; the component's events fill
// the list, the progress bars and the log.
#include "sevenzip/sevenzip.h"
#include "plugin/ui/qt_interaction.h"

#include <QDialog>
#include <QMutex>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTreeWidget;

namespace hatch::ui {

/// The window's dialogs, replaceable in tests.
class HatchDialogs {
public:
    virtual ~HatchDialogs() = default;
    /// `OpenDialog1`: files to add (empty when cancelled).
    virtual QStringList filesToAdd(QWidget* parent);
    /// `CCD`: the archive to write (empty when cancelled).
    virtual QString saveName(QWidget* parent);
    /// `OpenDialog2`: the archive to open (empty when cancelled).
    virtual QString archiveToOpen(QWidget* parent);
    /// The folder chooser "Select Folder" (nullopt when cancelled).
    virtual std::optional<QString> folder(QWidget* parent);
    /// The toolkit's error box (a volume size that is no number).
    virtual void error(QWidget* parent, const QString& text);
    /// Asks before a new archive takes the place of the existing file `path`; true: replace it.
    virtual bool confirmReplace(QWidget* parent, const QString& path);
};

// NOLINTBEGIN(readability-identifier-naming): the window's fixed names
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    /// Throws LibraryLoadError when the 7-Zip library cannot be bound.
    explicit TForm1(std::unique_ptr<HatchDialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    hatch::TSevenZip& component() { return *SevenZip1; }
    QTreeWidget* list() const { return ListView1; }
    QString logText() const;

public slots:
    void newarchiveClick();
    void listarchiveClick();
    /// Lists `name` as "Open archive" does after its dialog (a file given on the command line).
    void openArchive(const QString& name);
    void extractarchiveClick();
    void Button3Click();
    void CancelopClick();
    void Button2Click();
    void Button1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    /// The deepest folder holding every file of `files`, with a trailing "/".
    static QString commonFolder(const QStringList& files);

private:
    void bindEvents();
    /// The password box, when filled, is the password of the next operation.
    void takePassword();
    void log(const QString& line);
    /// Runs `work` on the window's thread in event order (events may come from the library's threads).
    void post(std::function<void()> work);
    void drain();
    /// Keeps the other commands idle while an operation runs (only Cancel is meant for that moment).
    void setBusy(bool busy);
    void setBar(QProgressBar* bar, std::int64_t value, bool maximum);

    std::unique_ptr<HatchDialogs> dialogs_;
    HatchInteraction interaction_;
    std::unique_ptr<hatch::TSevenZip> SevenZip1;
    TForm2* Form2 = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* face_ = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* newarchive = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* volsize = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Password7z = nullptr;
    QPushButton* listarchive = nullptr;
    QPushButton* extractarchive = nullptr;
    QPushButton* Button3 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* Label3 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Cancelop = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label5 = nullptr;

    QMutex pendingMutex_;
    std::deque<std::function<void()>> pending_;
    std::int64_t scaleShift_[2] = {0, 0}; // per bar: sizes above 31 bits are scaled down to fit
    bool busy_ = false;
};
// NOLINTEND(readability-identifier-naming)

/// The program's logo, drawn (no picture files to ship).
QPixmap logoPixmap(int width, int height);

} // namespace hatch::ui
