#pragma once
// The text viewer `frViewer` and the picture viewer `frPic`.
#include "appearance/ui/chameleon_button.h"
#include "common/window_model.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTextEdit>

namespace window {

class frViewer : public QMainWindow { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    explicit frViewer(QWidget* owner = nullptr);
    /// Caption, status text and body from the model's viewer state.
    void fill(const common::ViewerState& state);
    /// "Save As . . " to a chosen file: the whole text as the file's entire content.
    bool saveTo(const QString& path) const;
    /// "Data File".
    void toggleDataFile();

    QTextEdit* txtUtama; // NOLINT(readability-identifier-naming): fixed name
    QAction* dataFile;
    QLabel* statusPanel;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void saveAs();
    void makeReadOnly();
};

class frPic : public QWidget { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    explicit frPic(QWidget* owner = nullptr);
    /// Caption and picture; false (and the placeholder shown) when the file cannot be loaded.
    bool showPicture(const QString& caption, const QString& file);
    /// Moves the picture by 10 units of 1/1440 inch per click (two thirds of a pixel).
    void move(int dxTwips, int dyTwips);
    void toggleMode();
    bool customMode() const { return custom_; }

    QLabel* gambar; // NOLINT(readability-identifier-naming): fixed name
    QLabel* placeholder;
    appearance::chameleonButton* cmdMode; // NOLINT(readability-identifier-naming): fixed name
    appearance::chameleonButton *cmdLeft, *cmdUp, *cmdRight, *cmdDown;

protected:
    /// Closing ends the user's mode and moves: the next opening is "Mode : Normal" again.
    void closeEvent(QCloseEvent* event) override;

private:
    void place();
    QPixmap picture_;
    bool custom_ = false;
    double xTwips_ = 8 * 15.0, yTwips_ = 32 * 15.0;
};

} // namespace window
