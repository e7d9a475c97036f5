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
    // The same text in the same pieces; pieces that share their data
    // compare at once.
    bool operator==(const JsonTextPieces& other) const
    {
        if (m_size != other.m_size || m_pieces.size() != other.m_pieces.size())
            return false;
        for (int i = 0; i < m_pieces.size(); ++i) {
            const QByteArray& piece = m_pieces.at(i);
            const QByteArray& otherPiece = other.m_pieces.at(i);
            if (piece.constData() != otherPiece.constData() && piece != otherPiece)
                return false;
        }
        return true;
    }
    bool operator!=(const JsonTextPieces& other) const { return !(*this == other); }

private:
    QList<QByteArray> m_pieces;
    int m_size = 0;
};
