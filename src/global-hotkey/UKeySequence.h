#pragma once

#include <QObject>
#include <QString>
#include <QVector>

class QKeyEvent;

// A key combination such as Ctrl+Shift+X: Qt key codes in the order they
// were added, each once. Shift, Control, Meta and Alt are the modifier keys;
// every other code is a simple key.
class UKeySequence : public QObject {
    Q_OBJECT
public:
    explicit UKeySequence(QObject* parent = nullptr);
    explicit UKeySequence(const QString& text, QObject* parent = nullptr);

    // Adds the "+"-separated words of text to the keys already present.
    void FromString(const QString& text);
    // A modifier word ("ctrl", "shift", "alt", "win" and their synonyms, any
    // letter case) or a key name the key-sequence parser reads as one key.
    void AddKey(const QString& word);
    void AddKey(int key);
    void AddKey(const QKeyEvent* event);
    void AddModifiers(Qt::KeyboardModifiers modifiers);

    QVector<int> GetModifiers() const;
    QVector<int> GetSimpleKeys() const;
    QString ToString() const;

    static QString KeyToStr(int key);
    static bool IsModifier(int key);

private:
    QVector<int> m_keys;
};
