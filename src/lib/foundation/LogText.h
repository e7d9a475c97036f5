#pragma once

#include <QString>
#include <QStringList>

// Web addresses as they may appear in logs: the query and fragment of an
// http or https address are replaced by "...", since sign-in addresses carry
// their one-time values there. Other texts stay as they are.
QString hideUrlQuery(const QString& text);
QStringList hideUrlQueries(const QStringList& texts);
