/*
 * Reads process relations, command lines and memory use from the /proc file system, where a
 * process that ends in the meantime is skipped or gives an empty or zero result.
 */
#include "ProcessTree.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

QMap<qint64, qint64> descendants() { return descendantsOf(::getpid()); }

QMap<qint64, qint64> descendantsOf(qint64 root)
{
    QMap<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name in parentheses may itself hold blanks and brackets, so splitting starts after
        // the last ')'. "12 (a b) S 7" gives "S" and "7", and field 1 is the parent.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, fields.at(1).toLongLong());
    }
    QList<qint64> found { root };
    QMap<qint64, qint64> tree;
    // The list grows while it is walked, so children found in one round are searched for their own
    // children later. The root does not enter the tree.
    for (int i = 0; i < found.size(); ++i)
        for (auto it = parents.begin(); it != parents.end(); ++it)
            if (it.value() == found.at(i) && !found.contains(it.key())) {
                found.append(it.key());
                tree.insert(it.key(), it.value());
            }
    return tree;
}

QByteArray commandLineOf(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll().replace('\0', ' ') : QByteArray();
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}
