/*
 * Drops blank lines, keeps the last LINES_KEPT of the others and appends them to the error, joined
 * by semicolons; without such lines the error comes back unchanged.
 */
#include "packages/ToolErrorText.h"

#include <QStringList>

QString ToolErrorText::withReason(const QString& error, const QByteArray& errorOutput)
{
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(errorOutput).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    if (lines.size() > LINES_KEPT)
        lines = lines.mid(lines.size() - LINES_KEPT);
    if (lines.isEmpty())
        return error;
    return error + QStringLiteral(". ") + lines.join(QStringLiteral("; "));
}
