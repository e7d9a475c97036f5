#include "foundation/FolderTrust.h"

#include "foundation/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// As many links as the system itself follows in one path.
constexpr int MAX_LINKS = 40;

struct Folder {
    QString path;
    struct stat info { };
};

QString systemError(int error) { return QString::fromLocal8Bit(strerror(error)); }

QString userName(uid_t user)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("user id %1").arg(user);
}

QString groupName(gid_t group)
{
    std::vector<char> buffer(16384);
    struct group entry { };
    struct group* found = nullptr;
    if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return QString::fromLocal8Bit(found->gr_name);
    return QStringLiteral("group id %1").arg(group);
}

// Whether an account other than `user` has the group as its primary group.
// The accounts are read in turn, and the system keeps one place in that
// list per process: one reading at a time.
bool isAnotherAccountsPrimaryGroup(gid_t group, uid_t user)
{
    static QMutex reading;
    const QMutexLocker locker(&reading);
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    bool another = false;
    setpwent();
    while (!another && getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        another = entry.pw_gid == group && entry.pw_uid != user;
    endpwent();
    return another;
}

// The current user's primary group when it bears the user's name, lists no
// other member and is no other account's primary group: only the user is in
// it.
bool isOwnPrivateGroup(gid_t group)
{
    std::vector<char> userBuffer(16384);
    passwd user {};
    passwd* foundUser = nullptr;
    if (getpwuid_r(geteuid(), &user, userBuffer.data(), userBuffer.size(), &foundUser) != 0 || foundUser == nullptr || user.pw_gid != group)
        return false;
    std::vector<char> groupBuffer(16384);
    struct group entry { };
    struct group* foundGroup = nullptr;
    if (getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &foundGroup) != 0 || foundGroup == nullptr
        || strcmp(entry.gr_name, user.pw_name) != 0)
        return false;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (strcmp(*member, user.pw_name) != 0)
            return false;
    }
    return !isAnotherAccountsPrimaryGroup(group, user.pw_uid);
}

// Why others can write to the folder; empty when no one else can.
QString writersProblem(const Folder& folder)
{
    if ((folder.info.st_mode & S_IWOTH) != 0)
        return QStringLiteral("other users can write to %1").arg(folder.path);
    if ((folder.info.st_mode & S_IWGRP) != 0 && !isOwnPrivateGroup(folder.info.st_gid))
        return QStringLiteral("the group %1 can write to %2").arg(groupName(folder.info.st_gid), folder.path);
    return QString();
}

// The user's own folder that no one else can write to; else why not.
QString ownProblem(const Folder& folder)
{
    if (folder.info.st_uid != geteuid())
        return QStringLiteral("%1 belongs to another user (%2)").arg(folder.path, userName(folder.info.st_uid));
    return writersProblem(folder);
}

bool isSuperusersSticky(const Folder& folder) { return folder.info.st_uid == 0 && (folder.info.st_mode & S_ISVTX) != 0; }

// A folder above: the user's own or the superuser's, and closed to other
// writers; or the superuser's shared sticky folder, where no one else may
// rename or remove the user's folder (or the superuser's) below it.
QString aboveProblem(const Folder& folder)
{
    if (folder.info.st_uid == 0) {
        if ((folder.info.st_mode & S_IWOTH) == 0 && ((folder.info.st_mode & S_IWGRP) == 0 || folder.info.st_gid == 0))
            return QString();
        if (isSuperusersSticky(folder))
            return QString();
        if ((folder.info.st_mode & S_IWOTH) != 0)
            return QStringLiteral("other users can write to %1").arg(folder.path);
        return QStringLiteral("the group %1 can write to %2").arg(groupName(folder.info.st_gid), folder.path);
    }
    return ownProblem(folder);
}

// The folders from "/" down: whether the last one and all above it are safe,
// up to "/": a folder is only as safe as the folder that holds it.
// `lastIsTheFolder` false: the last one only holds what the user makes or
// made (the folder itself, or a link on its way).
QString chainProblem(const std::vector<Folder>& chain, bool lastIsTheFolder)
{
    size_t index = chain.size() - 1;
    if (lastIsTheFolder) {
        const QString problem = ownProblem(chain.at(index));
        if (!problem.isEmpty())
            return problem;
        if (index == 0)
            return QString();
        --index;
    }
    for (;; --index) {
        const QString problem = aboveProblem(chain.at(index));
        if (!problem.isEmpty() || index == 0)
            return problem;
    }
}

// A file that only the user or the superuser can change.
QString fileProblem(const Folder& file)
{
    if (file.info.st_uid != 0)
        return ownProblem(file);
    if ((file.info.st_mode & S_IWOTH) != 0)
        return QStringLiteral("other users can write to %1").arg(file.path);
    if ((file.info.st_mode & S_IWGRP) != 0 && file.info.st_gid != 0)
        return QStringLiteral("the group %1 can write to %2").arg(groupName(file.info.st_gid), file.path);
    return QString();
}

