/*
 * Changes the channel's options file for the length of a post-install step or one of its commands,
 * and logs what the step did. Each change keeps the earlier text and ties its return to the life
 * of a context object, so the cleanup methods don't restore anything; they write logs. Step and
 * command changes nest: the command starts from the file as the step left it. The step also sends
 * the IDE's log into its temporary folder, where the step's cleanup reads it, so that folder must
 * still exist then.
 */
#include "toolconfig/OstrandSettings.h"

#include "foundation/Constants.h"
#include "foundation/FileUtils.h"
#include "foundation/OwnModes.h"
#include "toolconfig/VmOptionsEditor.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <functional>

namespace {

const QString IDE_LOG_FILE = QStringLiteral("orva.log");

// Puts the text back into the file when the context goes away. The
// connection is direct, so the file is restored before the context's
// destruction returns, on the thread that destroys it.
void restoreOnDestruction(QObject* context, const QString& path, const QString& text)
{
    // Path and text are captured by value because the arguments are gone by the time the signal
    // comes. The whole file is written back, so edits made to it in the meantime are lost.
    QObject::connect(context, &QObject::destroyed, [path, text] {
        const Result<void> restored = VmOptionsEditor::fromString(text).save(path);
        if (!restored.ok)
            qCritical().noquote() << "Failed to restore" << path << restored.error;
    });
}

// Changes the VM options file at path for as long as the context lives.
Result<void> changeVmOptionsWhileAlive(QObject* context, const QString& path, const std::function<Result<void>(VmOptionsEditor&)>& change)
{
    Result<VmOptionsEditor> editor = VmOptionsEditor::readVmOptions(path);
    if (!editor.ok)
        return errorResult(editor.error);
    // Taken before the change runs, since the change edits this same object.
    const QString previousText = editor.value.toString();
    const Result<void> changed = change(editor.value);
    // Nothing has been saved yet, so the file stays as it was and needs no restoring.
    if (!changed.ok)
        return changed;
    const Result<void> saved = editor.value.save(path);
    if (!saved.ok)
        return saved;
    restoreOnDestruction(context, path, previousText);
    return valueResult();
}

// Case matters: an id such as "update-plugins" matches, "Plugins" doesn't.
bool isPluginsStep(const PostInstallStep& step) { return step.getId().contains(QStringLiteral("plugin"), Qt::CaseSensitive); }

} // namespace

std::optional<QString> OstrandSettings::getDefaultOstrandConfigDirectory(const LocalFeedItem& item, const QString& name)
{
    const std::optional<OstrandPlatformData> data = item.getFeedItem().getOstrandPlatformData();
    if (!data.has_value())
        return std::nullopt;
    const QString directory = data->getDefaultDirectory(name);
    // An empty path becomes no value, so callers have one case to test for.
    if (directory.isEmpty())
        return std::nullopt;
    return directory;
}

Result<void> OstrandSettings::processPostInstallStep(
    QObject* context, const LocalFeedItem& item, const PostInstallStep& step, const QString& tempDir)
{
    const std::optional<PostInstallStep::OstrandOptions> options = step.getOstrandOptions();
    if (!options.has_value())
        return valueResult();
    const QDir temporary(tempDir);
    const Result<void> changed
        = changeVmOptionsWhileAlive(context, getChannelVmOptionsPath(item), [&](VmOptionsEditor& editor) -> Result<void> {
              // The first name that fails ends the step and leaves the options file unchanged,
              // though folders copied for earlier names stay in the temporary folder.
              for (const QString& name : options->temporaryCopyDirectories) {
                  // A directory the user set is not replaced by a copy of the default one. A name
                  // listed twice also fails here, because the first pass has set it.
                  if (editor.getSystemProperty(name).has_value())
                      return errorResult(QStringLiteral("Using custom directory for ") + name);
                  const std::optional<QString> folder = getDefaultOstrandConfigDirectory(item, name);
                  if (!folder.has_value())
                      return errorResult(QStringLiteral("Can't resolve required config directory ") + name
                          + QStringLiteral(" for local item ") + item.getInstallDir());
                  if (!QFileInfo::exists(*folder))
                      return errorResult(QStringLiteral("Config directory ") + *folder + QStringLiteral(" doesn't exist"));
                  // The copy is named after the property: with "/tmp/s1" and a property "x" it is
                  // "/tmp/s1/x". The IDE then works on the copy, not on the real folder.
                  const QString copy = temporary.absoluteFilePath(name);
                  qDebug().noquote() << step.getId() + ": copying directory " + *folder + " to a temp location " + copy;
                  const Result<void> copied = copyRecursively(*folder, copy);
                  if (!copied.ok)
                      return copied;
                  editor.setSystemProperty(name, copy);
              }
              // Unlike the copied ones, these replace a value that is already in the file.
              for (const QString& name : options->temporaryNewDirectories) {
                  const QString folder = temporary.absoluteFilePath(name);
                  OwnModes::makeFolders(folder);
                  editor.setSystemProperty(name, folder);
              }
              // Set after both lists, so it overrides a log folder they may have named. The step's
              // cleanup builds the same path to find the log.
              editor.setSystemProperty(orva_log_path_property, temporary.absoluteFilePath(orva_log_path_property));
              // Applied last, on top of the folders set above.
              if (!options->additionalVmoptionsContent.isEmpty())
                  editor.applyVmOptions(VmOptionsEditor::fromString(options->additionalVmoptionsContent));
              return valueResult();
          });
    if (!changed.ok)
        return changed;
    if (isPluginsStep(step))
        logPluginsDirectoryListing(item, QStringLiteral("before update"));
    return valueResult();
}

