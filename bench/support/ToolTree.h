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

#include <optional>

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

// A tool package as a publisher serves it: a generated tool tree (see
// generateToolTree) with an executable launcher "tool/bin/<launcher>", packed
// as a tar.gz.
struct ToolPackage {
    qint64 files = 0;
    qint64 treeBytes = 0;
    qint64 size = 0;
    QString sha256;
};

// Writes the package to path, the tree being made and removed again in
// workFolder; nothing when a step failed.
inline std::optional<ToolPackage> makeToolPackage(
    const QString& path, const QString& workFolder, int files, int largeEvery, quint32 seed, const QString& launcher)
{
    const QString tree = workFolder + QStringLiteral("/tree");
    ToolPackage package;
    package.files = files + 1;
    package.treeBytes = generateToolTree(tree, files, largeEvery, seed);
    QDir().mkpath(tree + QStringLiteral("/tool/bin"));
    QFile script(tree + QStringLiteral("/tool/bin/") + launcher);
    if (package.treeBytes < 0 || !script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n") != 10)
        return std::nullopt;
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray sum;
    const bool packed = run(QStringLiteral("tar"), { QStringLiteral("-czf"), path, QStringLiteral("-C"), tree, QStringLiteral("tool") })
        && run(QStringLiteral("sha256sum"), { path }, &sum);
    QDir(tree).removeRecursively();
    if (!packed)
        return std::nullopt;
    package.sha256 = QString::fromLatin1(sum.left(64));
    package.size = QFileInfo(path).size();
    return package;
}

} // namespace bench
