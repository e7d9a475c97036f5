/*
 * Reads and writes one settings file per managed channel, refusing detected channels before any
 * lock is taken. Load, save and update hold that file's recursive lock, so the load and save
 * nested in an update can take it again on the same thread. A save compares texts first and
 * signals only after a successful write. A load can write too, when the filter's application type
 * differs from the channel's.
 */
#include "inventory/ChannelSettingsManager.h"

#include "foundation/Constants.h"
#include "foundation/FileUtils.h"
#include "foundation/JsonEditor.h"
#include "inventory/LocalApplicationsFilter.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

const char* const DETECTED_ERROR = "No settings for detected items!";

QString textUpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul >= 0 ? bytes.left(nul) : bytes);
}

// Has no failure result: a missing or unreadable file gives a note in parentheses. A JSON object's
// text starts with a brace, so such a note cannot equal the new text and the save goes ahead.
QString currentFileText(const QString& path)
{
    if (!QFileInfo::exists(path))
        return QStringLiteral("(not exists)");
    const Result<QByteArray> bytes = readEntireFile(path);
    if (!bytes.ok)
        return QStringLiteral("(") + bytes.error + QStringLiteral(")");
    return textUpToNul(bytes.value);
}

} // namespace

ChannelSettingsManager::ChannelSettingsManager(QObject* parent)
    : QObject(parent)
{
}

QString ChannelSettingsManager::getSettingsFile(const LocalChannel& channel)
{
    return QDir(channel.getChannelDirectory()).filePath(settingsFileName);
}

QRecursiveMutex& ChannelSettingsManager::lockFor(const LocalChannel& channel) const
{
    QMutexLocker locker(&m_locksMutex);
    // m_locksMutex guards only this lookup, not the file work. The returned reference outlives it
    // because entries are not removed and the mutex is held by pointer, so it stays put when the
    // hash grows.
    std::shared_ptr<QRecursiveMutex>& lock = m_locks[QDir::cleanPath(getSettingsFile(channel))];
    if (!lock)
        lock = std::make_shared<QRecursiveMutex>();
    return *lock;
}

Result<void> ChannelSettingsManager::saveChannelSettings(const LocalChannel& channel, const QJsonObject& settings)
{
    if (channel.isDetected())
        return errorResult(DETECTED_ERROR);
    QMutexLocker locker(&lockFor(channel));
    const QString path = getSettingsFile(channel);
    const QString oldText = currentFileText(path);
    const QString newText = textUpToNul(QJsonDocument(settings).toJson(QJsonDocument::Indented));
    // Equal text means no write and no signal; the comparison is of text, so the same values laid
    // out differently do count as a change.
    if (newText == oldText)
        return valueResult();

    const Result<void> saved = JsonEditor::saveJsonFile(path, settings);
    if (!saved.ok) {
        qCritical().noquote() << QStringLiteral("Unable to update settings: ") + saved.error;
        return saved;
    }
    qInfo().noquote() << "Updated settings in " << path << "\n----- BEFORE -----\n"
                      << oldText << "----- AFTER -----\n"
                      << newText << "----- END -----";
    locker.unlock();
    emit channelSettingsUpdated(channel);
    return valueResult();
}

Result<QJsonObject> ChannelSettingsManager::loadChannelSettings(const LocalChannel& channel) const
{
    if (channel.isDetected())
        return errorResult(DETECTED_ERROR);
    QMutexLocker locker(&lockFor(channel));
    const QString path = getSettingsFile(channel);
    const Result<QJsonObject> loaded = JsonEditor::loadJsonFile(path);
    if (!loaded.ok) {
        qCritical() << "Failed to load channel settings" << loaded.error << path;
        return loaded;
    }
    // A filter that cannot be read does not fail the load: the error is logged and the settings
    // are returned as they were read.
    Result<LocalApplicationsFilter> filter = LocalApplicationsFilter::fromSettingsJSON(loaded.value);
    if (!filter.ok) {
        qCritical() << "Failed to load application filter" << filter.error << path;
        return loaded;
    }
    if (filter.value.applicationType() != channel.getApplicationType()) {
        qCritical() << "Incompatible application types of item" << channel.getApplicationType() << "and filter"
                    << filter.value.applicationType();
        filter.value.updateApplicationType(channel.getApplicationType());
        // The repaired filter is merged into the loaded object and written directly, not through
        // saveChannelSettings, so a read emits no channelSettingsUpdated.
        const QJsonObject repaired = filter.value.updateFilterSettingsJSON(loaded.value);
        // The repaired settings serve this read either way; a failed write is
        // logged by the editor and the repair runs again on the next read.
        if (JsonEditor::saveJsonFile(path, repaired).ok)
            qInfo() << "Updated filter application type";
        return valueResult(repaired);
    }
    return loaded;
}

Result<void> ChannelSettingsManager::updateSettings(const LocalChannel& channel, const std::function<void(QJsonObject&)>& edit)
{
    if (channel.isDetected())
        return errorResult(DETECTED_ERROR);
    // Held across the whole load, edit and save, so the edit runs under the lock too.
    QMutexLocker locker(&lockFor(channel));
    return ChannelSettings::updateSettings(channel, edit);
}