Result<void> OstrandSettings::processPostInstallStepCommand(
    QObject* context, const LocalFeedItem& item, const PostInstallStep&, const PostInstallStep::Command& command, const QString&)
{
    const QString extra = command.getAdditionalVmoptionsContent();
    // Without extra options the file is neither rewritten nor tied to the context.
    if (extra.isEmpty())
        return valueResult();
    return changeVmOptionsWhileAlive(context, getChannelVmOptionsPath(item), [&extra](VmOptionsEditor& editor) -> Result<void> {
        editor.applyVmOptions(VmOptionsEditor::fromString(extra));
        return valueResult();
    });
}

Result<void> OstrandSettings::cleanupPostInstallStepCommand(
    const LocalFeedItem& item, const PostInstallStep& step, const PostInstallStep::Command& command, const QString&)
{
    if (isPluginsStep(step)) {
        // The arguments are just for the log, so a placeholder stands in for the temporary folder.
        logPluginsDirectoryListing(item,
            QStringLiteral("after step ") + step.getId() + QStringLiteral(" command ")
                + command.getArguments(QStringLiteral("%TEMP%")).join(QLatin1Char(' ')));
    }
    return valueResult();
}

Result<void> OstrandSettings::cleanupPostInstallStep(const LocalFeedItem&, const PostInstallStep& step, const QString& tempDir)
{
    const QString logFile = QDir(tempDir).absoluteFilePath(orva_log_path_property + QLatin1Char('/') + IDE_LOG_FILE);
    qInfo() << logFile << "contents";
    // A missing or unreadable log doesn't fail the step; the two marker lines are written either
    // way.
    if (QFileInfo::exists(logFile)) {
        QFile file(logFile);
        if (!file.open(QIODevice::ReadOnly)) {
            qCritical() << "Failed to read log file" << logFile;
        } else {
            while (!file.atEnd())
                qDebug().noquote() << step.getId() << "orva.log:" << QString::fromUtf8(file.readLine()).trimmed();
        }
    }
    qInfo() << logFile << "end contents";
    return valueResult();
}

void OstrandSettings::logPluginsDirectoryListing(const LocalFeedItem& item, const QString& label)
{
    const QFileInfo plugins(getPluginsPath(item));
    // A build without its own plugins folder logs nothing, not even the markers.
    if (!plugins.exists())
        return;
    qInfo() << "Plugins directory" << plugins.absoluteFilePath() << "listing" << label << ">>>";
    logListing(QDir(plugins.absoluteFilePath()), QString());
    qInfo() << "Plugins directory" << plugins.absoluteFilePath() << "listing" << label << "<<<";
}

void OstrandSettings::logListing(const QDir& dir, const QString& indent)
{
    // Hidden entries are left out, because the filter doesn't ask for them. Each level is indented
    // by two more spaces.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted)) {
        const bool folder = entry.isDir();
        qInfo().noquote() << indent + (folder ? QStringLiteral("D") : QStringLiteral(" ")) + entry.fileName();
        // A link to a folder is listed but not entered: it may lead back up the tree.
        if (folder && !entry.isSymLink())
            logListing(QDir(entry.absoluteFilePath()), QStringLiteral("  ") + indent);
    }
}
