#pragma once
// The one place where the core's UTF-8 texts become Qt strings and back.
#include <QString>

#include <string>
#include <string_view>

namespace window {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string ss(const QString& text) { return text.toStdString(); }

} // namespace window
