#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Points HOME and the XDG folders of this process below root, so that no
// test touches the real user's files.
inline void usePrivateHome(const QString& rootPath)
{
    const QByteArray root = rootPath.toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_STATE_HOME", root + "/.local/state");
    qputenv("XDG_DATA_DIRS", root + "/usr/share");
    qputenv("XDG_CONFIG_DIRS", root + "/etc/xdg");
}
