#pragma once
// Entry icons by extension from the desktop's icon theme, cached per extension. "folder" (the
// extension of a name without a dot in its last nine characters) gives the folder icon; unknown
// types fall back to the generic file icon.
#include <QHash>
#include <QIcon>
#include <QString>

namespace window {

class EntryIcons {
public:
    QIcon iconFor(const QString& extension);
    int cachedCount() const { return static_cast<int>(cache_.size()); }

private:
    QHash<QString, QIcon> cache_;
};

} // namespace window
