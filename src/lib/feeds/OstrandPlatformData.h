#pragma once

#include "feeds/OstrandConfiguration.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the program needs to know about a tool built on the IDE platform
// without starting it: options files, directories, launcher names.
class OstrandPlatformData {
public:
    OstrandPlatformData() = default;
    explicit OstrandPlatformData(const QJsonObject& object);

    QString getVmOptionsContent() const;
    QString getVmOptions64BitContent() const;
    QString getUserVmOptionsFile() const;
    QString getUserVmOptions64BitFile() const;
    QString getExe64Bit() const;
    QString getStartupWMClass() const;
    // Present when the value is a JSON string, an empty one included.
    std::optional<QString> getShellScriptName() const;
    // Every element as text; a non-string keeps its place as an empty text.
    QStringList getIncompatibleOptions() const;
    QList<OstrandConfiguration> getConfigurations() const;

    // The default directory under an IDE property name, with the home, XDG
    // and Windows folder macros expanded. No path is tested or created.
    QString getDefaultDirectory(const QString& key) const;
    QString getDefaultConfigDirectory() const;
    QString getDefaultSystemDirectory() const;
    QString getDefaultPluginsDirectory() const;
    QString getDefaultLogsDirectory() const;

    QJsonObject toJson() const { return m_object; }

private:
    QString string(const char* key) const;

    QJsonObject m_object;
};
