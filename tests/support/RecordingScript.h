#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Writes an executable script at path that appends one line per run to the
// log: the label, then each argument in brackets ("label [a] [b c]"). It uses
// shell built-ins only, so it runs with any PATH. False when it cannot be
// written.
inline bool writeRecordingScript(const QString& path, const QString& label, const QString& log)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\n{ printf '%s' '" + label.toUtf8() + "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> '"
        + log.toUtf8() + "'\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
