/*
 * Holds the current button type and two colours and puts them on the listed buttons of known
 * windows. Changes of style or colour go to all existing top-level windows at once, while an
 * application-wide event filter catches windows made later, when they are first shown. An empty
 * optional means that part of a button's look is left alone.
 */
#include "appearance/ui/skin_keeper.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace appearance {

namespace {
const char* const kSkinnedProperty = "brambleSkinned";
}

SkinKeeper& SkinKeeper::instance() {
    static SkinKeeper* keeper = new SkinKeeper; // lives as long as the program
    static QCoreApplication* watched = nullptr;
    // Before the application object exists nothing is installed, and a later call does it; the
    // remembered pointer keeps further calls from installing the filter again.
    if (qApp && watched != qApp) { // watches the application's windows once there is one
        qApp->installEventFilter(keeper);
        watched = qApp;
    }
    return *keeper;
}

SkinKeeper::SkinKeeper() = default;

void SkinKeeper::applyStyle(std::string_view name) {
    const auto type = buttonTypeForStyle(name);
    if (!type) return;
    type_ = type;
    skinAllWindows();
}

void SkinKeeper::applyStoredStyle() { applyStyle(readStyleName()); }

void SkinKeeper::applyColours(const platform::RegistryStore& store) {
    const SkinColours colours = readSkinColours(store);
    // Each colour is taken on its own: if the store gives only the hover colour, the earlier
    // button colour stays.
    if (colours.button) back_ = colours.button;
    if (colours.hover) over_ = colours.hover;
    skinAllWindows();
}

void SkinKeeper::saveColours(platform::RegistryStore& store, std::uint32_t button, std::uint32_t hover) {
    writeSkinColours(store, button, hover);
    // Reads the colours back from the store, so the windows show what was really kept there.
    applyColours(store);
}

void SkinKeeper::reset() {
    type_.reset();
    back_.reset();
    over_.reset();
}

void SkinKeeper::skinWindow(QWidget* window) {
    if (!window) return;
    const QString name = window->objectName();
    for (const auto& entry : kSkinnedButtons) {
        if (name != QLatin1String(entry.window.data(), static_cast<qsizetype>(entry.window.size()))) continue;
        // A window or button that is not there is skipped, one button at a time.
        auto* button = window->findChild<chameleonButton*>(
            QLatin1String(entry.button.data(), static_cast<qsizetype>(entry.button.size())));
        if (!button) continue;
        if (type_) button->setButtonType(*type_);
        if (back_) button->setBackColor(colorFromNumber(*back_));
        if (over_) button->setBackOver(colorFromNumber(*over_));
        // The button draws its own colours only in scheme 2; the system's would hide the skin's.
        if (back_ || over_) button->setColorScheme(2);
    }
    // Set even when no style or colour is held yet. It only stops the Show handler from repeating
    // the work; skinAllWindows ignores it, so later changes still arrive.
    window->setProperty(kSkinnedProperty, true);
}

void SkinKeeper::skinAllWindows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (isSkinnedWindow(w->objectName().toStdString())) skinWindow(w);
}

bool SkinKeeper::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees events of every kind of object, so the type is checked before the cast to
    // QWidget. The window needs its object name by the time it is shown, as the name decides
    // whether it is skinned.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow() && !w->property(kSkinnedProperty).toBool() && isSkinnedWindow(w->objectName().toStdString()))
            skinWindow(w);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace appearance
