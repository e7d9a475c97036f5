#pragma once

#include "foundation/Result.h"
#include "packages/BytePiece.h"
#include "packages/TarMember.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <optional>

struct archive;

// Reads a plain tar stream handed over piece by piece: each member with its
// names as bytes and its data, as the archive library understands them. What
// other tar readers may take differently (data on a link or folder, a size
// field that is not a plain number, a data map that does not fit the file, a
// name the program cannot represent) is noted as the member's flaw.
class TarMemberReader {
public:
    // Returns the next piece of the stream, an empty one at its end.
    using Source = std::function<Result<BytePiece>()>;
    // Receives a member's data where it lies in the file; false stops.
    using DataSink = std::function<bool(qint64 offset, const char* data, size_t size)>;

    explicit TarMemberReader(Source source);
    ~TarMemberReader();
    TarMemberReader(const TarMemberReader&) = delete;
    TarMemberReader& operator=(const TarMemberReader&) = delete;

    // The next member; none at the end of the archive.
    Result<std::optional<TarMember>> next();
    // Hands the data of the member last read to `sink`, block by block.
    Result<void> readData(const DataSink& sink);
    // After the end of the archive: reads the stream to its end and tells
    // whether anything but zero bytes followed the end.
    Result<bool> onlyZerosFollow();

private:
    using HeaderBlock = std::array<char, 512>;

    static long readPiece(struct archive* archive, void* self, const void** buffer);
    // Copies the stream's bytes at [from, to) to `into`, when they are still
    // at hand: in the current piece or in the end of the ones before kept
    // for this.
    bool copyRecentBytes(qint64 from, qint64 to, char* into) const;
    // The member's own header block, when it is the last block read (no
    // extension block or data map followed it) and its checksum holds.
    std::optional<HeaderBlock> mainHeader() const;
    QString headerFlaw(const TarMember& member, const std::optional<HeaderBlock>& header) const;
    QString archiveError() const;

    struct archive* m_archive;
    Source m_source;
    QString m_sourceError;
    QString m_openError;
    BytePiece m_current;
    qint64 m_currentStart = 0;
    QByteArray m_before; // the last bytes before the current piece
};
