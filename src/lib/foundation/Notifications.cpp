/*
 * Builds the default title from two words and a space.
 */
#include "foundation/Notifications.h"

QString Notifications::getDefaultTitle() { return QStringLiteral("Halvorn") + QLatin1Char(' ') + QStringLiteral("Ambrel"); }
