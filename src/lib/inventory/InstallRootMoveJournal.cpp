/*
 * Stores the record of one move as a JSON object in a single file. The object holds nothing but
 * the path, so write(), read() and remove() meet only through that file.
 */
#include "inventory/InstallRootMoveJournal.h"

#include "foundation/FileUtils.h"
#include "foundation/JsonEditor.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>

namespace {
const QString FROM = QStringLiteral("from");
const QString TO = QStringLiteral("to");
const QString STAGING = QStringLiteral("staging");
const QString SWITCHED = QStringLiteral("switched");
} // namespace

InstallRootMoveJournal::InstallRootMoveJournal(const QString& file)
    : m_file(file)
{
}

std::optional<InstallRootMoveJournal::Entry> InstallRootMoveJournal::read() const
{
    // A missing file simply means that no move is recorded, so it gives no warning, unlike the two
    // cases below.
    if (!QFileInfo::exists(m_file))
        return std::nullopt;
    const Result<QJsonObject> loaded = JsonEditor::loadJsonFile(m_file);
    if (!loaded.ok) {
        qWarning().noquote() << "Unreadable record of a move of the installed tools:" << loaded.error;
        return std::nullopt;
    }
    Entry entry;
    entry.from = loaded.value.value(FROM).toString();
    entry.to = loaded.value.value(TO).toString();
    entry.staging = loaded.value.value(STAGING).toString();
    entry.switched = loaded.value.value(SWITCHED).toBool();
    // Only the two roots are required. A missing staging reads as an empty string and a missing
    // switched as false, and the entry is still returned.
    if (entry.from.isEmpty() || entry.to.isEmpty()) {
        qWarning().noquote() << "Incomplete record of a move of the installed tools in" << m_file;
        return std::nullopt;
    }
    return entry;
}

// Writes all four members each time, so marking a move as switched takes the whole entry, paths
// included.
Result<void> InstallRootMoveJournal::write(const Entry& entry) const
{
    return JsonEditor::saveOwnerOnlyJsonFile(
        m_file, QJsonObject { { FROM, entry.from }, { TO, entry.to }, { STAGING, entry.staging }, { SWITCHED, entry.switched } });
}

Result<void> InstallRootMoveJournal::remove() const { return removeDirectoryRecursive(m_file); }
