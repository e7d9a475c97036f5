/*
 * Holds a JVM options file as a list of lines, answers questions about it and edits it, nearly
 * always by matching a prefix against the trimmed line. Text enters through readVmOptions and
 * fromString, changes happen in memory only, and save writes them out if the bytes differ from
 * those on disk. editVmOptions ties the three steps together for callers.
 */
#include "toolconfig/VmOptionsEditor.h"

#include "foundation/FileUtils.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

const QString XMX_PREFIX = QStringLiteral("-Xmx");
const QString PROPERTY_PREFIX = QStringLiteral("-D");

// The "=" is part of the prefix, so a search for "a.b" finds "-Da.b=1" but neither "-Da.bc=1" nor
// a bare "-Da.b".
QString propertyPrefix(const QString& name) { return PROPERTY_PREFIX + name + QLatin1Char('='); }

} // namespace

VmOptionsEditor::VmOptionsEditor(const QStringList& lines)
    : m_lines(lines)
{
}

VmOptionsEditor VmOptionsEditor::fromString(const QString& text)
{
    // Trimming the whole text first keeps the final line end from producing an empty last line,
    // which save would otherwise write back as an extra blank one.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return VmOptionsEditor();
    static const QRegularExpression lineEnd(QStringLiteral("\n|\r\n|\r"));
    return VmOptionsEditor(trimmed.split(lineEnd));
}

