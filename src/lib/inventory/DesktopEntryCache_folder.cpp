#include "inventory/DesktopEntryCache.h"

#include "foundation/DesktopUtils.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Listed {
    QByteArray rawName;
    QString name;
    // The name case-folded once, for the order that ignores case.
    QString foldedName;
    DesktopEntryCache::Identity identity;
};

bool isDesktopEntryName(const QString& name) { return name.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive); }

// The status of a listed name when it is a file or a link to one.
bool regularFile(int folder, const char* name, struct stat* status)
{
    return ::fstatat(folder, name, status, 0) == 0 && S_ISREG(status->st_mode);
}

// The accepted entries in listing order: one directory listing and one
// status read per entry, relative to the open folder, since a rescan walks
// thousands of them.
std::vector<Listed> listEntries(int folder, DIR* listing)
{
    std::vector<Listed> entries;
    while (const dirent* item = ::readdir(listing)) {
        if (item->d_name[0] == '.')
            continue;
        const QString name = QFile::decodeName(item->d_name);
        if (!isDesktopEntryName(name))
            continue;
        struct stat status { };
        if (!regularFile(folder, item->d_name, &status))
            continue;
        entries.push_back({ QByteArray(item->d_name), name, name.toCaseFolded(), DesktopEntryCache::Identity::of(status) });
    }
    return entries;
}

// Whether the listing accepts exactly the kept names, in the same order and
// with the same identities. Names are compared as listed; only a name that
// is not the next kept one is decoded, to see whether the walk would take it.
bool listsKept(int folder, DIR* listing, const std::vector<QByteArray>& names, const std::vector<DesktopEntryCache::Identity>& identities)
{
    size_t next = 0;
    while (const dirent* item = ::readdir(listing)) {
        if (item->d_name[0] == '.')
            continue;
        struct stat status { };
        if (next < names.size() && std::strcmp(names[next].constData(), item->d_name) == 0) {
            if (!regularFile(folder, item->d_name, &status) || !(DesktopEntryCache::Identity::of(status) == identities[next]))
                return false;
            ++next;
            continue;
        }
        if (isDesktopEntryName(QFile::decodeName(item->d_name)) && regularFile(folder, item->d_name, &status))
            return false;
    }
    return next == names.size();
}

// The bytes of a listed file, read relative to the open folder with room for
// the size its status gave (a file that grew since is read to its end); none
// when it cannot be opened.
std::optional<QByteArray> readListed(int folder, const QByteArray& name, qint64 listedSize)
{
    const int file = ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    QByteArray bytes(int(qBound<qint64>(0, listedSize, 1 << 24)) + 1, Qt::Uninitialized);
    int filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t read = ::read(file, bytes.data() + filled, size_t(bytes.size() - filled));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        filled += int(read);
    }
    ::close(file);
    bytes.truncate(filled);
    return bytes;
}

} // namespace

DesktopEntryCache::FolderEntries DesktopEntryCache::folder(const QString& location)
{
    const int folder = ::open(QFile::encodeName(location).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return std::make_shared<const std::vector<FolderEntry>>();
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return std::make_shared<const std::vector<FolderEntry>>();
    }

    std::shared_ptr<const KeptFolder> kept;
    {
        QMutexLocker locker(&m_mutex);
        kept = m_folders.value(location);
    }
    if (kept && listsKept(folder, listing, kept->names, kept->identities)) {
        ::closedir(listing);
        return kept->entries;
    }
    if (kept)
        ::rewinddir(listing);
    std::vector<Listed> listed = listEntries(folder, listing);

    auto walked = std::make_shared<KeptFolder>();
    for (const Listed& entry : listed) {
        walked->names.push_back(entry.rawName);
        walked->identities.push_back(entry.identity);
    }
    std::sort(listed.begin(), listed.end(), [](const Listed& left, const Listed& right) {
        const int ignoringCase = QString::compare(left.foldedName, right.foldedName, Qt::CaseSensitive);
        return ignoringCase != 0 ? ignoringCase < 0 : left.name < right.name;
    });
    auto entries = std::make_shared<std::vector<FolderEntry>>();
    entries->reserve(listed.size());
    bool everyFileKept = true;
    for (const Listed& entry : listed) {
        const QString path = location + QLatin1Char('/') + entry.name;
        bool fileKept = false;
        // Opened relative to the folder, with the size its listing gave: a
        // first walk reads thousands of files.
        entries->push_back({ path, parse(path, entry.identity, &fileKept, [&]() -> Result<QMap<QString, QString>> {
                                const std::optional<QByteArray> bytes = readListed(folder, entry.rawName, entry.identity.size);
                                if (!bytes.has_value())
                                    return errorResult(QStringLiteral("Cannot open %1").arg(path));
                                return parseDesktopText(*bytes, path, m_keys);
                            }) });
        everyFileKept = everyFileKept && fileKept;
    }
    ::closedir(listing);
    walked->entries = entries;

    // A walk is kept only when each of its files is: a file that changed
    // while it was read, or whose times have not settled, is read again.
    QMutexLocker locker(&m_mutex);
    if (everyFileKept)
        m_folders.insert(location, walked);
    else
        m_folders.remove(location);
    return entries;
}
