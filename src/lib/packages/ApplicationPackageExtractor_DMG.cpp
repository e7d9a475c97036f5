/*
 * Unpacks a disk image by driving the system's hdiutil and cp. dmg_execute() owns the scratch
 * mount point and keeps the order attach, copy, detach, while dmg_executeWithMount() does the work
 * that needs the image mounted. Each hdiutil and cp run goes through executeProcess(), so its time
 * limit and error text apply to them. The result of the copy decides the outcome once the image is
 * attached.
 */
#include "packages/ApplicationPackageExtractor.h"

#include "foundation/DesktopUtils.h"
#include "foundation/OS.h"
#include "foundation/Processes.h"

#include <QDebug>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// The fallback path is returned unchecked, so a tool missing there too shows up only when it is
// started.
QString findExecutableOr(const QString& name, const QString& fallback)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    qDebug().noquote() << "Failed to find '" + name + "' via QStandardPaths::findExecutable";
    return fallback;
}

} // namespace

// Disk images are mounted read-only in a scratch directory, their single
// application bundle copied into the target, and the image detached again.
Result<void> ApplicationPackageExtractor::dmg_execute()
{
    if (!OS::isMac)
        return errorResult("Disk image packages can only be extracted on macOS");

    const QString hdiutil = findExecutableOr(QStringLiteral("hdiutil"), QStringLiteral("/usr/bin/hdiutil"));
    // Deletes its directory when it goes out of scope, so it has to outlive both the copy and the
    // detach.
    QTemporaryDir mountPoint;
    const QDir mountDirectory(mountPoint.path());
    qInfo() << "Mounting image into " << mountDirectory.canonicalPath();
    // A fresh scratch folder has nothing mounted: this only clears a leftover.
    (void)dmg_unmount(hdiutil, mountDirectory);

    // The canonical path has its links resolved, since temporary folders on macOS usually lie
    // below /var, a link to /private/var. dmg_unmount() builds the path the same way, so both
    // commands name one mount point.
    const Result<void> attached = executeProcess(hdiutil,
        { QStringLiteral("attach"), QStringLiteral("-readonly"), QStringLiteral("-noautoopen"), QStringLiteral("-noautofsck"),
            QStringLiteral("-nobrowse"), QStringLiteral("-mountpoint"), QDir::toNativeSeparators(mountDirectory.canonicalPath()),
            m_packagePath });
    if (!attached.ok) {
        qDebug() << "Failed to mount" << m_packagePath << attached.error;
        return errorResult(QStringLiteral("Failed to mount .dmg. ") + attached.error);
    }

    // The result is held back rather than returned at once, so the image is detached after a
    // failed copy too.
    const Result<void> copied = dmg_executeWithMount(mountDirectory);
    const Result<void> detached = dmg_unmount(hdiutil, mountDirectory);
    if (!detached.ok)
        qWarning() << "Failed to detach" << m_packagePath << detached.error;
    return copied;
}

Result<void> ApplicationPackageExtractor::dmg_executeWithMount(const QDir& mountDirectory)
{
    const Result<QString> application = getMacAppUnderDirectory(mountDirectory.absolutePath());
    if (!application.ok)
        return errorResult(application.error);

    const QString cp = findExecutableOr(QStringLiteral("cp"), QStringLiteral("/bin/cp"));
    // With -R, links inside the bundle are copied as links, which frameworks rely on. extract()
    // has already checked that the target exists; without it cp would create the copy under the
    // target's own name.
    const Result<void> copied = executeProcess(cp, { QStringLiteral("-fR"), QDir::toNativeSeparators(application.value), m_targetPath });
    if (!copied.ok) {
        qDebug() << "Failed to copy" << application.value << copied.error;
        return errorResult(QStringLiteral("Failed to copy files. ") + copied.error);
    }

    // Lists the extended attributes of the copy for the log only; quarantine
    // flags there explain launch refusals later.
    const QString xattr = QStandardPaths::findExecutable(QStringLiteral("xattr"));
    if (!xattr.isEmpty()) {
        const auto log = [](const QString& line) { qDebug() << "xattr:" << line; };
        // For the log only: a failure changes nothing.
        (void)Processes::executeProcessAndWait(xattr, { m_targetPath }, QString(), log, log, {});
    }
    return valueResult();
}

Result<void> ApplicationPackageExtractor::dmg_unmount(const QString& hdiutil, const QDir& mountDirectory)
{
    // The mount directory must still exist here, because canonicalPath() gives an empty string for
    // a missing path.
    return executeProcess(
        hdiutil, { QStringLiteral("detach"), QStringLiteral("-force"), QDir::toNativeSeparators(mountDirectory.canonicalPath()) });
}
