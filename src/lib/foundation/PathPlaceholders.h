#pragma once

#include <QString>

namespace PathPlaceholders {
// Replaces HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, APPDATA and LOCALAPPDATA, each written
// as opening + NAME + closing ("$HOME", "%HOME%"), with this user's folders. Each replacement works on
// the result of the one before, in this order.
QString expand(const QString& text, const QString& opening = QStringLiteral("$"), const QString& closing = QString());
} // namespace PathPlaceholders
