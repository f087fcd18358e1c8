#pragma once
// The MSI extractor window of the "&Tool" menu.
#include "appearance/ui/chameleon_button.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>

namespace tools {

class MsiExtractorWindow : public QDialog {
    Q_OBJECT
public:
    /// What the window asks of its owner: the two choosers and the report of a finished run.
    struct Choosers {
        std::function<std::optional<QString>()> packageFile; // "Open MSI"
        std::function<std::optional<QString>()> folder;      // "Extrak ke:"
    };

    /// `look` is the main window's "Open" button, whose look the three buttons take.
    MsiExtractorWindow(QWidget* owner, const appearance::chameleonButton* look, Choosers choosers);

    QLineEdit* txtPackage;
    QLineEdit* txtFolder;
    appearance::chameleonButton* cmdBrowseFile;
    appearance::chameleonButton* cmdBrowseFolder;
    appearance::chameleonButton* cmdExtract;

    void browseFile();
    void browseFolder();
    void extractNow();

private:
    void packageChanged();

    Choosers choosers_;
};

} // namespace tools
