#pragma once

#include "packages/ZipEntry.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <time.h>
#include <zlib.h>

// Reads the members of a zip package one after another, as its central
// directory states them: the local header (where the data begins and the
// times unzip gives the file), then the data, unpacked piece by piece and
// never beyond the size the member states, its checksum held against the
// directory's. One reader per thread; the package is only read with pread.
class ZipMemberReader {
public:
    enum Ending {
        WHOLE,
        BEYOND_STATED_SIZE, // nothing past the stated size was handed over
        DAMAGED, // damage() says how
        STOPPED, // the sink refused a piece
    };
    // Receives the unpacked data; false stops the reading.
    using Sink = std::function<bool(const char* data, size_t size)>;

    ZipMemberReader(int packageFd, qint64 packageSize);
    ~ZipMemberReader();
    ZipMemberReader(const ZipMemberReader&) = delete;
    ZipMemberReader& operator=(const ZipMemberReader&) = delete;

    // The members read next lie before `end`, one after another: a read
    // may take them along, as far as the buffer holds. 0 reads no further
    // than each member.
    void readAheadTo(qint64 end) { m_readAheadEnd = end; }
    // Reads the member's local header; false when it is damaged.
    bool readHeader(const ZipEntry& entry);
    // After readHeader: access and modification time, as futimens takes them.
    const timespec* times() const { return m_times; }
    // After readHeader: the member's data.
    Ending readData(const ZipEntry& entry, const Sink& sink);
    QString damage() const { return m_damage; }

private:
    bool fill(qint64 offset, qint64 size);
    // The next piece of the member's packed data; false at its end or on an error.
    bool nextInput(const char** data, size_t* size);
    // Counts, checks and hands on one unpacked piece.
    Ending deliver(const ZipEntry& entry, const char* data, size_t size, const Sink& sink);
    Ending storedData(const ZipEntry& entry, const Sink& sink);
    Ending deflatedData(const ZipEntry& entry, const Sink& sink);
    Ending bzip2Data(const ZipEntry& entry, const Sink& sink);
    Ending damaged(const QString& what);
    void readTimes(const char* header, const char* extra, int extraLength);

    const int m_fd;
    const qint64 m_packageSize;
    QByteArray m_input;
    QByteArray m_output;
    z_stream m_inflater {};
    bool m_inflaterReady = false;
    // The input buffer holds [m_bufferStart, m_bufferStart + m_buffered).
    qint64 m_bufferStart = 0;
    qint64 m_buffered = 0;
    qint64 m_nextInput = 0; // where the next packed byte lies
    qint64 m_inputEnd = 0; // the end of the member's packed data
    qint64 m_readAheadEnd = 0;
    qint64 m_produced = 0;
    quint32 m_crc = 0;
    timespec m_times[2] {};
    QString m_damage;
};
