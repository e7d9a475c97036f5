#pragma once

#include "desktop/OSShellLauncherConflictsResolver.h"
#include "desktop/OSShellLaunchers.h"
#include "desktop/OSShellLaunchersScriptNameResolver.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalFeedItem.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"
#include "support/InMemorySecretStore.h"
#include "support/ScopedEnvironment.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A model holder whose model a test sets.
class FixedModelHolder final : public ApplicationManagerModelHolder {
public:
    ApplicationManagerModel modelCopy() override;
    void setItems(const QList<LocalFeedItem>& items);

private:
    QMutex m_mutex;
    ApplicationManagerModel m_model;
};

// One tool build as the launch-script tests install it.
struct ScriptTool {
    QString id = QStringLiteral("demo-ide");
    QString channelId = QStringLiteral("ch-0");
    QString scriptName = QStringLiteral("orva"); // null: no feed name; "-": no platform data
    QString root; // empty: the fixture's tools root
    QString command = QStringLiteral("bin/launcher.sh");
    bool detected = false;
};

// A private home, a tools root, the settings store with scripts switched on
// into a folder of the test, and the script writer with its resolvers over a
// model the test sets.
class LaunchScriptFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // Makes the build's folder and launcher (which prints its own path and
    // then each argument on a line of its own), unless the command leaves the
    // install folder.
    LocalFeedItem makeTool(const ScriptTool& tool) const;
    // Switches scripts on (into the folder, when one is given) or off.
    void setScripts(bool enabled, const QString& folder = QString());
    void setChannelSetting(const LocalFeedItem& item, const QByteArray& settingsText) const;

    QString scriptPath(const QString& name) const { return m_scripts + QLatin1Char('/') + name; }
    static QString marker(const LocalFeedItem& item) { return OSShellLaunchers::resolveMarkerFile(item); }
    // Runs the script under /bin/sh in a folder of its own; the output, or
    // the failure.
    QString runScript(const QString& script, const QStringList& arguments) const;

    QTemporaryDir m_temp;
    QString m_home;
    QString m_toolsRoot;
    QString m_scripts;
    ScopedEnvironment m_environment;
    InMemorySecretStore m_secrets;
    std::unique_ptr<SettingsManager> m_settings;
    ChannelSettingsManager m_channelSettings;
    FixedModelHolder m_holder;
    std::unique_ptr<OSShellLaunchersScriptNameResolver> m_names;
    std::unique_ptr<OSShellLauncherConflictsResolver> m_conflicts;
    std::unique_ptr<OSShellLaunchers> m_launchers;
};
