/*
 * Carries out the user's changes to installed tools by writing them to a channel's settings or to
 * the application's own settings. Operations on a single tool first turn the page's JSON into a
 * model entry and stop if there is none. What follows a write differs: saving and renaming notify
 * the application handlers, applying settings sections asks for a new model, and the reorder and
 * automatic update operations just write. The two reorder operations share one mutex, so they run
 * one at a time.
 */
#include "manager/ToolSettingsEditor.h"

#include "feeds/RemoteFeedItem.h"
#include "foundation/Notifications.h"
#include "foundation/SettingsManager.h"
#include "foundation/SettingsModelSectionProvider.h"
#include "foundation/WorkerThread.h"
#include "inventory/ChannelSettingsManager.h"
#include "manager/ToolActionContext.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"
#include "model/OstrandSettingsModelSectionProvider.h"
#include "packages/ApplicationHandler.h"
#include "packages/LocalApplications.h"

#include <QDebug>
#include <QJsonDocument>
#include <QMutexLocker>

namespace {

// The page wraps each tool or build of a reorder list in an object under this key; elements
// without it are passed over.
const QString FEED_ITEM_KEY = QStringLiteral("feed_item");

// The compact form has no line breaks between members, which keeps a settings object on one log
// line.
QString compactText(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

} // namespace

ToolSettingsEditor::ToolSettingsEditor(const Dependencies& dependencies)
    : m_modelHolder(dependencies.modelHolder)
    , m_localApplications(dependencies.localApplications)
    , m_notifications(dependencies.notifications)
    , m_channelSettings(dependencies.channelSettings)
    , m_settingsManager(dependencies.settingsManager)
    , m_handlers(dependencies.handlers)
    , m_sectionProviders(dependencies.sectionProviders)
    , m_refreshModel(dependencies.refreshModel)
{
}

// Saves the settings on the calling thread, so a failure can be shown at once and ends the
// operation, then leaves the rescan and the handlers to a worker.
void ToolSettingsEditor::saveChannelSettings(const QJsonObject& tool, const QJsonObject& settings)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry
        = ToolActionContext::findLocalEntryOrTell(m_modelHolder, m_notifications, tool);
    if (!entry.has_value())
        return;
    const LocalFeedItem item = entry->getLocalItem();
    const Result<void> saved = m_channelSettings->saveChannelSettings(item, settings);
    if (!saved.ok) {
        const QString message = QStringLiteral("Failed to update feed item settings. ") + saved.error;
        m_notifications->showErrorMessage(message);
        qInfo().noquote() << message;
        return;
    }
    qDebug().noquote() << "Tool settings updated for " + entry->getRootItem().toDebugString() << "to" << compactText(settings);
    // The item is captured by value because the entry is gone once this method returns. The editor
    // itself is captured as a plain pointer and must still exist when the worker runs. The rescan
    // comes first, so the handlers are called after the local feed was updated.
    WorkerThread::runInThread([this, item]() {
        m_localApplications->updateLocalFeed();
        const Result<void> notified = ToolActionContext::notifyHandlers(
            m_handlers, [item](ApplicationHandler* handler) { return handler->onApplicationRefresh(item); });
        if (!notified.ok)
            qWarning().noquote() << "Handlers failed on onApplicationRefresh:" << notified.error;
    });
}

// Offers the settings to the section providers in their list order, each getting the part stored
// under its own section name. Keys that match no provider are ignored.
void ToolSettingsEditor::applySettingsModel(const QJsonObject& tool, const QJsonObject& settings)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry
        = ToolActionContext::findLocalEntryOrTell(m_modelHolder, m_notifications, tool);
    if (!entry.has_value())
        return;
    qInfo().noquote() << "Apply tool settings for " + entry->getRootItem().toDebugString() << "to" << compactText(settings);
    for (SettingsModelSectionProvider* provider : m_sectionProviders) {
        const QString name = provider->sectionName();
        const QJsonValue section = settings.value(name);
        // A missing key gives an undefined value, which is no object either. With {"a": {…}, "b":
        // 5}, provider "a" is applied, while "b" and an absent "c" are skipped.
        if (!section.isObject())
            continue;
        qDebug().noquote() << "applying" << name;
        const Result<void> applied = provider->applyModelSettingsSection(section.toObject(), entry->getLocalItem());
        // A failed section is logged and the loop goes on, so one provider cannot hold back the
        // sections after it.
        if (!applied.ok)
            qCritical().noquote() << "Unable to apply section settings" << name << ":" << applied.error;
    }
    // This runs even when a section failed, since others may have changed what the model shows.
    m_refreshModel();
}

Result<void> ToolSettingsEditor::openUserVmOptionsFile(const QJsonObject& tool)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry
        = ToolActionContext::findLocalEntryOrTell(m_modelHolder, m_notifications, tool);
    // The caller expects a result, so a tool that was not found becomes an error here instead of a
    // plain return.
    if (!entry.has_value())
        return errorResult(QStringLiteral("The tool is no longer installed."));
    return OstrandSettingsModelSectionProvider::openChannelVmOptionsFile(*entry);
}

