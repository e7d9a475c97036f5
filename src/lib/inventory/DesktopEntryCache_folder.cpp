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
using FolderEntry = DesktopEntryCache::FolderEntry;

bool isAscii(const char* text, size_t length)
{
    return std::all_of(text, text + length, [](char byte) { return uchar(byte) <= 0x7f; });
}

// Whether the listed name, decoded, ends in ".desktop" with case ignored. A
// name of ASCII bytes is looked at as it lies: thousands are listed, few
// are entries. Others are decoded, since characters beyond ASCII may fold
// to ASCII letters.
bool isDesktopEntryName(const char* name, size_t length)
{
    if (!isAscii(name, length))
        return QFile::decodeName(name).endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive);
    static const char suffix[] = ".desktop";
    constexpr size_t suffixLength = sizeof suffix - 1;
    if (length < suffixLength)
        return false;
    const char* end = name + length - suffixLength;
    for (size_t index = 0; index < suffixLength; ++index) {
        const char byte = end[index];
        if ((byte >= 'A' && byte <= 'Z' ? char(byte - 'A' + 'a') : byte) != suffix[index])
            return false;
    }
    return true;
}

// The status of a listed name when it is a file or a link to one.
bool regularFile(int folder, const char* name, struct stat* status)
{
    return ::fstatat(folder, name, status, 0) == 0 && S_ISREG(status->st_mode);
}

// Whether the listing accepts exactly the kept names, each followed by a zero
// byte, in the same order and with the same identities. Names are compared as
// listed; only a name that is not the next kept one is looked at, to see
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
        if (isDesktopEntryName(item->d_name, std::strlen(item->d_name)) && regularFile(folder, item->d_name, &status))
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
    int find(const char* name)
    {
        if (m_next < m_names.size() && std::strcmp(name, m_names[m_next]) == 0)
            return int(m_next++);
        if (m_sorted.empty() && !m_names.empty()) {
            for (size_t index = 0; index < m_names.size(); ++index)
                m_sorted.push_back(int(index));
            std::sort(m_sorted.begin(), m_sorted.end(),
                [this](int left, int right) { return std::strcmp(m_names[size_t(left)], m_names[size_t(right)]) < 0; });
        }
        const auto found = std::lower_bound(m_sorted.begin(), m_sorted.end(), name,
            [this](int index, const char* wanted) { return std::strcmp(m_names[size_t(index)], wanted) < 0; });
        if (found == m_sorted.end() || std::strcmp(name, m_names[size_t(*found)]) != 0)
            return -1;
        m_next = size_t(*found) + 1;
        return *found;
    }

private:
    std::vector<const char*> m_names;
    std::vector<int> m_sorted;
    size_t m_next = 0;
};

// Reads an open file into `bytes` until `size` bytes are read, or to its
// end. The walk reads every file into the same buffer.
void readOpen(int file, qint64 size, QByteArray& bytes)
{
    bytes.resize(int(qBound<qint64>(0, size, 1 << 24)) + 1);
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
    bytes.resize(filled);
}

// A listed file read through one open: its identity from the open file,
// then into `bytes` as many bytes as that identity's size (a file that
// changes meanwhile has another identity by then), unless it is no regular
// file. None when it could not be opened.
struct OpenedFile {
    Identity identity;
    bool regular = false;
};

std::optional<OpenedFile> readOpened(int folder, const char* name, QByteArray& bytes)
{
    // Not blocking: a pipe that took a file's name must not hold the walk.
    const int file = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0)
        return std::nullopt;
    std::optional<OpenedFile> opened;
    struct stat status { };
    if (::fstat(file, &status) == 0) {
        opened.emplace(OpenedFile { Identity::of(status), S_ISREG(status.st_mode) });
        if (opened->regular)
            readOpen(file, status.st_size, bytes);
    }
    ::close(file);
    return opened;
}

// An entry the walk hands out, before the walk is sorted.
struct HandedOut {
    FolderEntry entry;
    // The file's name case-folded, for the order that ignores case.
    QString foldedName;
    // Its place in the order the listing gave.
    int listed = 0;
};

