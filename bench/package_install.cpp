// Extraction of a large tar.gz tool package through the extractor against
// plain `tar -xzf`, and of a zip of the same tree against `unzip -q`; then
// verification of a 1 GiB package with SHA-256 and SHA-512 against
// `sha256sum`/`sha512sum` and against `openssl dgst` (the same hashing library
// as ours), on the same files in the same run, pair by pair in alternating
// order, each with its processor time and peak memory beside its wall time
// (ours in this process, which the peak includes; each reference command
// with the processes it started). Everything is generated in a temporary
// directory at run time; the large files stay in the page cache for both
// sides alike.
//
// Usage: bench-package_install [pairs, default 7] [extraction: skip the verification | zip: the zip extraction only]
#include "feeds/RemoteFeedItem.h"
#include "packages/ApplicationPackageExtractor.h"
#include "packages/ApplicationPackageVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "support/RunUsage.h"
#include "support/SideBySide.h"
#include "support/ToolTree.h"
#include "support/TreeManifest.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int FILES = 40000;
constexpr qint64 VERIFY_SIZE = Q_INT64_C(1) << 30;

bool writeLargeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(5);
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < VERIFY_SIZE; written += block.size()) {
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

RemoteFeedItem packageEntry(qint64 size, const QString& algorithm, const QString& checksum, const QString& type = QStringLiteral("tar.gz"))
{
    QJsonArray checksums;
    if (!checksum.isEmpty())
        checksums.append(QJsonObject { { "alg", algorithm }, { "value", checksum } });
    return RemoteFeedItem(QJsonObject {
        { "id", "tool" },
        { "version", "2026.1" },
        { "build", "261.1" },
        { "package", QJsonObject { { "type", type }, { "strip_directories", 1 }, { "size", double(size) }, { "checksums", checksums } } },
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    const QString package = dir.filePath(QStringLiteral("tool.tar.gz"));

    const qint64 treeBytes = bench::generateToolTree(tree, FILES, 1000, 11);
    if (treeBytes < 0
        || !bench::run(QStringLiteral("tar"), { QStringLiteral("-czf"), package, QStringLiteral("-C"), tree, QStringLiteral("tool") }))
        return 1;

    const int pairs = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : bench::SideBySide::DEFAULT_PAIRS;
    const QString part = app.arguments().value(2);
    std::printf("package: %d files, %.0f MB unpacked, %.0f MB tar.gz\n\n", FILES, treeBytes / 1e6, QFileInfo(package).size() / 1e6);
    const QString target = dir.filePath(QStringLiteral("ours"));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    // Each side unpacks into a fresh directory that is removed afterwards, outside the measured run.
    const auto extractedBy = [&](const QString& into, const std::function<bench::RunUsage()>& run) {
        QDir().mkpath(into);
        const bench::RunUsage usage = run();
        QDir(into).removeRecursively();
        return usage;
    };
    // The reference restores no owners and applies the umask, as ours does.
    const QStringList plainTarArguments { QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"),
        QStringLiteral("-xzf"), package, QStringLiteral("-C"), plain, QStringLiteral("--strip-components=1") };
    const auto plainTar = [&] { return bench::run(QStringLiteral("tar"), plainTarArguments); };
    const auto oursTar = [&] { return ApplicationPackageExtractor(packageEntry(0, QString(), QString()), package, target).extract().ok; };
    if (part != QLatin1String("zip")) {
        // Both sides must make the same tree before their times mean anything.
        QDir().mkpath(target);
        QDir().mkpath(plain);
        if (!oursTar() || !plainTar() || !bench::sameTrees(target, plain))
            return 1;
        QDir(target).removeRecursively();
        QDir(plain).removeRecursively();
        bench::SideBySideUsage extraction("extract the tar.gz package", "ApplicationPackageExtractor",
            "tar --no-same-owner --no-same-permissions -xzf --strip-components=1");
        extraction.runPairs(
            pairs, [&] { return extractedBy(target, [&] { return bench::inThisProcess(oursTar); }); },
            [&] { return extractedBy(plain, [&] { return bench::ofCommand(QStringLiteral("tar"), plainTarArguments); }); });
        extraction.print();
        if (extraction.failures() > 0)
            return 1;
    }
    QFile::remove(package);

    // The same tree as a zip; unzip has no stripping, so the reference keeps the top folder.
    const QString zipPackage = dir.filePath(QStringLiteral("tool.zip"));
    QProcess zip;
    zip.setWorkingDirectory(tree);
    zip.start(QStringLiteral("zip"), { QStringLiteral("-qr"), zipPackage, QStringLiteral("tool") });
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0)
        return 1;
    QDir(tree).removeRecursively();
    std::printf("\nzip of the same tree: %.0f MB\n\n", QFileInfo(zipPackage).size() / 1e6);
    const auto oursZip = [&] {
        return ApplicationPackageExtractor(packageEntry(0, QString(), QString(), QStringLiteral("zip")), zipPackage, target).extract().ok;
    };
    const QStringList unzipArguments { QStringLiteral("-q"), zipPackage, QStringLiteral("-d"), plain };
    const auto plainUnzip = [&] { return bench::run(QStringLiteral("unzip"), unzipArguments); };
    QDir().mkpath(target);
    QDir().mkpath(plain);
    if (!oursZip() || !plainUnzip() || !bench::sameTrees(target, plain + QStringLiteral("/tool")))
        return 1;
    QDir(target).removeRecursively();
    QDir(plain).removeRecursively();
    bench::SideBySideUsage zipExtraction("extract the zip package", "ApplicationPackageExtractor", "unzip -q");
    zipExtraction.runPairs(
        pairs, [&] { return extractedBy(target, [&] { return bench::inThisProcess(oursZip); }); },
        [&] { return extractedBy(plain, [&] { return bench::ofCommand(QStringLiteral("unzip"), unzipArguments); }); });
    zipExtraction.print();
    if (zipExtraction.failures() > 0)
        return 1;
    QFile::remove(zipPackage);
    if (part == QLatin1String("extraction") || part == QLatin1String("zip"))
        return 0;

    const QString large = dir.filePath(QStringLiteral("large.bin"));
    if (!writeLargeFile(large))
        return 1;
    struct Digest {
        const char* alg;
        const char* sumTool;
        const char* opensslName;
        int hexLength;
    };
    const Digest digests[] = { { "sha-256", "sha256sum", "-sha256", 64 }, { "sha-512", "sha512sum", "-sha512", 128 } };
    for (const Digest& digest : digests) {
        QByteArray sum;
        if (!bench::run(QString::fromLatin1(digest.sumTool), { large }, &sum))
            return 1;
        const RemoteFeedItem entry
            = packageEntry(VERIFY_SIZE, QString::fromLatin1(digest.alg), QString::fromLatin1(sum.left(digest.hexLength)));
        auto verify = [&] { return bench::inThisProcess([&] { return ApplicationPackageVerifier::verify(entry, large).ok; }); };
        const std::string title = std::string("verify 1 GiB, ") + digest.alg;
        bench::SideBySideUsage bySumTool(title, "ApplicationPackageVerifier", digest.sumTool);
        bySumTool.runPairs(pairs, verify, [&] { return bench::ofCommand(QString::fromLatin1(digest.sumTool), { large }); });
        bySumTool.print();
        bench::SideBySideUsage byOpenssl(title, "ApplicationPackageVerifier", std::string("openssl dgst ") + digest.opensslName);
        byOpenssl.runPairs(pairs, verify, [&] {
            return bench::ofCommand(QStringLiteral("openssl"), { QStringLiteral("dgst"), QString::fromLatin1(digest.opensslName), large });
        });
        byOpenssl.print();
        if (bySumTool.failures() + byOpenssl.failures() > 0)
            return 1;
    }
    return 0;
}
