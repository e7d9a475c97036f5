#pragma once

#include <QByteArray>

#include <lzma.h>

// .xz streams for the decompression tests, made with liblzma's encoder, and
// surgery on their headers to produce streams an encoder would refuse to make.
class TestXz {
public:
    // One stream with a 1 MiB LZMA2 dictionary.
    static QByteArray compress(const QByteArray& data, lzma_check check = LZMA_CHECK_CRC64);
    // The same stream for `size` zero bytes, made without writing them.
    static QByteArray compressZeros(int size);
    // The same stream with the first block's dictionary set to the LZMA2
    // dictionary byte (28: 64 MiB, 29: 96 MiB); the header CRC is fixed up.
    static QByteArray withDictionaryByte(const QByteArray& stream, quint8 dictionaryByte);
    // The stream with a reserved bit set in the stream header's flags (CRC
    // fixed up), which no decoder of this format version accepts.
    static QByteArray withReservedStreamFlag(const QByteArray& stream);

private:
    // niceLength 0: the preset's own.
    static QByteArray encode(const QByteArray& data, lzma_check check, quint32 niceLength);
};
