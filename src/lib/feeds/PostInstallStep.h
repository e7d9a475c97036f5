#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One step that runs after a build has been installed or updated, for
// example updating the tool's plugins together with the tool.
class PostInstallStep {
public:
    // One program run of a step.
    class Command {
    public:
        explicit Command(const QJsonObject& object = QJsonObject());

        // Empty: the installed tool itself is started with the arguments.
        QString getExecutable() const;
        // The arguments with "$HOME" and then "$TEMP" (the step's temporary
        // directory) replaced; a non-string element yields an empty argument.
        QStringList getArguments(const QString& tempDir) const;
        QString getAdditionalVmoptionsContent() const;

    private:
        QJsonObject m_object;
    };

    // IDE directories (by property name) prepared in the step's temporary
    // directory, and JVM option lines added for the step.
    struct OstrandOptions {
        QStringList temporaryCopyDirectories;
        QStringList temporaryNewDirectories;
        QString additionalVmoptionsContent;
    };

    explicit PostInstallStep(const QJsonObject& object = QJsonObject());

    QString getId() const;
    bool getEnabled() const;
    bool isRequired() const;
    bool isProgressVisible() const;
    QString getProgressMessage() const;
    QList<Command> getCommands() const;
    std::optional<OstrandOptions> getOstrandOptions() const;
    QJsonObject toJson() const { return m_object; }

private:
    QJsonObject m_object;
};
