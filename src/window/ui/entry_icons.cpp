/*
 * Finds an icon for a file extension by asking the MIME database for the type's icon name and
 * looking that up in the icon theme, then in the style. Results are kept by lower-case extension,
 * so "TXT" and "txt" share one entry.
 */
#include "window/ui/entry_icons.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

namespace window {

namespace {
/// Outside a desktop session Qt knows no theme; the desktop's usual one is there all the same.
void ensureIconTheme() {
    static const bool done = [] {
        const QString current = QIcon::themeName();
        if (current.isEmpty() || current == QStringLiteral("hicolor")) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
            // Without the theme installed the earlier name comes back; the static keeps this to
            // one attempt per run.
            if (!QIcon::hasThemeIcon(QStringLiteral("text-x-generic"))) QIcon::setThemeName(current);
        }
        return true;
    }();
    (void)done;
}
} // namespace

QIcon EntryIcons::iconFor(const QString& extension) {
    if (extension.isEmpty()) return {};
    ensureIconTheme();
    const QString key = extension.toLower();
    if (auto it = cache_.constFind(key); it != cache_.constEnd()) return it.value();
    QIcon icon;
    if (key == QStringLiteral("folder")) {
        icon = QIcon::fromTheme(QStringLiteral("folder"));
        if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    } else {
        static const QMimeDatabase mimes;
        // Only the extension counts here, so the made-up file need not exist.
        const QMimeType type = mimes.mimeTypeForFile(QStringLiteral("simulate.") + key, QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
        if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    }
    cache_.insert(key, icon);
    return icon;
}

} // namespace window
