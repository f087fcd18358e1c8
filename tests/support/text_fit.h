#pragma once
// Font-metric checks of a window's texts, for the offscreen window tests of both programs.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

namespace testing_support {

/// Every label, check box and push button text of `window` shows whole: within its own widget at
/// that widget's font, and the widget within the window.
/// `outside` names widgets that lie outside the window on purpose.
inline std::vector<std::string> cutTexts(QWidget& window, const QStringList& outside = {}) {
    std::vector<std::string> cut;
    window.ensurePolished();
    const QRect inside(QPoint(0, 0), window.size());
    auto note = [&](QWidget* w, const QString& text, const char* why) {
        cut.push_back(w->metaObject()->className() + std::string(" \"") + text.toStdString() + "\": " + why);
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        const QString text = label->text();
        if (text.isEmpty() || !label->isVisibleTo(&window) || label->textFormat() == Qt::RichText ||
            outside.contains(label->objectName()))
            continue;
        const QRect onWindow(label->mapTo(&window, QPoint(0, 0)), label->size());
        if (!inside.contains(onWindow)) note(label, text, "leaves the window");
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height()) note(label, text, "wraps past its height");
        } else {
            const QSize needed = label->fontMetrics().size(0, text);
            if (needed.width() > room.width() || needed.height() > room.height()) note(label, text, "too wide");
        }
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty() || !button->isVisibleTo(&window)) continue;
        const QRect onWindow(button->mapTo(&window, QPoint(0, 0)), button->size());
        if (!inside.contains(onWindow)) note(button, button->text(), "leaves the window");
        if (qobject_cast<QCheckBox*>(button)) {
            if (button->sizeHint().width() > button->width()) note(button, button->text(), "too wide");
            continue;
        }
        // The skinned buttons wrap their captions; plain push buttons keep one line.
        const int flags = Qt::TextShowMnemonic | (button->inherits("appearance::chameleonButton") ? Qt::TextWordWrap : 0);
        const QRect room(0, 0, button->width() - 4, button->height() - 2);
        const QRect needed = button->fontMetrics().boundingRect(room, flags, button->text());
        if (needed.width() > room.width() || needed.height() > room.height()) note(button, button->text(), "too wide");
    }
    return cut;
}

} // namespace testing_support
