#pragma once
// `Form1`, the Configuration window: the optional file associations, the context-menu entries
// (always on), the entry list's view and grid lines, and the comment pane's mode.
#include "appearance/ui/chameleon_button.h"
#include "common/window_model.h"
#include "shell/associations.h"
#include "shell/desktop.h"
#include "shell/settings.h"

#include <QCheckBox>
#include <QDialog>
#include <QRadioButton>

#include <array>
#include <functional>

namespace shell {

/// What the Configuration window needs of the main window.
struct ConfigurationHost {
    common::WindowModel& model;
    /// The main window shows its model again (view, grid lines, comment pane, its timer).
    std::function<void()> showModel;
    /// The main window's "Open" button, whose look "OK" and "Close" copy (may be null).
    const appearance::chameleonButton* look = nullptr;
    std::filesystem::path program;
    DesktopFolders folders;
};

class Form1 : public QDialog { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    /// Loads the window: the stored view and comment settings on its options and on the main
    /// window, `boxes` (from `ReadAssociationState`) on the association boxes.
    Form1(ConfigurationHost host, const AssociationState& boxes, QWidget* parent = nullptr);

    /// The options as the controls show them.
    ConfigurationOptions options() const;
    AssociationState boxes() const;

    /// "OK": stores and applies the view and comment settings, then the associations; closes.
    void ok();

    // NOLINTBEGIN(readability-identifier-naming): fixed control names
    QCheckBox *chkKEL, *chkDUN, *zip, *tgz, *tar, *rar, *gz;
    QCheckBox *chkExtract, *chkAddKel, *chkAddDun;
    QRadioButton *optSmall, *optList, *optReport, *optLarge;
    QCheckBox* Check1; // "Show Gridlines"
    QRadioButton *optShow, *optHide, *optAuto;
    appearance::chameleonButton *cmdOK, *cmdClose;
    // NOLINTEND(readability-identifier-naming)

private:
    QCheckBox* box(Foreign f) const;
    void showOptions(const ConfigurationOptions& o);

    ConfigurationHost host_;
};

} // namespace shell