QString decodeVmOptionsBytes(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

Result<VmOptionsEditor> VmOptionsEditor::readVmOptions(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return errorResult(QStringLiteral("Unable to open file ") + path + QStringLiteral(" for reading"));
    QByteArray bytes = file.readAll();
    // Carriage returns go before the split, so files with Windows line ends yield lines without a
    // stray "\r".
    bytes.replace('\r', QByteArray());
    return valueResult(fromString(decodeVmOptionsBytes(bytes)));
}

QString VmOptionsEditor::toString() const { return m_lines.join(QLatin1Char('\n')); }

bool VmOptionsEditor::matches(const QString& line, const QString& prefix) { return line.trimmed().startsWith(prefix, Qt::CaseSensitive); }

QStringList VmOptionsEditor::getOptionsByPrefix(const QString& prefix) const
{
    QStringList values;
    for (const QString& line : m_lines) {
        // The prefix length is cut from the trimmed line, the same text that was matched: "
        // -Xmx2g " gives "2g". An empty prefix returns every line, trimmed.
        if (matches(line, prefix))
            values.append(line.trimmed().mid(prefix.size()));
    }
    return values;
}

std::optional<QString> VmOptionsEditor::getXmx() const
{
    const QStringList sizes = getOptionsByPrefix(XMX_PREFIX);
    if (sizes.size() != 1)
        return std::nullopt;
    return sizes.first();
}

std::optional<quint64> VmOptionsEditor::getXmxInMegaBytes() const
{
    const std::optional<QString> xmx = getXmx();
    if (!xmx.has_value())
        return std::nullopt;
    QString number = *xmx;
    quint64 factor = 1;
    // An empty size gets a null unit and keeps factor 1; it then fails to parse below and yields
    // no value.
    const QChar unit = number.isEmpty() ? QChar() : number.back().toLower();
    if (unit == QLatin1Char('k'))
        factor = 1024;
    else if (unit == QLatin1Char('m'))
        factor = 1048576;
    else if (unit == QLatin1Char('g'))
        factor = 1073741824;
    if (factor != 1)
        number.chop(1);
    bool parsed = false;
    const quint64 value = number.toULongLong(&parsed, 10);
    // A size too large to count in bytes is as unusable as a malformed one.
    if (!parsed || value > std::numeric_limits<quint64>::max() / factor) {
        qDebug().noquote() << "Unable to parse xmx value: " + *xmx;
        return std::nullopt;
    }
    // The range check above guarantees that this product can't wrap. The shift rounds down:
    // "1536k" is 1572864 bytes and gives 1, "2g" gives 2048, and "512k" gives 0.
    return (factor * value) >> 20;
}

std::optional<QString> VmOptionsEditor::getSystemProperty(const QString& name) const
{
    const QStringList values = getOptionsByPrefix(propertyPrefix(name));
    if (values.size() != 1)
        return std::nullopt;
    return values.first();
}

QList<QPair<QString, QString>> VmOptionsEditor::getSystemProperties() const
{
    QList<QPair<QString, QString>> properties;
    for (const QString& rest : getOptionsByPrefix(PROPERTY_PREFIX)) {
        const int equals = rest.indexOf(QLatin1Char('='));
        // Skips "-Dname" without a value and "-D=x" without a name. Since the first "=" splits,
        // "-Da=b=c" yields "a" and "b=c". Repeated names stay as separate entries in file order.
        if (equals <= 0)
            continue;
        properties.append({ rest.left(equals), rest.mid(equals + 1) });
    }
    return properties;
}

Result<void> VmOptionsEditor::save(const QString& path) const
{
    // Every reader decodes these files as UTF-8, so they are written as UTF-8
    // whatever the locale says.
    QString text;
    for (const QString& line : m_lines)
        text += line + QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();

    // A file that can't be read counts as changed, so save goes on to write it.
    const Result<QByteArray> current = readEntireFile(path);
    if (current.ok && current.value == bytes) {
        qDebug().noquote() << "VmOptionsEditor::save: not saving '" + path + "' since file content is the same\n" + "----- " + path
                + " -----\n" + text + "----- END -----";
        return valueResult();
    }
    qInfo().noquote() << "Updating vmoptions in " + path + "\n----- BEFORE -----\n"
            + (current.ok ? decodeVmOptionsBytes(current.value) : QStringLiteral("<NOFILE>")) + "----- AFTER -----\n" + text
            + "----- END -----";
    return writeEntireFile(path, bytes);
}

void VmOptionsEditor::removeOptionsByPrefix(const QString& prefix)
{
    // remove_if only moves the kept lines forward, in their order; erase then cuts off the
    // leftover tail.
    m_lines.erase(
        std::remove_if(m_lines.begin(), m_lines.end(), [&prefix](const QString& line) { return matches(line, prefix); }), m_lines.end());
}

void VmOptionsEditor::setXmx(const QString& size)
{
    if (size.isEmpty()) {
        qWarning() << "Setting xmx to an empty value is not allowed, keeping the heap size as it is";
        return;
    }
    qInfo() << "vmoptions: setting xmx to" << size;
    for (QString& line : m_lines) {
        if (matches(line, XMX_PREFIX)) {
            line = XMX_PREFIX + size;
            return;
        }
    }
    m_lines.prepend(XMX_PREFIX + size);
}

void VmOptionsEditor::setSystemProperty(const QString& name, const QString& value)
{
    qInfo() << "vmoptions: setting property" << name << "to" << value;
    // Dropping all earlier lines first leaves exactly one for the name, so getSystemProperty finds
    // a value afterwards even if the file held duplicates.
    removeOptionsByPrefix(propertyPrefix(name));
    m_lines.append(propertyPrefix(name) + value);
}

void VmOptionsEditor::removeSystemProperty(const QString& name)
{
    qInfo() << "vmoptions: removing property" << name;
    removeOptionsByPrefix(propertyPrefix(name));
}

bool VmOptionsEditor::removeOption(const QString& option)
{
    // Compares whole lines without trimming, unlike the prefix operations: removing "-ea" leaves
    // an indented " -ea" in place.
    const bool removed = m_lines.removeAll(option) > 0;
    qInfo().nospace() << "vmoptions: removing option " << option << ". removed: " << (removed ? "true" : "false");
    return removed;
}

void VmOptionsEditor::addOption(const QString& option)
{
    const int equals = option.indexOf(QLatin1Char('='));
    if (option.startsWith(PROPERTY_PREFIX) && equals >= 1) {
        // For "-Dfoo=1" the "=" is at index 5, so the name is the 3 characters from index 2,
        // "foo", and the value is "1".
        setSystemProperty(option.mid(PROPERTY_PREFIX.size(), equals - PROPERTY_PREFIX.size()), option.mid(equals + 1));
        return;
    }
    // Removing first means that adding the same option again moves it to the end instead of
    // duplicating it.
    removeOption(option);
    qInfo() << "vmoptions: adding option" << option;
    m_lines.append(option);
}

void VmOptionsEditor::applyVmOptions(const VmOptionsEditor& other)
{
    // With no heap line in the other editor, or with several, getXmx is empty and the heap size
    // here stays as it is.
    const std::optional<QString> xmx = other.getXmx();
    if (xmx.has_value())
        setXmx(*xmx);
    for (const auto& property : other.getSystemProperties())
        setSystemProperty(property.first, property.second);
    // The empty prefix returns every line trimmed, so the two checks below also catch indented
    // heap and property lines.
    for (const QString& line : other.getOptionsByPrefix(QString())) {
        if (!line.startsWith(XMX_PREFIX) && !line.startsWith(PROPERTY_PREFIX))
            m_lines.append(line);
    }
}

Result<void> editVmOptions(const QString& path, const std::function<void(VmOptionsEditor&)>& edit)
{
    Result<VmOptionsEditor> editor = VmOptionsEditor::readVmOptions(path);
    // Returns before the callback runs, so an edit never sees an editor that wasn't filled from
    // the file.
    if (!editor.ok)
        return errorResult(editor.error);
    edit(editor.value);
    return editor.value.save(path);
}
