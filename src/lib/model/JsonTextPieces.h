#pragma once

#include <QByteArray>
#include <QList>

// A JSON text kept as the pieces it is made of. Pieces are shared, not
// copied: a page row is mostly the texts its builds made once, and joining
// them only when a whole page text is wanted spares a copy per rebuild.
class JsonTextPieces {
public:
    void append(const QByteArray& piece)
    {
        m_pieces.append(piece);
        m_size += piece.size();
    }
    void reserve(int pieces) { m_pieces.reserve(pieces); }
    int size() const { return m_size; }
    void appendTo(QByteArray* text) const
    {
        for (const QByteArray& piece : m_pieces)
            text->append(piece);
    }

private:
    QList<QByteArray> m_pieces;
    int m_size = 0;
};
