/*
 * Picks the way a package is unpacked from the type string of its feed entry and runs the matching
 * method on the paths fixed by the constructor. extract() is the entry point: it checks that
 * target and package exist before any tool starts, then passes on the chosen method's result.
 * Outside Windows, an unpacked zip or tar.gz must also pass the marker check to count as a
 * success. Methods that need an external tool can run it through executeProcess(), which adds the
 * tool's own words to a failure.
 */
#include "packages/ApplicationPackageExtractor.h"

#include "foundation/OS.h"
#include "foundation/Processes.h"
#include "packages/PackageName.h"
#include "packages/ToolErrorText.h"

#include <QDebug>

namespace {

// The last lines of a tool's error output carry its reason; earlier ones
// are usually warnings about members it went on with.
constexpr int ERROR_LINES_KEPT = ToolErrorText::LINES_KEPT;

} // namespace

// Fields are initialised in the order the header declares them, so the directory and file objects
// must stay declared ahead of the two native path strings built from them.
ApplicationPackageExtractor::ApplicationPackageExtractor(
    const RemoteFeedItem& item, const QString& packageFile, const QString& targetDirectory)
    : m_item(item)
    , m_packageFile(packageFile)
    , m_targetDirectory(targetDirectory)
    , m_targetPath(QDir::toNativeSeparators(m_targetDirectory.absolutePath()))
    , m_packagePath(QDir::toNativeSeparators(m_packageFile.absoluteFilePath()))
{
}

Result<void> ApplicationPackageExtractor::extract()
{
    qDebug() << "Extracting" << m_packagePath << "to" << m_targetPath;
    if (!m_targetDirectory.exists())
        return errorResult(QStringLiteral("Failed to find target directory ") + m_targetPath + QStringLiteral(" to extract"));
    if (!m_packageFile.exists())
        return errorResult(QStringLiteral("Failed to find file ") + m_packageFile.fileName() + QStringLiteral(" to extract"));

    const QString type = m_item.getPackageType().getPackageType();
    if (type == QLatin1String("tar.gz") || type == QLatin1String("zip")) {
        const Result<void> unpacked = type == QLatin1String("tar.gz") ? targz_execute() : zip_execute();
        // A failed unpacking keeps its own error, so the marker check sees only a tree that was
        // unpacked in full.
        if (!unpacked.ok || OS::isWindows)
            return unpacked;
        return refuseMarker();
    }
    if (type == QLatin1String("nsis") || type == QLatin1String("nsis_extract")) {
        if (!OS::isWindows)
            return errorResult("NSIS extract is available only on Windows");
        return nsis_extract_execute();
    }
    if (type == QLatin1String("dmg"))
        return dmg_execute();
    if (type == QLatin1String("app_image"))
        return appImage_execute();
    if (type == QLatin1String("run") || type == QLatin1String("copy")) {
        // The path of the copy matters only to appImage_execute(), which renames it; here only
        // success or the error is passed on.
        const Result<QString> copied = copyExecutable_execute();
        if (!copied.ok)
            return errorResult(copied.error);
        return valueResult();
    }
    return errorResult(QStringLiteral("Not implemented extract for ") + type);
}

Result<void> ApplicationPackageExtractor::executeProcess(
    const QString& program, const QStringList& arguments, const std::function<void(const QString&)>& stdoutCallback)
{
    QStringList errorLines;
    const auto collect = [&errorLines](const QString& line) {
        // Blank lines are dropped before counting, so they cannot push a reason out of the kept
        // lines.
        if (line.trimmed().isEmpty())
            return;
        errorLines.append(line.trimmed());
        if (errorLines.size() > ERROR_LINES_KEPT)
            errorLines.removeFirst();
    };
    const Result<void> run = Processes::executeProcessAndWait(
        program, arguments, QString(), EXTRACT_TIMEOUT_MS, stdoutCallback ? stdoutCallback : [](const QString&) {}, collect,
        Processes::ENDS_WITH_PROGRAM);
    if (run.ok || errorLines.isEmpty())
        return run;
    // An error "E" with the kept lines "a" and "b" reads "E. a; b".
    return errorResult(run.error + QStringLiteral(". ") + errorLines.join(QStringLiteral("; ")));
}

QString ApplicationPackageExtractor::refusal(const QString& reason) const
{
    return QStringLiteral("Refused to extract ") + packageName() + QStringLiteral(": ") + reason;
}

QString ApplicationPackageExtractor::packageName() const { return PackageName::of(m_item); }
