/*
 * Keeps the results of desktop entry walks in a binary file between runs. save() turns the walks
 * into bytes with encode() and StoredBytesWriter; load() checks the folder and the file, then
 * decode() reads the bytes back with StoredBytesReader in the same field order. A file that fails
 * a check counts as no walks at all, so a caller gets either the whole cache or an empty one. The
 * bytes carry no field names, so encode() and decode() must change together, and FORMAT with them.
 */
#include "inventory/StoredDesktopWalks.h"

#include "foundation/AtomicFile.h"
#include "foundation/FolderTrust.h"
#include "foundation/OwnerOnlyAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char MAGIC[] = "desktop entry walks\n";
// Leaves out the literal's closing zero byte, which is not part of the file.
constexpr int MAGIC_SIZE = int(sizeof MAGIC) - 1;

// Numbers little-endian, texts as UTF-8, each byte string after its length.
// Each piece is copied into room made ahead: a walk of thousands of files
// writes several numbers for each.
class StoredBytesWriter {
public:
    // With room for about `expectedSize` bytes; more is made when needed.
    explicit StoredBytesWriter(int expectedSize) { m_bytes.resize(expectedSize); }

    void raw(const char* data, int size) { std::memcpy(room(size), data, size_t(size)); }
    // T alone sets the width in the file, so it must match the type the reader asks for: a quint32
    // takes 4 bytes, a quint8 one.
    template <typename T> void number(T value) { qToLittleEndian(value, room(int(sizeof(T)))); }
    void bytes(const QByteArray& value)
    {
        number(quint32(value.size()));
        raw(value.constData(), value.size());
    }
    void text(const QString& value) { bytes(value.toUtf8()); }
    QByteArray result()
    {
        // Drops the spare room, so that the bytes end with the last piece written; decode()
        // refuses leftovers.
        m_bytes.truncate(m_size);
        return m_bytes;
    }

private:
    // Where the next `size` bytes go.
    char* room(int size)
    {
        // Growing at least twofold keeps copies rare: a full buffer of 5000 bytes asked for 4 more
        // becomes 10000, an empty one 4096.
        if (m_size + size > m_bytes.size())
            m_bytes.resize(std::max({ m_bytes.size() * 2, m_size + size, 4096 }));
        // Taken after the resize, which may move the buffer; the pointer is good only until the
        // next call.
        char* next = m_bytes.data() + m_size;
        m_size += size;
        return next;
    }

    QByteArray m_bytes;
    int m_size = 0;
};

// Reads what StoredBytesWriter wrote; once a read runs past the end, every
// later one gives zero or empty and ok() is false.
class StoredBytesReader {
public:
    // Keeps pointers into `bytes`, which must outlive the reader and stay unchanged.
    explicit StoredBytesReader(const QByteArray& bytes)
        : m_next(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {
    }

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_ok && m_next == m_end; }

    bool skipMagic(const char* magic, int size)
    {
        // take() has already moved past the magic, so the comparison looks back by `size`;
        // number() does the same.
        if (!take(size) || std::memcmp(m_next - size, magic, size_t(size)) != 0)
            m_ok = false;
        return m_ok;
    }
    template <typename T> T number() { return take(int(sizeof(T))) ? qFromLittleEndian<T>(m_next - sizeof(T)) : T(0); }
    // Appends a file name and a zero byte: a name a listing can give.
    bool name(QByteArray& names)
    {
        const quint32 size = number<quint32>();
        // The length is checked against the bytes left before the pointer moves, so a wrong length
        // cannot lead outside the buffer.
        if (!m_ok || size == 0 || size > quint32(m_end - m_next)) {
            m_ok = false;
            return false;
        }
        const char* name = m_next;
        m_next += size;
        // A slash would make the name a path, and a zero byte would split it in two, so that names
        // and identities no longer lined up.
        if (std::memchr(name, '/', size) != nullptr || std::memchr(name, '\0', size) != nullptr) {
            m_ok = false;
            return false;
        }
        names.append(name, int(size)).append('\0');
        return true;
    }
    QString text()
    {
        // Unlike in name(), a length of zero is accepted and gives an empty text.
        const quint32 size = number<quint32>();
        if (!m_ok || size > quint32(m_end - m_next)) {
            m_ok = false;
            return QString();
        }
        m_next += size;
        return QString::fromUtf8(m_next - size, int(size));
    }

private:
    bool take(int size)
    {
        if (!m_ok || m_end - m_next < size) {
            m_ok = false;
            return false;
        }
        m_next += size;
        return true;
    }

    const char* m_next;
    const char* m_end;
    bool m_ok = true;
};

