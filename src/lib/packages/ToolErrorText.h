#pragma once

#include <QByteArray>
#include <QString>

// A helper tool's failure with its reason: the last lines of what it printed
// on its error output carry the reason; earlier ones are usually warnings
// about members it went on with.
class ToolErrorText {
public:
    ToolErrorText() = delete;

    static constexpr int LINES_KEPT = 5;

    static QString withReason(const QString& error, const QByteArray& errorOutput);
};
