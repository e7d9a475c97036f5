// Helpers of the package benchmarks: running a tool to its end, and a
// tool-like tree to pack.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace bench {

// Runs program to its end; true when it exited with 0. Its output goes to
// output when given; its errors to ours.
inline bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// A tool-like tree under <root>/tool/lib: many small class and resource
// files, some mid-sized libraries and every largeEvery-th file a large
// archive; half of the content compresses like text, half like already
// compressed data. Returns the bytes written, or -1.
inline qint64 generateToolTree(const QString& root, int files, int largeEvery, quint32 seed)
{
    QRandomGenerator random(seed);
    const QByteArray words = QByteArrayLiteral("public static final class import package return void int ");
    qint64 total = 0;
    for (int i = 0; i < files; ++i) {
        int size = 1024 + int(random.bounded(12 * 1024));
        if (i % largeEvery == 0)
            size = 8 * 1024 * 1024;
        else if (i % 50 == 0)
            size = 256 * 1024;
        QByteArray data(size, Qt::Uninitialized);
        if (i % 2 == 0) {
            random.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
        } else {
            for (int at = 0; at < size; ++at)
                data[at] = words.at(int(random.bounded(words.size())));
        }
        const QString path = root + QStringLiteral("/tool/lib/m%1/p%2/f%3.bin").arg(i % 40).arg(i % 997).arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != size)
            return -1;
        total += size;
    }
    return total;
}

} // namespace bench
