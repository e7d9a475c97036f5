#pragma once

#include "packages/TarMember.h"

#include <QByteArray>

#include <functional>

// Writes accepted members as a plain tar stream in the form GNU tar reads
// natively: names of any length and bytes ("L"/"K" records), sizes beyond
// the octal fields (base-256), sparse files with their data map ("S"), times
// before 1970 or with a fraction of a second (a pax "mtime" record). Only
// files, folders and links are written, never an owner or a set-id bit, so
// what a tar process makes of the stream is exactly the members written.
class TarStreamWriter {
public:
    // Receives the stream in pieces; false stops the writer for good.
    using Sink = std::function<bool(const char* data, size_t size)>;

    explicit TarStreamWriter(Sink sink);

    bool writeHeader(const TarMember& member);
    // The member's data, in the order of its regions; writeHeader said how
    // much follows.
    bool writeData(const char* data, size_t size);
    // Pads the member's data to whole blocks.
    bool endMember();
    // Two zero blocks, then the rest of the held output.
    bool finish();

private:
    bool put(const char* data, size_t size);
    bool putLongName(char type, const QByteArray& name);
    bool putPaxTime(qint64 seconds, long nanoseconds);
    bool flush();

    Sink m_sink;
    QByteArray m_held;
    qint64 m_memberData = 0;
    bool m_failed = false;
};
