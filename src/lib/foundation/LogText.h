#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Addresses as they may appear in logs and messages. Sign-in and tool
// addresses carry one-time codes and tokens in their query, fragment or user
// information, whatever their scheme: the log form drops the user
// information and replaces every query value and the fragment by "***"; the
// query names stay, for diagnosis. An escaped "?" or "#" ("%3F", "%23")
// before them starts the query or fragment as well, since a decoded address
// shows it as one: "open%3Fcode%3DS" becomes "open%3Fcode%3D***".
QString hideUrlQuery(const QUrl& url);

// The text with every address in it ("scheme:..." with a scheme of two or
// more letters) in its log form. Texts without addresses stay as they are.
// Where a "?" or "#" (or its escape) follows an address's start anywhere in
// the text, the address runs to the end of the text: blanks, quotes and line
// breaks may stand in an address before its query and in it, so nothing
// after its start is known to be free of its values.
QString hideUrlQuery(const QString& text);
QStringList hideUrlQueries(const QStringList& texts);

// The text with its control characters (all but the tab) and line
// separators written as escapes ("\n", "\r", "\x1B", "\u2028"), so that
// text from outside can never start a line of its own in a log.
QString escapeControlCharacters(const QString& text);
