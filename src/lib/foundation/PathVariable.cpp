/*
 * Splits this process's PATH at colons and compares whole entries, case-sensitively, including
 * empty ones.
 */
#include "foundation/PathVariable.h"

#include <QProcessEnvironment>
#include <QStringList>

bool checkPATHVar(const QString& directory)
{
    const QString path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    return path.split(QLatin1Char(':'), Qt::KeepEmptyParts).contains(directory);
}
