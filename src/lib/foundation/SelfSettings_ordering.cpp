/*
 * Keeps two parts of the settings document: the tool order under "ordering", with one array per
 * kind, and the records of projects under "projects", keyed by path. Readers go through valueAt,
 * so missing or odd nodes read as empty, and writers go through updateSettings. The position in an
 * array is the order itself, so an entry holds only the two ids.
 */
#include "foundation/JsonEditor.h"
#include "foundation/SelfSettings.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

const QString ORDERING_KEY = QStringLiteral("ordering");
const QString PROJECTS_KEY = QStringLiteral("projects");
const QString APPLICATION_ID_KEY = QStringLiteral("application_id");
const QString CHANNEL_ID_KEY = QStringLiteral("channel_id");
const QString DEFAULT_OPEN_ITEM_KEY = QStringLiteral("default_open_item");
const QString HIDDEN_KIND = QStringLiteral("hidden");

QJsonObject orderingEntry(const QString& applicationId, const QString& channelId)
{
    return QJsonObject { { APPLICATION_ID_KEY, applicationId }, { CHANNEL_ID_KEY, channelId } };
}

// A value that is not an object reads as two empty ids, so it would match a search for empty ids;
// removeItemFromOrdering therefore checks isObject() first.
bool matches(const QJsonValue& entry, const QString& applicationId, const QString& channelId)
{
    const QJsonObject object = entry.toObject();
    return object.value(APPLICATION_ID_KEY).toString() == applicationId && object.value(CHANNEL_ID_KEY).toString() == channelId;
}

int firstMatch(const QJsonArray& entries, const QString& applicationId, const QString& channelId)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (matches(entries.at(i), applicationId, channelId))
            return i;
    }
    return -1;
}

// Under the empty path only a non-empty text counts as a mark.
bool isMark(const QString& path, const QJsonValue& value)
{
    // setSpecialProject writes a time text for "hidden" and true for other kinds, so both forms
    // count; false, an empty text or a missing value does not.
    const bool textMark = value.isString() && !value.toString().isEmpty();
    if (path.isEmpty())
        return textMark;
    return textMark || (value.isBool() && value.toBool());
}

} // namespace

QJsonObject SelfSettings::getOrdering() const { return valueAt({ ORDERING_KEY }).toObject(); }

// Numbers the local list first and the manual one after it. With 3 local and 2 manual entries, a
// match at manual position 1 gives 4, and a tool in neither list gives 5, one past the last entry.
int SelfSettings::getOrderingIndex(const QString& applicationId, const QString& channelId) const
{
    const QJsonArray local = valueAt({ ORDERING_KEY, QStringLiteral("local") }).toArray();
    const QJsonArray manual = valueAt({ ORDERING_KEY, QStringLiteral("manual") }).toArray();
    const int inLocal = firstMatch(local, applicationId, channelId);
    if (inLocal >= 0)
        return inLocal;
    const int inManual = firstMatch(manual, applicationId, channelId);
    if (inManual >= 0)
        return local.size() + inManual;
    return local.size() + manual.size();
}

void SelfSettings::addItemToOrdering(const QString& applicationId, const QString& channelId, bool unconditional, const QString& kind)
{
    // An order the user never set is not started by an install.
    if (!unconditional && valueAt({ ORDERING_KEY, kind }).toArray().isEmpty())
        return;
    updateSettings([&](JsonEditor& editor) {
        (void)editor.updateArray(
            { ORDERING_KEY, kind }, [&](QJsonArray& entries) { entries.append(orderingEntry(applicationId, channelId)); });
    });
}

void SelfSettings::setOrderingIndex(const QString& applicationId, const QString& channelId, int index, const QString& kind)
{
    // An index equal to the size is a plain insert at the end. A larger one becomes an append,
    // which is skipped for an empty list: there index 0 starts the order and index 1 does nothing.
    if (index > valueAt({ ORDERING_KEY, kind }).toArray().size()) {
        addItemToOrdering(applicationId, channelId, false, kind);
        return;
    }
    // This only inserts: to move a tool, its old entry must be removed first, since
    // removeItemFromOrdering takes out every match, the new one included.
    updateSettings([&](JsonEditor& editor) {
        (void)editor.updateArray(
            { ORDERING_KEY, kind }, [&](QJsonArray& entries) { entries.insert(index, orderingEntry(applicationId, channelId)); });
    });
}

