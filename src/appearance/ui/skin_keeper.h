#pragma once
// Puts the stored skin on every skinned button: on the windows open now when the style or the
// colours are applied, and on each skinned window the first time it is shown later on.
#include "appearance/skin.h"
#include "appearance/ui/chameleon_button.h"

#include <QObject>

#include <optional>

namespace appearance {

class SkinKeeper : public QObject {
    Q_OBJECT
public:
    /// The program's one keeper, watching the application's windows from its first use.
    static SkinKeeper& instance();

    /// Apply style: every skinned button gets the type of `name`; a name not in the table changes nothing.
    void applyStyle(std::string_view name);
    /// Apply stored style: the style named in the style file.
    void applyStoredStyle();
    /// Apply colours: both colours of the settings store; a missing or unreadable one changes nothing.
    void applyColours(const platform::RegistryStore& store);
    /// Save colours: writes both and applies them (the chooser then shows the restart message).
    void saveColours(platform::RegistryStore& store, std::uint32_t button, std::uint32_t hover);

    /// The skin of one window's listed buttons, as it stands now.
    void skinWindow(QWidget* window);
    /// Forgets the applied style and colours (windows keep what they have).
    void reset();

    std::optional<int> buttonType() const { return type_; }
    std::optional<std::uint32_t> buttonColour() const { return back_; }
    std::optional<std::uint32_t> hoverColour() const { return over_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SkinKeeper();
    void skinAllWindows();

    std::optional<int> type_;
    std::optional<std::uint32_t> back_, over_;
};

} // namespace appearance