// The bytes of the file when it is a regular file of the current user that no
// one else may read or write, has no other name and is not too large.
std::optional<QByteArray> readOwnFile(const QString& path)
{
    // O_NOFOLLOW refuses a link in place of the file, and O_NONBLOCK keeps the open from waiting
    // on a pipe before fstat() can tell that it is no regular file.
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (file < 0)
        return std::nullopt;
    struct stat status { };
    std::optional<QByteArray> bytes;
    // Asked of the open descriptor rather than the path, so that the file examined is the one
    // read. 077 covers the bits of group and others: mode 0600 passes, 0640 does not.
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0
        && status.st_nlink == 1 && status.st_size <= StoredDesktopWalks::MAX_BYTES) {
        // The spare byte makes growth visible: with 100 bytes expected, a longer file fills 101
        // and fails the comparison below.
        QByteArray read(int(status.st_size) + 1, Qt::Uninitialized);
        int filled = 0;
        while (filled < read.size()) {
            const ssize_t got = ::read(file, read.data() + filled, size_t(read.size() - filled));
            // A signal came before any byte did; the read is simply tried again.
            if (got < 0 && errno == EINTR)
                continue;
            // End of file or an error; either way too few bytes fail the comparison below.
            if (got <= 0)
                break;
            filled += int(got);
        }
        // A file that grew since its status was read is no file to trust.
        if (filled == status.st_size) {
            read.truncate(filled);
            bytes = read;
        }
    }
    ::close(file);
    return bytes;
}

} // namespace

StoredDesktopWalks::StoredDesktopWalks(QString path, QStringList keysSignature)
    : m_path(std::move(path))
    , m_keysSignature(std::move(keysSignature))
{
}

QString StoredDesktopWalks::defaultFolder() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

StoredDesktopWalks::Walks StoredDesktopWalks::load() const
{
    // Checked before the file, because whoever can change the folder could replace the file
    // whatever its own permissions.
    if (!FolderTrust::problem(QFileInfo(m_path).absolutePath()).isEmpty())
        return {};
    const std::optional<QByteArray> bytes = readOwnFile(m_path);
    if (!bytes.has_value())
        return {};
    return decode(*bytes).value_or(Walks());
}

Result<void> StoredDesktopWalks::save(const Walks& walks) const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    // Made first, so that the check below looks at the folder the write will use.
    OwnerOnlyAccess::makeFolders(folder);
    const QString problem = FolderTrust::problem(folder);
    if (!problem.isEmpty())
        return errorResult(QStringLiteral("The desktop entry walks are not kept: %1").arg(problem));
    // A link would have the write land on what it names, and a file of
    // another user, or with other names, would stay ignored.
    const QByteArray path = QFile::encodeName(m_path);
    struct stat status { };
    // lstat() looks at a link itself, not at its target. It fails when the file is missing, and
    // then there is nothing to remove.
    if (::lstat(path.constData(), &status) == 0 && (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1))
        ::unlink(path.constData());
    const Result<void, AtomicWriteError> written = writeFileAtomically(m_path, encode(walks), OwnerOnlyAccess::FILE_PERMISSIONS);
    if (!written.ok)
        return errorResult(QStringLiteral("Cannot write %1: %2").arg(m_path, written.error.reason));
    return valueResult();
}

QByteArray StoredDesktopWalks::encode(const Walks& walks) const
{
    // Room made once: a buffer grown by doubling copies, and touches anew,
    // twice the memory that a walk of thousands of files takes.
    qint64 expectedSize = 64 + m_keysSignature.size() * 64;
    // An estimate: 3 bytes hold any UTF-16 unit as UTF-8, and 48 per file are the name's length
    // (4), five identity numbers (5 * 8) and the index (4).
    for (auto walk = walks.constBegin(); walk != walks.constEnd(); ++walk)
        expectedSize
            += walk.key().size() * 3 + walk->names.size() + qint64(walk->identities.size()) * 48 + qint64(walk->entries.size()) * 256;
    // The cap bounds only the room made ahead; room() still grows past it.
    StoredBytesWriter out(int(qMin<qint64>(expectedSize, MAX_BYTES)));
    out.raw(MAGIC, MAGIC_SIZE);
    out.number(FORMAT);
    // The keys go into the file so that decode() can refuse walks made with another choice or
    // order of keys.
    out.number(quint32(m_keysSignature.size()));
    for (const QString& key : m_keysSignature)
        out.text(key);
    out.number(quint32(walks.size()));
    for (auto walk = walks.constBegin(); walk != walks.constEnd(); ++walk) {
        out.text(walk.key());
        out.number(quint8(walk->complete ? 1 : 0));
        out.number(quint32(walk->identities.size()));
        // Steps through the zero-terminated names alongside the identities, so `names`,
        // `identities` and `entryIndexes` must describe the same files in the same order.
        const char* name = walk->names.constData();
        for (size_t file = 0; file < walk->identities.size(); ++file) {
            const int size = int(std::strlen(name));
            out.number(quint32(size));
            out.raw(name, size);
            name += size + 1;
            const FileIdentity& identity = walk->identities[file];
            out.number(identity.device);
            out.number(identity.inode);
            out.number(identity.size);
            out.number(identity.modifiedNs);
            out.number(identity.changedNs);
            const int index = walk->entryIndexes[file];
            // After -1 nothing more is written for the file; otherwise its entry follows right
            // here, and the index tells decode() where it belongs.
            out.number(qint32(index));
            if (index < 0)
                continue;
            const Result<QMap<QString, QString>>& entry = walk->entries[size_t(index)];
            out.number(quint8(entry.ok ? 1 : 0));
            if (!entry.ok) {
                out.text(entry.error);
                continue;
            }
            out.number(quint32(entry.value.size()));
            for (auto key = entry.value.constBegin(); key != entry.value.constEnd(); ++key) {
                out.text(key.key());
                out.text(key.value());
            }
        }
    }
    return out.result();
}

