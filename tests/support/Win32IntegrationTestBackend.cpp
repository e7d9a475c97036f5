/*
 * Stands in for the Windows integration with a registry in memory, shell links as small text files
 * and file operations on the local disk. It registers itself as the backend on construction and
 * puts the previous one back on destruction. Registry calls meet in m_keys, where keyId() makes
 * lookups independent of case while each entry keeps its original spelling for listing. m_mutex
 * guards the keys, the log of writes and the moves set to fail.
 */
#include "support/Win32IntegrationTestBackend.h"

#include "foundation/Win32Integration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QSaveFile>

namespace {

// Makes "Software\App\" and "Software\App" the same key.
QString trimmedKeyPath(QString path)
{
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

// Links may arrive with Windows separators while the files live here.
QString localPath(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

} // namespace

// Backends that nest must be destroyed in reverse order, or a later destructor would put back one
// that is already gone.
Win32IntegrationTestBackend::Win32IntegrationTestBackend()
    : m_previous(Win32Integration::setBackend(this))
{
}

Win32IntegrationTestBackend::~Win32IntegrationTestBackend() { Win32Integration::setBackend(m_previous); }

// The hive is part of the id, so equal paths in two hives stay apart.
Win32IntegrationTestBackend::KeyId Win32IntegrationTestBackend::keyId(RegistryHive hive, const QString& path)
{
    return { static_cast<int>(hive), trimmedKeyPath(path).toLower() };
}

// Finds or creates the key. Callers hold m_mutex, and must still hold it while they use the
// returned reference into m_keys.
Win32IntegrationTestBackend::Key& Win32IntegrationTestBackend::keyLocked(RegistryHive hive, const QString& path)
{
    Key& key = m_keys[keyId(hive, path)];
    // An empty path marks an entry just created by the lookup; the spelling of the first use is
    // kept from then on.
    if (key.path.isEmpty())
        key.path = trimmedKeyPath(path);
    return key;
}

void Win32IntegrationTestBackend::createKey(RegistryHive hive, const QString& path)
{
    QMutexLocker locker(&m_mutex);
    keyLocked(hive, path);
}

QList<Win32IntegrationTestBackend::RegistryWrite> Win32IntegrationTestBackend::writes() const
{
    QMutexLocker locker(&m_mutex);
    return m_writes;
}

void Win32IntegrationTestBackend::failMovesFrom(const QString& source)
{
    QMutexLocker locker(&m_mutex);
    m_failingMoves.insert(source);
}

// A missing key and a missing value both give a null string, and reading creates neither.
QString Win32IntegrationTestBackend::readRegValue(const RegistryHive& hive, const QString& path, const QString& name)
{
    QMutexLocker locker(&m_mutex);
    const auto key = m_keys.constFind(keyId(hive, path));
    if (key == m_keys.constEnd())
        return QString();
    return key->values.value(name.toLower()).second;
}

void Win32IntegrationTestBackend::writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value)
{
    QMutexLocker locker(&m_mutex);
    // Writing "Path" and then "PATH" leaves one value, listed under the later spelling.
    keyLocked(hive, path).values.insert(name.toLower(), { name, value });
    // The log keeps each write as it was passed in, repeated ones included.
    m_writes.append({ hive, path, name, value });
}

void Win32IntegrationTestBackend::deleteRegValue(const RegistryHive& hive, const QString& path, const QString& name)
{
    QMutexLocker locker(&m_mutex);
    const auto key = m_keys.find(keyId(hive, path));
    // The key itself stays, even when its last value goes, and the removal is not added to the
    // log.
    if (key != m_keys.end())
        key->values.remove(name.toLower());
}

QStringList Win32IntegrationTestBackend::listRegKeys(const RegistryHive& hive, const QString& path)
{
    QMutexLocker locker(&m_mutex);
    const KeyId parent = keyId(hive, path);
    // The closing backslash keeps "software\apple" from counting as a sub-key of "software\app",
    // and leaves out the key itself.
    const QString prefix = parent.second + QLatin1Char('\\');
    QStringList names;
    QSet<QString> seen;
    for (auto key = m_keys.constBegin(); key != m_keys.constEnd(); ++key) {
        if (key.key().first != parent.first || !key.key().second.startsWith(prefix))
            continue;
        // Deeper keys imply the sub-key on the way to them.
        const QString name = key->path.mid(prefix.size()).section(QLatin1Char('\\'), 0, 0);
        // With "App\One\X" and "App\One" stored, listing "App" names "One" once.
        if (!seen.contains(name.toLower())) {
            seen.insert(name.toLower());
            names.append(name);
        }
    }
    return names;
}

QStringList Win32IntegrationTestBackend::listRegValues(const RegistryHive& hive, const QString& path)
{
    QMutexLocker locker(&m_mutex);
    QStringList names;
    const auto key = m_keys.constFind(keyId(hive, path));
    if (key == m_keys.constEnd())
        return names;
    // Lists the spelling each value was written with, not the lower-case name it is stored under.
    for (const auto& value : key->values)
        names.append(value.first);
    return names;
}

void Win32IntegrationTestBackend::writeShellLink(const QString& linkPath, const QString& target, const QString& description)
{
    // QSaveFile puts the link in place only at commit(), so a reader never finds half of it.
    QSaveFile file(localPath(linkPath));
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The format readShellLink() expects: the target on the first line, the description on the
    // second.
    file.write((target + QLatin1Char('\n') + description + QLatin1Char('\n')).toUtf8());
    file.commit();
}

std::optional<QPair<QString, QString>> Win32IntegrationTestBackend::readShellLink(const QString& linkPath)
{
    QFile file(localPath(linkPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Text without a line feed splits into a single entry and is not taken for a link; an empty
    // description still leaves its own line.
    if (lines.size() < 2)
        return std::nullopt;
    return QPair<QString, QString>(lines.at(0), lines.at(1));
}

Result<qint64> Win32IntegrationTestBackend::startProcess(
    const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    // Real processes start only if the test asks for them; otherwise the base class handles the
    // call.
    if (!startsProcesses)
        return Win32IntegrationBackendLinux::startProcess(program, arguments, workingDirectory);
    qint64 pid = 0;
    // Detached, so the program is not tied to the life of a QProcess object here.
    if (!QProcess::startDetached(localPath(program), arguments, workingDirectory, &pid))
        return errorResult(QStringLiteral("Unable to start ") + program);
    return valueResult(pid);
}

bool Win32IntegrationTestBackend::moveFile(const QString& source, const QString& destination, bool replaceExisting)
{
    {
        // Held only for the lookup, so that a slow move does not hold up registry calls. The
        // source must match the string given to failMovesFrom() exactly.
        QMutexLocker locker(&m_mutex);
        if (m_failingMoves.contains(source))
            return false;
    }
    if (QFileInfo::exists(destination)) {
        // QDir::rename does not overwrite, so an existing destination has to go first.
        if (!replaceExisting || !QFile::remove(destination))
            return false;
    }
    return QDir().rename(source, destination);
}

Result<void> Win32IntegrationTestBackend::copyFile(const QString& source, const QString& destination, bool replaceExisting)
{
    // QFile::copy refuses an existing destination as well, so it is removed first when replacing
    // is allowed.
    if (QFileInfo::exists(destination) && (!replaceExisting || !QFile::remove(destination)))
        return errorResult(QStringLiteral("Cannot replace ") + destination);
    if (!QFile::copy(source, destination))
        return errorResult(QStringLiteral("Cannot copy ") + source + QStringLiteral(" to ") + destination);
    return valueResult();
}

// This and the two answers below read their members without m_mutex, so set them before other
// threads ask.
bool Win32IntegrationTestBackend::isX86OnlyWindows() { return x86OnlyWindows; }

bool Win32IntegrationTestBackend::isRemoteDesktopSession() { return remoteDesktopSession; }

bool Win32IntegrationTestBackend::isUnrestrictedConnection() { return unrestrictedConnection; }