void SelfSettings::removeItemFromOrdering(const QString& applicationId, const QString& channelId, const QString& kind)
{
    updateSettings([&](JsonEditor& editor) {
        (void)editor.updateArray({ ORDERING_KEY, kind }, [&](QJsonArray& entries) {
            // Runs from the end because removeAt shifts the later entries down; going up, the
            // second of two adjacent matches would be skipped.
            for (int i = entries.size() - 1; i >= 0; --i) {
                if (entries.at(i).isObject() && matches(entries.at(i), applicationId, channelId))
                    entries.removeAt(i);
            }
        });
    });
}

void SelfSettings::removeOrdering()
{
    updateSettings([](JsonEditor& editor) { (void)editor.remove(ORDERING_KEY); });
}

void SelfSettings::removeOrdering(const QString& kind)
{
    updateSettings([&kind](JsonEditor& editor) { (void)editor.remove({ ORDERING_KEY, kind }); });
    const QJsonValue ordering = valueAt({ ORDERING_KEY });
    // A missing or non-object node is left alone; only an object with no list left is dropped.
    if (ordering.isObject() && ordering.toObject().isEmpty())
        removeOrdering();
}

QJsonObject SelfSettings::getProjects() const { return valueAt({ PROJECTS_KEY }).toObject(); }

QSet<QString> SelfSettings::getSpecialProjects(const QString& kind) const
{
    const QJsonObject projects = getProjects();
    QSet<QString> paths;
    for (auto it = projects.begin(); it != projects.end(); ++it) {
        // An empty kind selects every project, marked or not.
        if (kind.isEmpty() || isMark(it.key(), it.value().toObject().value(kind)))
            paths.insert(it.key());
    }
    return paths;
}

QMap<QString, QDateTime> SelfSettings::getHiddenProjects() const
{
    QMap<QString, QDateTime> hidden;
    for (const QString& path : getSpecialProjects(HIDDEN_KIND)) {
        const QString mark = valueAt({ PROJECTS_KEY, path, HIDDEN_KIND }).toString();
        const QDateTime time = QDateTime::fromString(mark, Qt::ISODateWithMs);
        // A mark stored as true has no time and reads as an empty text, so it gets the epoch
        // instead of an invalid date.
        hidden.insert(path, time.isValid() ? time : QDateTime::fromMSecsSinceEpoch(0));
    }
    return hidden;
}

QJsonObject SelfSettings::getDefaultOpenItem(const QString& path) const
{
    return valueAt({ PROJECTS_KEY, path, DEFAULT_OPEN_ITEM_KEY }).toObject();
}

void SelfSettings::setSpecialProject(const QString& path, const QString& kind, bool value)
{
    updateSettings([&](JsonEditor& editor) {
        const QStringList markPath { PROJECTS_KEY, path, kind };
        if (!value)
            (void)editor.remove(markPath);
        else if (kind == HIDDEN_KIND)
            (void)editor.insert(markPath, QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        else
            (void)editor.insert(markPath, true);
    });
    // Once the last mark is gone, the project's record goes too; a record with a default open item
    // is not empty and stays.
    if (valueAt({ PROJECTS_KEY, path }).toObject().isEmpty())
        updateSettings([&](JsonEditor& editor) { (void)editor.remove({ PROJECTS_KEY, path }); });
}

void SelfSettings::setDefaultOpenItem(const QString& path, const QString& applicationId, const QString& channelId)
{
    updateSettings([&](JsonEditor& editor) {
        (void)editor.insert({ PROJECTS_KEY, path, DEFAULT_OPEN_ITEM_KEY }, orderingEntry(applicationId, channelId));
    });
}

void SelfSettings::removeDefaultOpenItem(const QString& path)
{
    updateSettings([&](JsonEditor& editor) { (void)editor.remove({ PROJECTS_KEY, path, DEFAULT_OPEN_ITEM_KEY }); });
}

void SelfSettings::removeOutdated()
{
    // The paths are collected before the edit, so the loop does not walk the object it is
    // changing.
    const QStringList paths = getProjects().keys();
    updateSettings([&](JsonEditor& editor) {
        for (const QString& path : paths) {
            if (!QFileInfo::exists(path))
                (void)editor.remove({ PROJECTS_KEY, path });
        }
    });
}
