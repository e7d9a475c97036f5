/*
 * Gives the detection tests a feed they can set and a temporary folder that stands in for the
 * user's home and data folders. The constructor points the environment there before a test body
 * runs; the test then writes tool folders and desktop entries, changes remote.items if it needs
 * to, and calls detect() last, as the scan reads all of these when it runs.
 */
#pragma once

#include "feeds/RemoteApplicationsAccess.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

// A detection run over a fixed remote feed, with private XDG data folders and
// a private home.
class FixedRemoteFeed final : public RemoteApplicationsAccess {
public:
    QList<RemoteFeedItem> getRemoteFeed() override { return items; }
    // Public so that a test can swap the list between scans; the next getRemoteFeed() returns the
    // new one.
    QList<RemoteFeedItem> items;
};

// An empty code, an empty command or a negative order leaves the key out altogether, which is how
// tests get entries without a product code, launcher or quality. An order of 0 still writes a
// quality.
inline RemoteFeedItem feedEntry(const QString& id, const QString& code, const QString& name, int order, const QString& command = QString())
{
    QJsonObject package { { "type", "tar.gz" } };
    if (!command.isEmpty())
        package.insert("command", command);
    QJsonObject entry { { "id", id }, { "name", name }, { "version", "2024.1" }, { "build", "241.1" }, { "package", package },
        { "icon_url", "https://example.test/icon.svg" } };
    if (!code.isEmpty())
        entry.insert("ostrand_platform", QJsonObject { { "product_code", code } });
    if (order >= 0)
        entry.insert("quality", QJsonObject { { "name", "release" }, { "order_value", order } });
    return RemoteFeedItem(entry);
}

// Private XDG data folders and home for the desktop-entry walk.
class Detection : public ::testing::Test {
protected:
    Detection()
    {
        environment.set("HOME", dir.path().toUtf8());
        environment.set("XDG_DATA_HOME", path("home/share").toUtf8());
        environment.set("XDG_DATA_DIRS", (path("sys1") + ":" + path("sys2")).toUtf8());
        remote.items = { feedEntry("T", "TT", "Tool Ultimate", 10, "bin/tool.sh") };
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }

    // A failed ASSERT leaves only this function, so the test body goes on after it. Opening for
    // writing empties an existing file, which lets table rows reuse one path.
    void write(const QString& relative, const QByteArray& content) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }

    // A tool folder with a launcher and a "build.txt".
    void tool(const QString& relative, const QByteArray& buildTxt) const
    {
        // The same relative path as the command of the default feed entry, so the launcher check
        // passes.
        write(relative + "/bin/tool.sh", "#!/bin/sh\n");
        write(relative + "/build.txt", buildTxt);
    }

    void desktopEntry(const QString& name, const QString& windowClass, const QString& exec, const QString& icon = QString()) const
    {
        // The values go in as they are, so quotes around a command must come with the argument.
        QString text = "[Desktop Entry]\nType=Application\nStartupWMClass=" + windowClass + "\nExec=" + exec + "\n";
        if (!icon.isEmpty())
            text += "Icon=" + icon + "\n";
        write("home/share/applications/" + name, text.toUtf8());
    }

    QList<LocalFeedItem> detect()
    {
        // A new feed for each call, so nothing learnt in an earlier scan carries over into this
        // one.
        DetectedApplicationsFeed feed(&remote);
        const Result<QList<LocalFeedItem>> items = feed.detectedItems();
        EXPECT_TRUE(items.ok);
        return items.value;
    }

    // Members are destroyed in reverse order, so the environment object goes before the folder its
    // variables point to.
    QTemporaryDir dir;
    ScopedEnvironment environment;
    FixedRemoteFeed remote;
};
