#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

// One copy of each text that many feed entries carry alike (a tool's type is
// written in every one of its builds): entries made apart share it, so that a
// pass over a whole feed reads a few texts that stay in the cache rather than
// one per build. Safe from any thread. A text that only the pool still holds
// is dropped once the pool has doubled since it last looked.
class SharedTexts {
public:
    // The pool's copy of text, which becomes that copy when it has none.
    QString shared(const QString& text);
    // How many texts the pool holds.
    int size() const;

private:
    void dropUnused();

    mutable QMutex m_lock;
    QSet<QString> m_texts;
    int m_sizeAfterDrop = 0;
};
