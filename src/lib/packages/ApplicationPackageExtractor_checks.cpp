#include "packages/ApplicationPackageExtractor.h"

#include "foundation/ChildProcess.h"
#include "foundation/FileUtils.h"
#include "inventory/LocalFeedItem.h"
#include "packages/ToolErrorText.h"

#include <QDebug>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LIST_TIMEOUT_MS = 1200000;

} // namespace

// The listing of a large package is long, so it is kept out of the log; the
// tool ends with the program like every helper of an install. unzip writes
// its listing in many small pieces: a file takes them faster than a pipe
// that wakes the reader.
Result<QByteArray> ApplicationPackageExtractor::runListing(const QString& program, const QStringList& arguments)
{
    QTemporaryFile listing;
    if (!listing.open())
        return errorResult(QStringLiteral("Failed to create a file for the package's listing: ") + listing.errorString());
    ChildProcess process(true);
    process.setStandardOutputFile(listing.fileName());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return errorResult(process.errorString());
    if (!process.waitForFinished(LIST_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished(-1);
        return errorResult(QStringLiteral("Listing the package took too long"));
    }
    const QByteArray output = listing.readAll();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return valueResult(output);
    const QString error = process.exitStatus() == QProcess::NormalExit
        ? QStringLiteral("Process exit code: ") + QString::number(process.exitCode())
        : process.errorString();
    // unzip's listing mode reports on standard output.
    QByteArray reason = process.readAllStandardError();
    if (reason.trimmed().isEmpty())
        reason = output;
    return errorResult(ToolErrorText::withReason(error, reason));
}

Result<void> ApplicationPackageExtractor::refuseMarker() const
{
    const QString marker = LocalFeedItem::getFeedItemFile(m_targetPath);
    struct stat status;
    if (::lstat(QFile::encodeName(marker).constData(), &status) == 0) {
        // Never left behind: the scan would take it for an installed build.
        const Result<void> removed = removeDirectoryRecursive(marker);
        if (!removed.ok)
            qWarning().noquote() << "Failed to remove a marker the package brought:" << removed.error;
        return errorResult(refusal(QStringLiteral("the package holds an entry at the name of the build's marker")));
    }
    return valueResult();
}