std::optional<StoredDesktopWalks::Walks> StoredDesktopWalks::decode(const QByteArray& bytes) const
{
    StoredBytesReader in(bytes);
    // number() gives 0 when the bytes run out, which is not FORMAT, so a header cut short is
    // refused as well.
    if (!in.skipMagic(MAGIC, MAGIC_SIZE) || in.number<quint32>() != FORMAT)
        return std::nullopt;
    const quint32 keys = in.number<quint32>();
    if (!in.ok() || keys != quint32(m_keysSignature.size()))
        return std::nullopt;
    for (const QString& key : m_keysSignature) {
        if (in.text() != key)
            return std::nullopt;
    }
    const quint32 folders = in.number<quint32>();
    if (!in.ok() || folders > quint32(MAX_FILES))
        return std::nullopt;

    Walks walks;
    quint32 total = 0;
    for (quint32 folder = 0; folder < folders; ++folder) {
        const QString location = in.text();
        const quint8 complete = in.number<quint8>();
        const quint32 count = in.number<quint32>();
        // Capping each count keeps the sum from wrapping: 4294967295 adds only 20001, already over
        // the limit, and decoding ends there.
        total += qMin<quint32>(count, MAX_FILES + 1);
        if (!in.ok() || complete > 1 || total > quint32(MAX_FILES) || walks.contains(location))
            return std::nullopt;
        Walk walk;
        walk.complete = complete == 1;
        // `count` is at most MAX_FILES by now, which bounds these resizes.
        walk.identities.resize(count);
        walk.entryIndexes.resize(count);
        for (quint32 file = 0; file < count; ++file) {
            if (!in.name(walk.names))
                return std::nullopt;
            FileIdentity& identity = walk.identities[file];
            identity.device = in.number<quint64>();
            identity.inode = in.number<quint64>();
            identity.size = in.number<qint64>();
            identity.modifiedNs = in.number<qint64>();
            identity.changedNs = in.number<qint64>();
            const qint32 index = in.number<qint32>();
            // With 3 files an index may be -1 to 2, since there are never more entries than files.
            // This also bounds the resize below.
            if (!in.ok() || index < -1 || index >= qint32(count))
                return std::nullopt;
            walk.entryIndexes[file] = index;
            if (index < 0)
                continue;
            // Indexes may come in any order; a place that is skipped holds an empty error until
            // its own file fills it.
            if (size_t(index) >= walk.entries.size())
                walk.entries.resize(size_t(index) + 1, errorResult(QString()));
            const quint8 ok = in.number<quint8>();
            if (ok == 1) {
                QMap<QString, QString> entry;
                const quint32 keyCount = in.number<quint32>();
                // Asking in.ok() ends the loop as soon as the bytes run out, however large
                // `keyCount` claims to be.
                for (quint32 key = 0; key < keyCount && in.ok(); ++key) {
                    // Read in a statement of its own, because two reads among the arguments of one
                    // call could run in either order.
                    const QString name = in.text();
                    entry.insert(name, in.text());
                }
                walk.entries[size_t(index)] = valueResult(entry);
            } else {
                walk.entries[size_t(index)] = errorResult(in.text());
            }
            // A flag above 1 went through the error branch and is refused only here.
            if (!in.ok() || ok > 1)
                return std::nullopt;
        }
        // Each entry has a place of its own, and a complete walk leaves no place empty.
        std::vector<int> indexes = walk.entryIndexes;
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::remove(indexes.begin(), indexes.end(), -1), indexes.end());
        // Equal neighbours mean that two files claim one place. Indexes 2, -1, 0, 1 become 0, 1, 2
        // and fill three entries; 0, -1, 2 leave place 1 empty, which passes only for an
        // incomplete walk.
        if (std::adjacent_find(indexes.begin(), indexes.end()) != indexes.end() || (walk.complete && indexes.size() != walk.entries.size()))
            return std::nullopt;
        walks[location] = std::move(walk);
    }
    if (!in.atEnd())
        return std::nullopt;
    return walks;
}