void ToolSettingsEditor::setAutoUpdateAllTools(bool enabled)
{
    // A channel that cannot be written keeps its value; the others still change.
    for (const LocalFeedItem& item : m_localApplications->getLocalInstalledFeed()) {
        // The function edits the channel's settings object and sets this one key, leaving the
        // other keys as they are.
        const Result<void> updated = m_channelSettings->updateSettings(
            item.getChannel(), [enabled](QJsonObject& settings) { settings.insert(QStringLiteral("install_automatically"), enabled); });
        if (!updated.ok)
            qWarning().noquote() << "Failed to change automatic updates of" << item.toDebugString() << updated.error;
    }
}

// Stores the user's name for a tool in its channel settings. Handlers are called on the calling
// thread after a successful write, without the rescan that saveChannelSettings does.
void ToolSettingsEditor::renameApplication(const QJsonObject& tool, const QString& name)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry
        = ToolActionContext::findLocalEntryOrTell(m_modelHolder, m_notifications, tool);
    // The presence test has to come first, as the other two read the entry. Detected and legacy
    // tools are left unchanged.
    if (!entry.has_value() || entry->isDetected() || entry->isLegacy())
        return;
    // An empty name removes the key, so the settings never hold an empty custom name: "Work"
    // stores "Work", and "" afterwards deletes it.
    const Result<void> renamed = m_channelSettings->updateSettings(entry->getChannel(), [name](QJsonObject& settings) {
        if (name.isEmpty())
            settings.remove(QStringLiteral("custom_name"));
        else
            settings.insert(QStringLiteral("custom_name"), name);
    });
    if (!renamed.ok) {
        m_notifications->showErrorMessage(QStringLiteral("Failed to rename application: ") + renamed.error);
        qInfo().noquote() << "Failed to update settings for " + entry->getRootItem().toDebugString() << ":" << renamed.error;
        return;
    }
    const LocalFeedItem item = entry->getLocalItem();
    const Result<void> notified = ToolActionContext::notifyHandlers(
        m_handlers, [item](ApplicationHandler* handler) { return handler->onApplicationRefresh(item); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationRefresh:" << notified.error;
}

void ToolSettingsEditor::reorderTools(const QJsonArray& tools, const QString& kind)
{
    // The lock is shared with reorderSubitems and covers the whole update, so two reorder requests
    // cannot interleave. Other writers of these settings do not take it.
    QMutexLocker locker(&m_orderLock);
    m_settingsManager->updateSettings([&tools, &kind](SelfSettings& settings) {
        // Only this kind's list is replaced: the page sends one kind at a time.
        settings.removeOrdering(kind);
        for (const QJsonValue& tool : tools) {
            // Qt's JSON accessors return an empty object for a missing key or a wrong type, so a
            // malformed element ends up in the skip below and needs no check of its own.
            const QJsonObject item = tool.toObject().value(FEED_ITEM_KEY).toObject();
            if (item.isEmpty())
                continue;
            // Items are added in the order of the array, after the old list was cleared, so the
            // array's order becomes the stored order.
            settings.addItemToOrdering(
                item.value(QStringLiteral("id")).toString(), item.value(QStringLiteral("system-channel")).toString(), true, kind);
        }
    });
}

void ToolSettingsEditor::reorderSubitems(const QJsonObject& tool, const QJsonArray& subitems)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry
        = ToolActionContext::findLocalEntryOrTell(m_modelHolder, m_notifications, tool);
    if (!entry.has_value())
        return;
    // This takes the same lock as reorderTools, although the order is written to the channel's
    // settings here.
    QMutexLocker locker(&m_orderLock);
    // A detected tool has no settings file: its order is not kept, silently.
    (void)m_channelSettings->updateSettings(entry->getChannel(), [&subitems](QJsonObject& settings) {
        const QString orderingKey = QStringLiteral("ordering");
        const QString pathKey = QStringLiteral("system-app-path");
        // The old order is removed first, so a list without usable elements leaves the channel
        // with no ordering key at all.
        settings.remove(orderingKey);
        QJsonArray ordering;
        for (const QJsonValue& subitem : subitems) {
            const QJsonObject item = subitem.toObject().value(FEED_ITEM_KEY).toObject();
            if (item.isEmpty())
                continue;
            // A build without a path still adds an empty object, which keeps the positions of the
            // builds around it. Paths "/a", none and "/b" become [{"path": "/a"}, {}, {"path":
            // "/b"}].
            ordering.append(item.contains(pathKey) ? QJsonObject { { QStringLiteral("path"), item.value(pathKey) } } : QJsonObject());
        }
        if (!ordering.isEmpty())
            settings.insert(orderingKey, ordering);
    });
}
