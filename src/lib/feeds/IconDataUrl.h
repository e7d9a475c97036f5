#pragma once

#include <QByteArray>
#include <QString>

// The text of an icon's address, mostly a data URL, held in as few bytes as
// gives it back exactly. A "data:<type>;base64,<payload>" URL whose payload
// is the Base64 writing of its bytes that Qt's encoder makes (a feed's icons
// are) is held as its head and the decoded bytes, three quarters of the
// text's size, and written again when asked for; any other text is held as
// its UTF-8 form. Equal texts are held in the same form, so that comparing
// the held forms compares the texts. Copies share the bytes.
class IconDataUrl {
public:
    // No text at all (a feed entry without a text "icon_url").
    IconDataUrl() = default;
    static IconDataUrl fromText(const QString& text);

    bool isNull() const { return m_form == Form::None; }
    bool isEmpty() const { return m_held.isEmpty(); }
    // The text as given.
    QString text() const;
    QByteArray utf8() const;

    // Held as decoded bytes: the URL's media type and bytes, what the URL
    // serves.
    bool isDecoded() const { return m_form == Form::Decoded; }
    QString mediaType() const;
    QByteArray decodedBytes() const;

    // The same bytes, not only equal ones.
    bool sharesBytesWith(const IconDataUrl& other) const;
    bool operator==(const IconDataUrl& other) const;
    bool operator!=(const IconDataUrl& other) const { return !(*this == other); }
    uint hash() const;

private:
    enum class Form : quint8 { None, Text, Decoded };

    IconDataUrl(Form form, const QByteArray& held, int headSize);

    // The UTF-8 text, or the head "data:<type>;base64," followed by the
    // decoded bytes.
    QByteArray m_held;
    int m_headSize = 0;
    Form m_form = Form::None;
};

inline uint qHash(const IconDataUrl& url, uint seed = 0) { return url.hash() ^ seed; }
