#pragma once

#include "desktop/OSLinksLinux.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalFeedItem.h"
#include "support/ScopedEnvironment.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One tool build as the tests install it.
struct ToolBuild {
    QString name = QStringLiteral("Demo IDE");
    QString description = QStringLiteral("An environment for the demo language");
    QString windowClass = QStringLiteral("halvorn-demo"); // null: no platform data
    QString channelId = QStringLiteral("ch-0");
    QString build = QStringLiteral("261.1200.7");
    QString command = QStringLiteral("bin/demo.sh");
    QString root; // empty: the fixture's tools root
    QByteArray icon; // empty: the fixture's icon
};

// A private home with its applications folder, a tools root, a recording
// "update-icon-caches" first on PATH, real channel settings and the handler.
class ToolEntryFixture : public ::testing::Test {
protected:
    static const QByteArray ICON;

    void SetUp() override;

    LocalFeedItem makeItem(const ToolBuild& build) const;
    static QString launcherPath(const LocalFeedItem& item);
    // The arguments of every icon-cache run so far, one text per run.
    QStringList iconCacheRuns() const;
    // The files of the applications folder, by name.
    QStringList applicationEntries() const;

    // Undoes the value escapes of desktop entries ("\s", "\n", "\t", "\r", "\\").
    static QString unescapeValue(const QString& value);
    // Splits an unescaped Exec value into its arguments the way launchers
    // do: blanks separate, double quotes group, and inside quotes a
    // backslash takes the next character literally; "%%" stands for "%".
    static QStringList execArguments(const QString& exec);
    // Runs desktop-file-validate; empty when the entry passes, else its output.
    static QString validate(const QString& path);

    QTemporaryDir m_temp;
    QString m_home;
    QString m_applications;
    QString m_toolsRoot;
    QString m_iconCacheLog;
    ScopedEnvironment m_environment;
    ChannelSettingsManager m_channelSettings;
    std::unique_ptr<OSLinksLinux> m_links;
};
