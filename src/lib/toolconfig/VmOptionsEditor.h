#pragma once

#include "foundation/Result.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The lines of a JVM options file, with the heap-size and system-property
// queries and changes the program needs. Lines are kept exactly as read;
// only the operations that say so move or drop lines. A line matches a
// prefix when its trimmed text starts with the prefix (letter case counts).
class VmOptionsEditor {
public:
    VmOptionsEditor() = default;
    explicit VmOptionsEditor(const QStringList& lines);

    // The whole text trimmed, then split at every "\n", "\r\n" or "\r";
    // empty parts inside the text stay as empty lines.
    static VmOptionsEditor fromString(const QString& text);
    static Result<VmOptionsEditor> readVmOptions(const QString& path);

    QStringList lines() const { return m_lines; }
    // The lines joined with "\n", without a line end after the last one.
    QString toString() const;

    // The trimmed matching lines without the prefix, in file order.
    QStringList getOptionsByPrefix(const QString& prefix) const;
    // Present only when exactly one line sets the heap size.
    std::optional<QString> getXmx() const;
    // The heap size in whole mebibytes (k, m, g in either case; bytes without a letter).
    std::optional<quint64> getXmxInMegaBytes() const;
    // Present only when exactly one line sets the property.
    std::optional<QString> getSystemProperty(const QString& name) const;
    QList<QPair<QString, QString>> getSystemProperties() const;

    // Writes the lines, each followed by "\n", as UTF-8; an unchanged file is
    // left alone.
    Result<void> save(const QString& path) const;

    void removeOptionsByPrefix(const QString& prefix);
    // Replaces the first heap line, or puts one first; an empty size changes nothing.
    void setXmx(const QString& size);
    // Removes every line of the property and appends the new one last.
    void setSystemProperty(const QString& name, const QString& value);
    void removeSystemProperty(const QString& name);
    // Removes the lines exactly equal to the option; whether any was removed.
    bool removeOption(const QString& option);
    // A "-Dname=value" option sets the property; any other moves to the end.
    void addOption(const QString& option);
    // The heap size, then the properties, then every other line of other.
    void applyVmOptions(const VmOptionsEditor& other);

private:
    static bool matches(const QString& line, const QString& prefix);

    QStringList m_lines;
};

// Reads the file, runs the edit and saves the result. A file that cannot be
// read is never created.
Result<void> editVmOptions(const QString& path, const std::function<void(VmOptionsEditor&)>& edit);

// The file's bytes as text, up to the first NUL byte.
QString decodeVmOptionsBytes(const QByteArray& bytes);
