#include "inventory/DesktopEntryCache.h"

#include "foundation/DesktopUtils.h"

#include <QFile>
#include <QMutexLocker>
#include <QStringBuilder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Identity = DesktopEntryCache::Identity;

struct Listed {
    QByteArray rawName;
    QString name;
    // The name case-folded once, for the order that ignores case.
    QString foldedName;
    // From a status read; a listing that names a file reads none, since the
    // file's first read takes it from the opened file.
    std::optional<Identity> identity;
    // False when the name turned out to be no file, or gone, when it was read.
    bool taken = true;
};

bool isDesktopEntryName(const QString& name) { return name.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive); }

// The status of a listed name when it is a file or a link to one.
bool regularFile(int folder, const char* name, struct stat* status)
{
    return ::fstatat(folder, name, status, 0) == 0 && S_ISREG(status->st_mode);
}

// The accepted entries in listing order: one directory listing, and a status
// read only for names the listing does not type as files (links, and file
// systems that give no types), since a rescan walks thousands of them.
std::vector<Listed> listEntries(int folder, DIR* listing)
{
    std::vector<Listed> entries;
    while (const dirent* item = ::readdir(listing)) {
        if (item->d_name[0] == '.')
            continue;
        const QString name = QFile::decodeName(item->d_name);
        if (!isDesktopEntryName(name))
            continue;
        std::optional<Identity> identity;
        if (item->d_type != DT_REG) {
            struct stat status { };
            if (!regularFile(folder, item->d_name, &status))
                continue;
            identity = Identity::of(status);
        }
        entries.push_back({ QByteArray(item->d_name), name, name.toCaseFolded(), identity });
    }
    return entries;
}

// Whether the listing accepts exactly the kept names, in the same order and
// with the same identities. Names are compared as listed; only a name that
// is not the next kept one is decoded, to see whether the walk would take it.
bool listsKept(int folder, DIR* listing, const std::vector<QByteArray>& names, const std::vector<Identity>& identities)
{
    size_t next = 0;
    while (const dirent* item = ::readdir(listing)) {
        if (item->d_name[0] == '.')
            continue;
        struct stat status { };
        if (next < names.size() && std::strcmp(names[next].constData(), item->d_name) == 0) {
            if (!regularFile(folder, item->d_name, &status) || !(Identity::of(status) == identities[next]))
                return false;
            ++next;
            continue;
        }
        if (isDesktopEntryName(QFile::decodeName(item->d_name)) && regularFile(folder, item->d_name, &status))
            return false;
    }
    return next == names.size();
}

// Reads an open file with room for `size` bytes: to its end, or, unless
// `toTheEnd`, until `size` bytes are read.
QByteArray readOpen(int file, qint64 size, bool toTheEnd)
{
    QByteArray bytes(int(qBound<qint64>(0, size, 1 << 24)) + 1, Qt::Uninitialized);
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
        if (!toTheEnd && filled >= size)
            break;
    }
    bytes.truncate(filled);
    return bytes;
}

// The bytes of a listed file, read relative to the open folder with room for
// the size its status gave (a file that grew since is read to its end); none
// when it cannot be opened.
std::optional<QByteArray> readListed(int folder, const QByteArray& name, qint64 listedSize)
{
    const int file = ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    QByteArray bytes = readOpen(file, listedSize, true);
    ::close(file);
    return bytes;
}

// A listed file read through one open: its identity from the open file,
// then as many bytes as that identity's size (a file that changes meanwhile
// has another identity by then). No bytes when it is no regular file.
struct OpenedFile {
    Identity identity;
    std::optional<QByteArray> bytes;
};

std::optional<OpenedFile> readOpened(int folder, const QByteArray& name)
{
    // Not blocking: a pipe that took a file's name must not hold the walk.
    const int file = ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0)
        return std::nullopt;
    std::optional<OpenedFile> opened;
    struct stat status { };
    if (::fstat(file, &status) == 0) {
        opened = OpenedFile { Identity::of(status), std::nullopt };
        if (S_ISREG(status.st_mode))
            opened->bytes = readOpen(file, status.st_size, false);
    }
    ::close(file);
    return opened;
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

    std::vector<Listed*> sorted;
    sorted.reserve(listed.size());
    for (Listed& entry : listed)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const Listed* left, const Listed* right) {
        const int ignoringCase = QString::compare(left->foldedName, right->foldedName, Qt::CaseSensitive);
        return ignoringCase != 0 ? ignoringCase < 0 : left->name < right->name;
    });
    auto entries = std::make_shared<std::vector<FolderEntry>>();
    entries->reserve(listed.size());
    bool everyFileKept = true;
    for (Listed* entry : sorted) {
        const QString path = location % QLatin1Char('/') % entry->name;
        // A file kept from an earlier walk is looked up by its status.
        struct stat status { };
        if (!entry->identity && m_files.holds(path)) {
            if (!regularFile(folder, entry->rawName.constData(), &status)) {
                entry->taken = false;
                continue;
            }
            entry->identity = Identity::of(status);
        }
        bool fileKept = false;
        if (entry->identity) {
            // Opened relative to the folder, with the size its listing gave:
            // a first walk reads thousands of files.
            entries->push_back({ path, parse(path, *entry->identity, &fileKept, [&]() -> Result<QMap<QString, QString>> {
                                    const std::optional<QByteArray> bytes = readListed(folder, entry->rawName, entry->identity->size);
                                    if (!bytes.has_value())
                                        return errorResult(QStringLiteral("Cannot open %1").arg(path));
                                    return parseDesktopText(*bytes, path, m_keys);
                                }) });
        } else {
            // A file new to the cache: one open gives its identity and its bytes.
            const qint64 readAt = m_files.now();
            const std::optional<OpenedFile> opened = readOpened(folder, entry->rawName);
            if (opened && !opened->bytes) {
                entry->taken = false;
                continue;
            }
            Result<QMap<QString, QString>> parsed
                = opened ? parseDesktopText(*opened->bytes, path, m_keys) : errorResult(QStringLiteral("Cannot open %1").arg(path));
            if (opened) {
                entry->identity = opened->identity;
            } else if (regularFile(folder, entry->rawName.constData(), &status)) {
                // A file that cannot be opened is kept as such, as any file is.
                entry->identity = Identity::of(status);
            }
            fileKept = entry->identity && m_files.keep(path, *entry->identity, readAt, parsed);
            entries->push_back({ path, std::move(parsed) });
        }
        everyFileKept = everyFileKept && fileKept;
    }
    ::closedir(listing);

    // The walk's files in listing order, as the next listing compares them.
    auto walked = std::make_shared<KeptFolder>();
    for (const Listed& entry : listed) {
        if (entry.taken && entry.identity) {
            walked->names.push_back(entry.rawName);
            walked->identities.push_back(*entry.identity);
        }
    }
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
