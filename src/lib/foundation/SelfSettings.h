#pragma once

#include "foundation/Constants.h"
#include "foundation/UpdateManagerFilter.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class JsonEditor;
class QNetworkProxy;

// The program's own settings document. Getters supply each setting's default
// when its key is absent or of another JSON type; setters are meant for the
// live value inside SettingsManager::updateSettings only.
class SelfSettings {
public:
    SelfSettings() = default;
    explicit SelfSettings(const QJsonObject& object);

    bool getRunOnStartUp() const;
    QString getGlobalHotkey() const;
    bool getAllowAnonymousStatistics() const;
    QString getApplicationInstallDirectory() const;
    int getChannelRollbackHistoryDepth() const;
    bool getAutoUpdateEnabled() const;
    bool getAllToolsAutoUpdateEnabled() const;
    QString internalUiUrl() const;
    // No value means downloads have no time-out.
    std::optional<int> getNetworkDownloadTimeout() const;
    std::optional<QString> getShellLinksFolder() const;
    bool getShellLinksEnabled() const;
    QString getProxyUsername() const;
    QString getActiveHVA() const;
    bool isLicenseAgreementAccepted(const QString& agreementText) const;
    UpdateManagerFilter getAmbrelUpdatesFilter() const;

    void setAutoUpdateEnabled(bool enabled);
    void setInternalMode(bool enabled);
    void setAllowAnonymousStatistics(bool allow);
    void setActiveHVA(const QString& accountId);
    void removeActiveHVA();
    void setApplicationInstallDirectory(const QString& path);
    void setPrivacyPolicyAccepted(bool accepted, const QString& version);
    void setLicenseAgreementAccepted(const QString& agreementText);
    void setProxyConfig(const QNetworkProxy& proxy);
    void resetToDefaults();

    // The user's order of the installed tools; kind is "local" or "manual".
    QJsonObject getOrdering() const;
    int getOrderingIndex(const QString& applicationId, const QString& channelId) const;
    void addItemToOrdering(const QString& applicationId, const QString& channelId, bool unconditional, const QString& kind);
    void setOrderingIndex(const QString& applicationId, const QString& channelId, int index, const QString& kind);
    void removeItemFromOrdering(const QString& applicationId, const QString& channelId, const QString& kind);
    void removeOrdering();
    // Removes the list of one kind; the whole object goes with its last list.
    void removeOrdering(const QString& kind);

    // Marks of recent projects by project path; kinds are "hidden" and "favorite".
    QJsonObject getProjects() const;
    QSet<QString> getSpecialProjects(const QString& kind) const;
    QMap<QString, QDateTime> getHiddenProjects() const;
    QJsonObject getDefaultOpenItem(const QString& path) const;
    void setSpecialProject(const QString& path, const QString& kind, bool value);
    void setDefaultOpenItem(const QString& path, const QString& applicationId, const QString& channelId);
    void removeDefaultOpenItem(const QString& path);
    // Drops the marks of projects whose path no longer exists.
    void removeOutdated();

    QJsonObject toJson() const;
    void setSettings(const QJsonObject& object);

    // Ignores the page-only "defaults" and treats a missing or empty "proxy"
    // like {"auth": {}}.
    bool operator==(const SelfSettings& other) const;
    bool operator!=(const SelfSettings& other) const;

private:
    // The member at a key path; every step is read as an object.
    QJsonValue valueAt(const QStringList& path) const;
    // The changes drop the editor's results with (void): an edit of a fixed,
    // non-empty key path only fails when the node to remove is absent, which
    // leaves nothing to do.
    void updateSettings(const std::function<void(JsonEditor&)>& change);

    QJsonObject m_settings;
};

Q_DECLARE_METATYPE(SelfSettings)
