#include "desktop/OSIntegrationManagerLinux.h"

#include "foundation/Build.h"
#include "foundation/CriticalMessages.h"
#include "foundation/Notifications.h"
#include "foundation/OwnModes.h"
#include "foundation/Processes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int TARGET_SCANS = 6;
const QString TEMPORARY_SUFFIX = QStringLiteral(".1");
const QString HELPER_SUFFIX = QStringLiteral("-helper");

} // namespace

void OSIntegrationManagerLinux::waitForTargetToBeReleased(const QString& target)
{
    for (int scan = 0; scan < TARGET_SCANS; ++scan) {
        if (!Processes::scanProcPidCwd({ target }))
            return;
        QThread::sleep(1);
    }
}

Result<void> OSIntegrationManagerLinux::install(const QString& target)
{
    if (!target.isEmpty())
        waitForTargetToBeReleased(target);

    const bool fromAppImage = qEnvironmentVariableIsSet("APPIMAGE") && !qEnvironmentVariable("APPIMAGE").isEmpty();
    const QString source = fromAppImage ? qEnvironmentVariable("APPIMAGE") : QCoreApplication::applicationFilePath();
    const QDir bin(getBinDir());
    OwnModes::makeFolders(bin.absolutePath());
    const QString destination = bin.absoluteFilePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    qInfo() << "Installing to" << destination;

    // A program built here starts its browser helper from beside itself, so
    // the helper moves into the bin folder with it; an AppImage carries its own.
    const QString helper = source + HELPER_SUFFIX;
    bool succeeded = true;
    if (!fromAppImage && QFileInfo::exists(helper))
        succeeded = copyIntoPlace(helper, destination + HELPER_SUFFIX);
    succeeded = succeeded && copyIntoPlace(source, destination);
    if (!succeeded) {
        showCriticalMessage(Notifications::getDefaultTitle(),
            QStringLiteral("Failed to install ") + Build::ApplicationFullNameVersion + QStringLiteral(". Please re-install ")
                + Notifications::getDefaultTitle() + QStringLiteral(" manually"));
    }
    runProduct(getBinDir(), succeeded);
    return valueResult();
}

bool OSIntegrationManagerLinux::copyIntoPlace(const QString& source, const QString& destination)
{
    const QString temporary = destination + TEMPORARY_SUFFIX;
    // A copy left over from an interrupted install would make the copy fail.
    if (QFileInfo::exists(temporary) && !QFile::remove(temporary)) {
        qCritical() << "Failed to remove" << temporary;
        return false;
    }
    if (!QFile::copy(source, temporary)) {
        qCritical() << "Failed to copy file from" << source << "to" << temporary;
        return false;
    }
    // The copy took the source's mode, which the build's umask may have
    // opened to the group: autostart runs this copy.
    const int fd = ::open(QFile::encodeName(temporary).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool settled = fd >= 0 && OwnModes::settle(fd, OwnModes::PROGRAM);
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!settled) {
        qCritical() << "Failed to set the mode of" << temporary << std::strerror(error);
        QFile::remove(temporary);
        return false;
    }
    // Replaced in one step, so the previous copy stays whole until then.
    if (!replaceFile(temporary, destination)) {
        qCritical() << "Failed to rename file from" << temporary << "to" << destination;
        return false;
    }
    return true;
}

bool OSIntegrationManagerLinux::replaceFile(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    qWarning() << "rename:" << std::strerror(errno);
    return false;
}

void OSIntegrationManagerLinux::showCriticalMessage(const QString& title, const QString& text) { CriticalMessages::show(title, text); }
