/*
 * Merges and corrects the JVM options file of an IDE build. The merge first works on lines of
 * text, dropping defaults that are gone and collecting new ones, then on parsed options, where the
 * user's heap and directory properties are put back. It saves the result before it calls the
 * correction, which reads the file from disk again. The correction for an item strips incompatible
 * options first and then runs the same checks, so the heap and update rules come last on both
 * paths. The steps share no state but the file itself, which is why the order of their saves
 * matters.
 */
#include "toolconfig/OstrandSettings.h"

#include "foundation/Constants.h"
#include "foundation/FileUtils.h"
#include "foundation/Win32Integration.h"
#include "toolconfig/VmOptionsEditor.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString DEFAULT_XMX_FALLBACK = QStringLiteral("701m");

// The IDE directory properties, in the order they are always handled.
const QStringList& directoryProperties()
{
    // Filled on the first call and shared by the merge, which keeps these properties, and the
    // correction, which may drop them.
    static const QStringList properties { orva_config_path_property, orva_system_path_property, orva_plugins_path_property,
        orva_log_path_property };
    return properties;
}

QStringList trimmedDefaultLines(const QString& text)
{
    // Trimming takes off a trailing "\r", so default text with Windows line ends still matches the
    // trimmed lines of the options file.
    return map(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts), [](const QString& line) { return line.trimmed(); });
}

// Restores the default heap size where the file's is unreadable or smaller;
// whether it changed the file's options.
bool restoreDefaultXmx(VmOptionsEditor& editor, const QString& defaultXmx, quint64 defaultMegaBytes, const QString& path)
{
    const std::optional<quint64> currentMegaBytes = editor.getXmxInMegaBytes();
    // A heap that gives no number can't be compared, so it is treated like one that is too small.
    if (!currentMegaBytes.has_value()) {
        qWarning().noquote() << "ensureCorrectSettings: unable to parse xmx in " + path + ", restoring default value of " + defaultXmx;
        editor.setXmx(defaultXmx);
        return true;
    }
    // Sizes are compared as megabytes, not as text: with a default of 750, a heap of 512 is
    // replaced, while 750 and 2048 both stay.
    if (defaultMegaBytes <= *currentMegaBytes)
        return false;
    qWarning().noquote() << "ensureCorrectSettings: channel xmx " + QString::number(*currentMegaBytes) + "m is less than default xmx of "
            + QString::number(defaultMegaBytes) + "m, restoring default value in " + path;
    editor.setXmx(defaultXmx);
    return true;
}

// Keeps the IDE from updating its platform itself; whether it changed the file's options.
bool turnOffPlatformUpdate(VmOptionsEditor& editor, const QString& path)
{
    const QLatin1String enabled("true");
    const std::optional<QString> noPlatformUpdate = editor.getSystemProperty(ide_no_platform_update_property);
    // A missing property and a value such as "TRUE" are both rewritten; only the exact text "true"
    // counts as already set.
    if (noPlatformUpdate.has_value() && *noPlatformUpdate == enabled)
        return false;
    qInfo().noquote() << "ensureCorrectSettings: setting " + ide_no_platform_update_property + " to true in " + path;
    editor.setSystemProperty(ide_no_platform_update_property, enabled);
    return true;
}

// Drops the directory properties that name a folder under the temporary
// folder that is gone (left by a post-install step); whether it dropped any.
bool dropGoneTemporaryFolders(VmOptionsEditor& editor)
{
    bool changed = false;
    const QString temporary = QDir(QDir::tempPath()).absolutePath();
    for (const QString& property : directoryProperties()) {
        const std::optional<QString> value = editor.getSystemProperty(property);
        if (!value.has_value())
            continue;
        // Made absolute, like the temporary path, so that the two can be compared as text. A
        // folder that still exists keeps its property, since a running post-install step may be
        // using it.
        const QString directory = QDir(*value).absolutePath();
        if (QFileInfo::exists(directory) || !directory.startsWith(temporary, Qt::CaseSensitive))
            continue;
        qDebug() << property << "=" << directory << "is under temp directory and doesn't exist, removing property";
        editor.removeSystemProperty(property);
        changed = true;
    }
    return changed;
}

} // namespace

QStringList map(const QStringList& list, const std::function<QString(const QString&)>& f)
{
    QStringList result;
    result.reserve(list.size());
    for (const QString& element : list)
        result.append(f(element));
    return result;
}

QString getDefaultVmOptionsContent(const OstrandPlatformData& data)
{
    if (Win32Integration::isX86OnlyWindows() || data.getVmOptions64BitContent().isEmpty())
        return data.getVmOptionsContent();
    return data.getVmOptions64BitContent();
}

QString getDefaultXmx(const OstrandPlatformData& data)
{
    const QString text = getDefaultVmOptionsContent(data);
    const std::optional<QString> xmx = VmOptionsEditor::fromString(text).getXmx();
    if (xmx.has_value())
        return *xmx;
    // Callers get a usable size even here, unlike the correction below, which gives up when the
    // defaults have no heap.
    qCritical().noquote() << "No xmx value in ostrand platform data, default vm options content: " + text;
    return DEFAULT_XMX_FALLBACK;
}

