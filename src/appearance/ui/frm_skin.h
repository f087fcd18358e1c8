#pragma once
// `frmSkin`, the skin chooser: a style from the list, the button and hover colours, an example
// button that follows the choice, and "OK " to keep it.
#include "appearance/ui/chameleon_button.h"
#include "common/interaction.h"
#include "platform/registry_store.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

namespace appearance {

inline constexpr std::string_view kRestartTitle = "BERHASIL";
inline constexpr std::string_view kRestartText = "Silahkan restart Bramble untuk memperbarui pengaturan!!!";

class frmSkin : public QDialog { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    /// `look`: the main window's "Open" button, whose look the chooser starts from (may be null).
    frmSkin(common::Interaction& ui, const chameleonButton* look, QWidget* parent = nullptr);

    /// The system colour dialog; tests put their own answer here. An invalid colour is a cancel.
    std::function<QColor(const QColor& initial, QWidget* parent)> pickColour;

    std::uint32_t buttonColour() const { return colour_; }
    std::uint32_t hoverColour() const { return hover_; }
    void setButtonColour(std::uint32_t number);
    void setHoverColour(std::uint32_t number);

    /// "OK ": keeps the selected style and both colours; with no style selected it does nothing.
    void ok();

    // NOLINTBEGIN(readability-identifier-naming): fixed control names
    QListWidget* List1;
    chameleonButton* cmdExample;
    QLabel *picColor, *picOver;
    QPushButton *cmdColor, *cmdOver;
    QCheckBox* chkDefault;
    chameleonButton *cmdOK, *cmdCancel;
    QTimer* Timer1;
    // NOLINTEND(readability-identifier-naming)

private:
    void chooseColour(bool hover);

    common::Interaction& ui_;
    std::uint32_t colour_ = 0, hover_ = 0;
};

} // namespace appearance