// The entries handed out, sorted by name with case ignored; `entryIndexes`,
// which point at them in listing order, are made to point at them there.
// Each path is the folder's followed by the name at `nameAt`.
std::shared_ptr<std::vector<FolderEntry>> sortedByName(std::vector<HandedOut>& handedOut, int nameAt, std::vector<int>& entryIndexes)
{
    for (HandedOut& handed : handedOut)
        handed.foldedName = QStringView(handed.entry.path).mid(nameAt).toString().toCaseFolded();
    std::sort(handedOut.begin(), handedOut.end(), [](const HandedOut& left, const HandedOut& right) {
        const int ignoringCase = QString::compare(left.foldedName, right.foldedName, Qt::CaseSensitive);
        // The paths differ only in their names.
        return ignoringCase != 0 ? ignoringCase < 0 : left.entry.path < right.entry.path;
    });
    auto entries = std::make_shared<std::vector<FolderEntry>>();
    entries->reserve(handedOut.size());
    std::vector<int> sortedIndexes(handedOut.size());
    for (HandedOut& handed : handedOut) {
        sortedIndexes[size_t(handed.listed)] = int(entries->size());
        entries->push_back(std::move(handed.entry));
    }
    for (int& index : entryIndexes) {
        if (index >= 0)
            index = sortedIndexes[size_t(index)];
    }
    return entries;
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

    // The files are taken in listing order, and only the entries handed out
    // are sorted: a selecting cache hands out a few of thousands. Each path
    // is built in one buffer, a string of its own only for those.
    std::optional<WalkBefore> before;
    if (kept)
        before.emplace(kept->names);
    auto walked = std::make_shared<KeptFolder>();
    std::vector<HandedOut> handedOut;
    QString path = location + QLatin1Char('/');
    const int nameAt = path.size();
    QByteArray bytes;
    bytes.reserve(4096);
    // Earlier than every read below: a file keeps only when settled before it.
    const qint64 readAt = m_files.now();
    bool everyFileKept = true;
    while (const dirent* item = ::readdir(listing)) {
        const char* name = item->d_name;
        const size_t nameLength = std::strlen(name);
        if (name[0] == '.' || !isDesktopEntryName(name, nameLength))
            continue;
        // A status read only for names the listing does not type as files
        // (links, and file systems that give no types).
        struct stat status { };
        std::optional<Identity> identity;
        if (item->d_type != DT_REG) {
            if (!regularFile(folder, name, &status))
                continue;
            identity = Identity::of(status);
        }
        // A file of the walk before is taken from it while its status is the same.
        const int beforeIndex = before ? before->find(name) : -1;
        if (!identity && beforeIndex >= 0) {
            if (!regularFile(folder, name, &status))
                continue;
            identity = Identity::of(status);
        }
        const auto pathOfFile = [&path, nameAt, name, nameLength]() -> const QString& {
            path.truncate(nameAt);
            if (isAscii(name, nameLength))
                path.append(QLatin1String(name, int(nameLength)));
            else
                path.append(QFile::decodeName(name));
            return path;
        };
        std::optional<FolderEntry> entry;
        bool keptFile = false;
        if (beforeIndex >= 0 && *identity == kept->identities[size_t(beforeIndex)]) {
            const int index = kept->entryIndexes[size_t(beforeIndex)];
            if (index >= 0) {
                // The kept entry comes with its path.
                if (!leavesOut((*kept->entries)[size_t(index)].entry))
                    entry = (*kept->entries)[size_t(index)];
            } else if (m_keys.selectingKey.isEmpty()) {
                // Only a selecting cache leaves entries out; this one kept the file empty.
                entry = FolderEntry { pathOfFile(), valueResult(QMap<QString, QString>()) };
            }
            keptFile = true;
        } else {
            // One open gives the file's identity and its bytes.
            const std::optional<OpenedFile> opened = readOpened(folder, name, bytes);
            if (opened && !opened->regular)
                continue;
            Result<QMap<QString, QString>> parsed
                = opened ? parseDesktopText(bytes, pathOfFile(), m_keys) : errorResult(QStringLiteral("Cannot open %1").arg(pathOfFile()));
            if (opened) {
                identity = opened->identity;
            } else if (regularFile(folder, name, &status)) {
                // A file that cannot be opened is kept as such, as any file is.
                identity = Identity::of(status);
            } else {
                identity.reset();
            }
            // A change during the read gives the file another identity.
            keptFile = identity && identity->settledBefore(readAt);
            if (!leavesOut(parsed))
                entry = FolderEntry { path, std::move(parsed) };
        }
        everyFileKept = everyFileKept && keptFile;
        if (keptFile) {
            walked->names.append(name, int(nameLength) + 1);
            walked->identities.push_back(*identity);
            walked->entryIndexes.push_back(entry ? int(handedOut.size()) : -1);
        }
        if (entry)
            handedOut.push_back({ std::move(*entry), QString(), int(handedOut.size()) });
    }
    ::closedir(listing);

    auto entries = sortedByName(handedOut, nameAt, walked->entryIndexes);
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