// Example: the old defaults are "-Xmx750m" and "-ea", the new ones "-Xmx1024m" and "-ea". A file
// with "-Xmx750m" moves to 1024m, one with "-Xmx2048m" keeps its size, and one with "-Xmx512m"
// keeps it through the merge but is raised to 1024m by the correction at the end.
Result<void> OstrandSettings::upgradeVmOptions(const QString& path, const QString& previousDefault, const QString& nextDefault)
{
    const Result<QByteArray> bytes = readEntireFile(path);
    if (!bytes.ok)
        return errorResult(bytes.error);
    const QString current = decodeVmOptionsBytes(bytes.value);
    static const QRegularExpression lineEnd(QStringLiteral("\n|\r\n|\r"));
    QStringList lines = current.split(lineEnd, Qt::SkipEmptyParts);
    const QStringList previousLines = trimmedDefaultLines(previousDefault);
    const QStringList nextLines = trimmedDefaultLines(nextDefault);

    // A line goes when it was an old default and is not a new one. Lines found in neither list are
    // the user's and stay.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                    [&](const QString& line) {
                        const QString trimmed = line.trimmed();
                        return previousLines.contains(trimmed) && !nextLines.contains(trimmed);
                    }),
        lines.end());
    // Defaults that the old build already had are not added, so one the user deleted stays
    // deleted.
    QStringList addedDefaults;
    for (const QString& line : nextLines) {
        if (!previousLines.contains(line))
            addedDefaults.append(line);
    }

    VmOptionsEditor result = VmOptionsEditor::fromString(lines.join(QLatin1Char('\n')));
    // Parsed from the text before the merge, because the filter and the added defaults can remove
    // or replace the values read from it below.
    const VmOptionsEditor unmerged = VmOptionsEditor::fromString(current);
    const VmOptionsEditor previousDefaults = VmOptionsEditor::fromString(previousDefault);
    result.applyVmOptions(VmOptionsEditor::fromString(addedDefaults.join(QLatin1Char('\n'))));

    // A heap equal to the old default counts as untouched and follows the new default. If the old
    // defaults have no heap, the empty text differs from any size and the file's heap is kept.
    const std::optional<QString> userXmx = unmerged.getXmx();
    if (userXmx.has_value() && *userXmx != previousDefaults.getXmx().value_or(QString()))
        result.setXmx(*userXmx);
    // These are put back even where the line equalled an old default and was filtered out above.
    for (const QString& property : directoryProperties()) {
        const std::optional<QString> value = unmerged.getSystemProperty(property);
        if (value.has_value())
            result.setSystemProperty(property, *value);
    }

    const Result<void> saved = result.save(path);
    if (!saved.ok)
        return errorResult(QStringLiteral("upgradeVmOptions: ") + saved.error);
    // Must follow the save, because it reads the path again. Its failures are logged and don't
    // make the merge fail.
    ensureCorrectSettings(path, nextDefault);
    return valueResult();
}

void OstrandSettings::ensureCorrectSettings(const QString& path, const QString& defaultContent)
{
    if (!QFileInfo::exists(path)) {
        qCritical().noquote() << "ensureCorrectSettings: channel vmoptions file does not exists: " + path;
        return;
    }
    const Result<QByteArray> bytes = readEntireFile(path);
    if (!bytes.ok) {
        qCritical().noquote() << "ensureCorrectSettings: unable to read channel settings file: " + bytes.error;
        return;
    }
    VmOptionsEditor editor = VmOptionsEditor::fromString(decodeVmOptionsBytes(bytes.value));
    const VmOptionsEditor defaults = VmOptionsEditor::fromString(defaultContent);
    const std::optional<QString> defaultXmx = defaults.getXmx();
    const std::optional<quint64> defaultMegaBytes = defaults.getXmxInMegaBytes();
    // Without a default heap to compare with, none of the corrections run, including those that
    // don't concern the heap.
    if (!defaultXmx.has_value() || !defaultMegaBytes.has_value()) {
        qCritical().noquote() << "ensureCorrectSettings: unable to parse default xmx for item: " + path;
        return;
    }

    // Each check is called before "|| changed" is evaluated; the other way round, an earlier
    // change would skip the later checks.
    bool changed = restoreDefaultXmx(editor, *defaultXmx, *defaultMegaBytes, path);
    changed = turnOffPlatformUpdate(editor, path) || changed;
    changed = dropGoneTemporaryFolders(editor) || changed;
    if (!changed)
        return;
    qInfo().noquote() << "ensureCorrectSettings: saving corrected file at " + path;
    const Result<void> saved = editor.save(path);
    if (!saved.ok)
        qCritical().noquote() << "ensureCorrectSettings: unable to save channel vmoptions: " + saved.error;
}

void OstrandSettings::ensureCorrectSettings(const LocalFeedItem& item)
{
    const std::optional<OstrandPlatformData> data = item.getFeedItem().getOstrandPlatformData();
    if (!data.has_value()) {
        qWarning().noquote() << "ASSERT: Empty ostrand_platform_data in " + item.toDebugString();
        return;
    }
    const QString path = getChannelVmOptionsPath(item);
    // Runs before the checks, so they see what is left: a heap line removed here is set again
    // below. A failure is logged and the checks still run.
    const Result<void> removed = removeIncompatible(path, data->getIncompatibleOptions());
    if (!removed.ok)
        qWarning().noquote() << "ensureCorrectSettings: unable to remove incompatible options: " + removed.error;
    ensureCorrectSettings(path, getDefaultVmOptionsContent(*data));
}

Result<void> OstrandSettings::removeIncompatible(const QString& path, const QStringList& options)
{
    // The whole file is read, edited in memory and saved once, even when no option matched.
    Result<VmOptionsEditor> editor = VmOptionsEditor::readVmOptions(path);
    if (!editor.ok)
        return errorResult(editor.error);
    // An empty prefix would match every line and empty the file.
    for (const QString& option : options) {
        if (!option.isEmpty())
            editor.value.removeOptionsByPrefix(option);
    }
    return editor.value.save(path);
}
