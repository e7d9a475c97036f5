/*
 * Reads a post-install step and its commands from the JSON objects they keep, anew on each call,
 * and runs nothing itself. getCommands wraps the elements of "commands", and each Command fills
 * its arguments in when given the temporary directory. A step and a command may each hold an
 * "ostrand" object of their own, and the two are read separately.
 */
#include "feeds/PostInstallStep.h"

#include "feeds/FeedJson.h"

#include <QDir>

namespace {

QStringList namesOf(const QJsonArray& elements)
{
    QStringList names;
    for (const QJsonValue& element : elements) {
        const QString name = FeedJson::readString(FeedJson::toObject(element), QStringLiteral("name"));
        // Elements without a name are dropped, so an index in the result need not match the
        // array's: names "a", "" and "b" give two entries.
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

} // namespace

PostInstallStep::Command::Command(const QJsonObject& object)
    : m_object(object)
{
}

QString PostInstallStep::Command::getExecutable() const { return FeedJson::readString(m_object, QStringLiteral("executable")); }

QStringList PostInstallStep::Command::getArguments(const QString& tempDir) const
{
    QStringList arguments;
    const QString home = QDir::homePath();
    for (const QJsonValue element : FeedJson::readArray(m_object, QStringLiteral("arguments"))) {
        QString argument = FeedJson::toString(element);
        argument.replace(QStringLiteral("$HOME"), home);
        // The order matters: a "$TEMP" that came in with the home path is replaced too, while a
        // "$HOME" inside tempDir stays as text. Both match anywhere in the argument, so with home
        // /home/u, "$HOMEDIR" becomes "/home/uDIR".
        argument.replace(QStringLiteral("$TEMP"), tempDir);
        // Empty arguments are kept, since dropping one would shift the position of those after it.
        arguments.append(argument);
    }
    return arguments;
}

QString PostInstallStep::Command::getAdditionalVmoptionsContent() const
{
    return FeedJson::readString(FeedJson::readObject(m_object, QStringLiteral("ostrand")), QStringLiteral("additional_vmoptions_content"));
}

PostInstallStep::PostInstallStep(const QJsonObject& object)
    : m_object(object)
{
}

QString PostInstallStep::getId() const { return FeedJson::readString(m_object, QStringLiteral("id")); }

bool PostInstallStep::getEnabled() const { return FeedJson::readBool(m_object, QStringLiteral("enabled"), true); }

// Enabled and required fall back to true, progress visibility to false.
bool PostInstallStep::isRequired() const { return FeedJson::readBool(m_object, QStringLiteral("required"), true); }

bool PostInstallStep::isProgressVisible() const
{
    return FeedJson::readBool(FeedJson::readObject(m_object, QStringLiteral("progress")), QStringLiteral("visible"), false);
}

QString PostInstallStep::getProgressMessage() const
{
    return FeedJson::readString(FeedJson::readObject(m_object, QStringLiteral("progress")), QStringLiteral("message"));
}

QList<PostInstallStep::Command> PostInstallStep::getCommands() const
{
    QList<Command> commands;
    // The commands keep the order of the array.
    for (const QJsonValue element : FeedJson::readArray(m_object, QStringLiteral("commands")))
        commands.append(Command(FeedJson::toObject(element)));
    return commands;
}

std::optional<PostInstallStep::OstrandOptions> PostInstallStep::getOstrandOptions() const
{
    const QJsonObject ostrand = FeedJson::readObject(m_object, QStringLiteral("ostrand"));
    // An object with no members counts as no options. One with any member, even a key not read
    // here, gives options whose fields may all be empty, so callers must allow for that.
    if (ostrand.isEmpty())
        return std::nullopt;
    OstrandOptions options;
    options.temporaryCopyDirectories = namesOf(FeedJson::readArray(ostrand, QStringLiteral("temporary_copy_directories")));
    options.temporaryNewDirectories = namesOf(FeedJson::readArray(ostrand, QStringLiteral("temporary_new_directories")));
    options.additionalVmoptionsContent = FeedJson::readString(ostrand, QStringLiteral("additional_vmoptions_content"));
    return options;
}
