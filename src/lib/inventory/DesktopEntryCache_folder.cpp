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
    // The file in the walk before, or -1.
    int before = -1;
    // Where its entry lies in the walk; -1 when it is left out.
    int entryIndex = -1;
    // Whether what was read may be taken again while the file stays the same.
    bool kept = false;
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

// Whether the listing accepts exactly the kept names, each followed by a zero
// byte, in the same order and with the same identities. Names are compared as
// listed; only a name that is not the next kept one is decoded, to see
// whether the walk would take it.
bool listsKept(int folder, DIR* listing, const QByteArray& names, const std::vector<Identity>& identities)
{
    size_t next = 0;
    const char* nextName = names.constData();
    while (const dirent* item = ::readdir(listing)) {
        if (item->d_name[0] == '.')
            continue;
        struct stat status { };
        if (next < identities.size() && std::strcmp(nextName, item->d_name) == 0) {
            if (!regularFile(folder, item->d_name, &status) || !(Identity::of(status) == identities[next]))
                return false;
            ++next;
            nextName += std::strlen(nextName) + 1;
            continue;
        }
        if (isDesktopEntryName(QFile::decodeName(item->d_name)) && regularFile(folder, item->d_name, &status))
            return false;
    }
    return next == identities.size();
}

// Finds the listed files in the walk before: mostly in the same order, so
// each is first looked for after the one found last.
class WalkBefore {
public:
    explicit WalkBefore(const QByteArray& names)
    {
        for (int start = 0; start < names.size(); start += int(std::strlen(names.constData() + start)) + 1)
            m_names.push_back(names.constData() + start);
    }

    // The file's index in the walk before, or -1.
    int find(const QByteArray& name)
    {
        if (m_next < m_names.size() && name == m_names[m_next])
            return int(m_next++);
        if (m_sorted.empty() && !m_names.empty()) {
            for (size_t index = 0; index < m_names.size(); ++index)
                m_sorted.push_back(int(index));
            std::sort(m_sorted.begin(), m_sorted.end(),
                [this](int left, int right) { return std::strcmp(m_names[size_t(left)], m_names[size_t(right)]) < 0; });
        }
        const auto found = std::lower_bound(m_sorted.begin(), m_sorted.end(), name,
            [this](int index, const QByteArray& wanted) { return std::strcmp(m_names[size_t(index)], wanted.constData()) < 0; });
        if (found == m_sorted.end() || name != m_names[size_t(*found)])
            return -1;
        m_next = size_t(*found) + 1;
        return *found;
    }

private:
    std::vector<const char*> m_names;
    std::vector<int> m_sorted;
    size_t m_next = 0;
};

// Reads an open file until `size` bytes are read, or to its end.
QByteArray readOpen(int file, qint64 size)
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
        if (filled >= size)
            break;
    }
    bytes.truncate(filled);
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
        std::optional<QByteArray> bytes;
        if (S_ISREG(status.st_mode))
            bytes.emplace(readOpen(file, status.st_size));
        opened.emplace(OpenedFile { Identity::of(status), std::move(bytes) });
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
        if (!kept)
            kept = restoredWalk(location);
    }
    if (kept && kept->complete && listsKept(folder, listing, kept->names, kept->identities)) {
        ::closedir(listing);
        return kept->entries;
    }
    if (kept && kept->complete)
        ::rewinddir(listing);
    std::vector<Listed> listed = listEntries(folder, listing);
    if (kept) {
        WalkBefore before(kept->names);
        for (Listed& entry : listed)
            entry.before = before.find(entry.rawName);
    }

    std::vector<Listed*> sorted;
    sorted.reserve(listed.size());
    for (Listed& entry : listed)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const Listed* left, const Listed* right) {
        const int ignoringCase = QString::compare(left->foldedName, right->foldedName, Qt::CaseSensitive);
        return ignoringCase != 0 ? ignoringCase < 0 : left->name < right->name;
    });
    auto entries = std::make_shared<std::vector<FolderEntry>>();
    bool everyFileKept = true;
    for (Listed* entry : sorted) {
        // A file of the walk before is taken from it while its status is the same.
        struct stat status { };
        if (!entry->identity && entry->before >= 0) {
            if (!regularFile(folder, entry->rawName.constData(), &status)) {
                entry->taken = false;
                continue;
            }
            entry->identity = Identity::of(status);
        }
        const QString path = location % QLatin1Char('/') % entry->name;
        Result<QMap<QString, QString>> parsed = errorResult(QString());
        if (entry->before >= 0 && *entry->identity == kept->identities[size_t(entry->before)]) {
            const int index = kept->entryIndexes[size_t(entry->before)];
            parsed = index >= 0 ? (*kept->entries)[size_t(index)].entry : valueResult(QMap<QString, QString>());
            entry->kept = true;
        } else {
            // One open gives the file's identity and its bytes.
            const qint64 readAt = m_files.now();
            const std::optional<OpenedFile> opened = readOpened(folder, entry->rawName);
            if (opened && !opened->bytes) {
                entry->taken = false;
                continue;
            }
            parsed = opened ? parseDesktopText(*opened->bytes, path, m_keys) : errorResult(QStringLiteral("Cannot open %1").arg(path));
            if (opened) {
                entry->identity = opened->identity;
            } else if (regularFile(folder, entry->rawName.constData(), &status)) {
                // A file that cannot be opened is kept as such, as any file is.
                entry->identity = Identity::of(status);
            } else {
                entry->identity.reset();
            }
            // A change during the read gives the file another identity.
            entry->kept = entry->identity && entry->identity->settledBefore(readAt);
        }
        everyFileKept = everyFileKept && entry->kept;
        if (!leavesOut(parsed)) {
            entry->entryIndex = int(entries->size());
            entries->push_back({ path, std::move(parsed) });
        }
    }
    ::closedir(listing);

    // The walk's kept files in listing order, as the next listing compares them.
    auto walked = std::make_shared<KeptFolder>();
    for (const Listed& entry : listed) {
        if (entry.taken && entry.kept) {
            walked->names.append(entry.rawName).append('\0');
            walked->identities.push_back(*entry.identity);
            walked->entryIndexes.push_back(entry.entryIndex);
        }
    }
    // A file that changed while it was read, or whose times have not
    // settled, is read again by the next walk, which the listing alone
    // cannot tell apart from this one.
    walked->complete = everyFileKept;
    walked->entries = entries;

    QMutexLocker locker(&m_mutex);
    m_folders.insert(location, walked);
    m_walksChanged = true;
    return entries;
}