class Walk {
public:
    // `fileAtEnd`: the path may end in a regular file, checked with the
    // folders that hold it.
    explicit Walk(bool fileAtEnd)
        : m_fileAtEnd(fileAtEnd)
    {
    }

    // The folders that decide what `path` leads to: those on its way (links
    // followed), the last one the folder itself, or, when it does not exist
    // yet, the nearest one that does. Empty when that is all safe.
    QString problemOf(const QString& path)
    {
        std::vector<Folder> chain;
        FileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        Folder root { QStringLiteral("/") };
        if (current.get() < 0 || ::fstat(current.get(), &root.info) != 0)
            return QStringLiteral("/ cannot be checked: ") + systemError(errno);
        chain.push_back(root);
        QStringList rest = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        while (!rest.isEmpty()) {
            const QString name = rest.takeFirst();
            if (name == QLatin1String("."))
                continue;
            if (name == QLatin1String("..")) {
                // Only a link's target can still hold one: go back up the chain.
                if (chain.size() > 1) {
                    chain.pop_back();
                    current = FileDescriptor(::open(QFile::encodeName(chain.back().path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                    struct stat again { };
                    if (current.get() < 0 || ::fstat(current.get(), &again) != 0 || again.st_ino != chain.back().info.st_ino
                        || again.st_dev != chain.back().info.st_dev)
                        return QStringLiteral("%1 changed while it was checked").arg(chain.back().path);
                }
                continue;
            }
            const QByteArray encoded = QFile::encodeName(name);
            const QString nextPath
                = chain.back().path == QLatin1String("/") ? QLatin1Char('/') + name : chain.back().path + QLatin1Char('/') + name;
            FileDescriptor next(::openat(current.get(), encoded.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            const int openError = errno;
            if (next.get() < 0) {
                if (openError == ENOENT)
                    return chainProblem(chain, false);
                return QStringLiteral("%1 cannot be checked: %2").arg(nextPath, systemError(openError));
            }
            Folder folder { nextPath };
            if (::fstat(next.get(), &folder.info) != 0)
                return QStringLiteral("%1 cannot be checked: %2").arg(nextPath, systemError(errno));
            if (S_ISLNK(folder.info.st_mode)) {
                // Whoever can change the link decides where the path leads.
                if (folder.info.st_uid != geteuid() && folder.info.st_uid != 0)
                    return QStringLiteral("the link %1 belongs to another user (%2)").arg(nextPath, userName(folder.info.st_uid));
                const QString holder = chainProblem(chain, false);
                if (!holder.isEmpty())
                    return holder;
                if (++m_links > MAX_LINKS)
                    return QStringLiteral("%1 leads through too many links").arg(path);
                char target[PATH_MAX + 1];
                const ssize_t length = ::readlinkat(current.get(), encoded.constData(), target, PATH_MAX);
                if (length < 0)
                    return QStringLiteral("%1 cannot be checked: %2").arg(nextPath, systemError(errno));
                const QString text = QFile::decodeName(QByteArray(target, static_cast<int>(length)));
                const QStringList targetParts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                rest = targetParts + rest;
                if (text.startsWith(QLatin1Char('/'))) {
                    chain.resize(1);
                    current = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                }
                continue;
            }
            if (m_fileAtEnd && rest.isEmpty() && S_ISREG(folder.info.st_mode)) {
                const QString problem = fileProblem(folder);
                return problem.isEmpty() ? chainProblem(chain, false) : problem;
            }
            if (!S_ISDIR(folder.info.st_mode))
                return QStringLiteral("%1 is not a folder").arg(nextPath);
            chain.push_back(folder);
            current = std::move(next);
        }
        return chainProblem(chain, true);
    }

private:
    const bool m_fileAtEnd;
    int m_links = 0;
};

QString installLocationRefusal(const QString& location, const QString& why)
{
    return QStringLiteral("The install location %1 is not safe: %2. Choose a folder that only you can change.").arg(location, why);
}

} // namespace

QString FolderTrust::problem(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no folder is named");
    return Walk(false).problemOf(QFileInfo(path).absoluteFilePath());
}

QString FolderTrust::launchProblem(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no program is named");
    return Walk(true).problemOf(QFileInfo(path).absoluteFilePath());
}

Result<void> FolderTrust::checkInstallLocation(const QString& location)
{
    const QString why = problem(location);
    if (why.isEmpty())
        return valueResult();
    return errorResult(installLocationRefusal(location, why));
}

Result<void> FolderTrust::checkLaunch(const QString& location, const QString& path)
{
    const Result<void> trusted = checkInstallLocation(location);
    if (!trusted.ok)
        return trusted;
    const QString why = launchProblem(path);
    if (why.isEmpty())
        return valueResult();
    return errorResult(installLocationRefusal(location, why));
}
