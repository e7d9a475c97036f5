/*
 * Builds a key combination from text, key events or bare Qt key codes and turns it back into lists
 * or text. Text is split into words, words become codes, and AddKey(int) is the one place that
 * appends to m_keys, so duplicates are dropped whichever way a key comes in. The getters sort the
 * codes into modifiers and simple keys on each call, with IsModifier as the test.
 */
#include "UKeySequence.h"

#include <QDebug>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStringList>

UKeySequence::UKeySequence(QObject* parent)
    : QObject(parent)
{
}

UKeySequence::UKeySequence(const QString& text, QObject* parent)
    : QObject(parent)
{
    FromString(text);
}

void UKeySequence::FromString(const QString& text)
{
    const QStringList words = text.split(QLatin1Char('+'), Qt::KeepEmptyParts);
    for (const QString& word : words)
        AddKey(word);
}

void UKeySequence::AddKey(const QString& word)
{
    // Without "+" or "," the parser below can see neither an extra modifier nor a second chord in
    // the word.
    if (word.contains(QLatin1Char('+')) || word.contains(QLatin1Char(',')))
        return;
    const QString lower = word.toLower();
    qDebug() << "mod: " << lower;
    if (lower == QLatin1String("alt")) {
        AddKey(int(Qt::Key_Alt));
    } else if (lower == QLatin1String("shift") || lower == QLatin1String("shft")) {
        AddKey(int(Qt::Key_Shift));
    } else if (lower == QLatin1String("control") || lower == QLatin1String("ctrl")) {
        AddKey(int(Qt::Key_Control));
    } else if (lower == QLatin1String("win") || lower == QLatin1String("meta") || lower == QLatin1String("super")) {
        AddKey(int(Qt::Key_Meta));
    } else {
        const QKeySequence parsed = QKeySequence::fromString(word, QKeySequence::NativeText);
        // An empty word, as "Ctrl++X" gives between its plus signs, parses to no key and adds
        // nothing.
        if (parsed.count() == 1)
            AddKey(parsed[0]);
    }
}

void UKeySequence::AddKey(int key)
{
    if (key <= 0 || m_keys.contains(key))
        return;
    qDebug() << "Key added: " << key;
    m_keys.append(key);
}

void UKeySequence::AddKey(const QKeyEvent* event)
{
    AddKey(event->key());
    AddModifiers(event->modifiers());
}

void UKeySequence::AddModifiers(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ShiftModifier)
        AddKey(int(Qt::Key_Shift));
    if (modifiers & Qt::ControlModifier)
        AddKey(int(Qt::Key_Control));
    if (modifiers & Qt::AltModifier)
        AddKey(int(Qt::Key_Alt));
    if (modifiers & Qt::MetaModifier)
        AddKey(int(Qt::Key_Meta));
}

QVector<int> UKeySequence::GetModifiers() const
{
    QVector<int> modifiers;
    for (int key : m_keys) {
        if (IsModifier(key))
            modifiers.append(key);
    }
    return modifiers;
}

QVector<int> UKeySequence::GetSimpleKeys() const
{
    QVector<int> simple;
    for (int key : m_keys) {
        if (!IsModifier(key))
            simple.append(key);
    }
    return simple;
}

QString UKeySequence::ToString() const
{
    QStringList parts;
    // Modifiers go first whatever the order of adding: X, then Shift, gives "Shift+X".
    for (int key : GetModifiers() + GetSimpleKeys())
        parts.append(KeyToStr(key));
    return parts.join(QLatin1Char('+'));
}

QString UKeySequence::KeyToStr(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return QStringLiteral("Shift");
    case Qt::Key_Control:
        return QStringLiteral("Ctrl");
    case Qt::Key_Alt:
        return QStringLiteral("Alt");
    case Qt::Key_Meta:
        return QStringLiteral("Meta");
    default:
        return QKeySequence(key).toString(QKeySequence::PortableText);
    }
}

// Relies on Qt numbering Shift, Control, Meta and Alt one after another; AltGr lies outside the
// range and counts as a simple key.
bool UKeySequence::IsModifier(int key) { return key >= Qt::Key_Shift && key <= Qt::Key_Alt; }
