/*
 * Sets up what the desktop tests run in: a temporary home, a script first on PATH that logs its
 * arguments, and small tool builds on disk with matching feed entries. SetUp fills the paths that
 * makeItem and the listing methods use, so it has to run before them. The remaining helpers read
 * desktop entries back: a value goes through unescapeValue first and its result through
 * execArguments, while validate passes a whole entry to an outside program.
 */
#include "ToolEntryFixture.h"

#include "support/PrivateHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

const QByteArray ToolEntryFixture::ICON = QByteArrayLiteral(
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" height=\"16\" fill=\"#3478f6\"/></svg>");

void ToolEntryFixture::SetUp()
{
    // A failed ASSERT in SetUp ends it and keeps the test body from running, so no test works with
    // paths in a folder that does not exist.
    ASSERT_TRUE(m_temp.isValid());
    m_home = m_temp.filePath(QStringLiteral("home"));
    usePrivateHome(m_home);
    m_applications = m_home + QStringLiteral("/.local/share/applications");
    m_toolsRoot = m_home + QStringLiteral("/Tools");

    const QString stubFolder = m_temp.filePath(QStringLiteral("stub-bin"));
    ASSERT_TRUE(QDir().mkpath(stubFolder));
    m_iconCacheLog = stubFolder + QStringLiteral("/icon-cache-runs.txt");
    const QString stub = stubFolder + QStringLiteral("/update-icon-caches");
    QFile script(stub);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // "$*" joins the arguments of one run with blanks and >> appends them as one line, which is
    // what iconCacheRuns splits on. The log path stands in single quotes, so it may hold blanks
    // but no single quote.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + m_iconCacheLog.toUtf8() + "'\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The stub folder goes in front so that its script is found first. The old PATH stays behind
    // it, since other programs such as desktop-file-validate are still looked up there.
    m_environment.set("PATH", stubFolder.toUtf8() + ':' + qgetenv("PATH"));

    m_links = std::make_unique<OSLinksLinux>(m_applications, &m_channelSettings);
}

// Besides returning the item, this creates the build on disk, by default in
// Tools/demo-ide/ch-0/261.1200.7. Two calls with the same channel and build share that folder and
// whatever a test has put there.
LocalFeedItem ToolEntryFixture::makeItem(const ToolBuild& build) const
{
    QJsonObject entry {
        { "id", "demo-ide" },
        { "version", "2026.1" },
        { "build", build.build },
        { "name", build.name },
        { "description", build.description },
        { "icon_url",
            QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1((build.icon.isEmpty() ? ICON : build.icon).toBase64()) },
        { "quality", QJsonObject { { "name", "Release" }, { "order_value", 100 } } },
        { "package", QJsonObject { { "type", "tar.gz" }, { "command", build.command } } },
    };
    // A null window class leaves out the whole platform object, while an empty one would be
    // written as an empty value.
    if (!build.windowClass.isNull())
        entry.insert(QStringLiteral("ostrand_platform"), QJsonObject { { "startup_wm_class", build.windowClass } });

    const QString root = build.root.isEmpty() ? m_toolsRoot : build.root;
    const QString installDir = root + QStringLiteral("/demo-ide/") + build.channelId + QLatin1Char('/') + build.build;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(QDir().mkpath(installDir));
    const LocalFeedItem item = LocalFeedItem::localApplication(entry, installDir, installDir, build.channelId);
    // A command with ".." gets no file: "../../escape.sh" would land beside the channel folders,
    // outside the build. An absolute command still ends up inside, since launcherPath puts the
    // install folder in front.
    if (!build.command.isEmpty() && !build.command.contains(QLatin1String(".."))) {
        QDir().mkpath(QFileInfo(launcherPath(item)).path());
        QFile launcher(launcherPath(item));
        EXPECT_TRUE(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\n");
    }
    return item;
}

QString ToolEntryFixture::launcherPath(const LocalFeedItem& item)
{
    return item.getInstallDir() + QLatin1Char('/') + item.getFeedItem().getPackageType().getCommand();
}

QStringList ToolEntryFixture::iconCacheRuns() const
{
    const QString text = QString::fromUtf8(readFile(m_iconCacheLog));
    // Splitting an empty text would give one empty entry, so no runs needs its own case. Trimming
    // drops the final line break, which would otherwise add an empty run.
    return text.isEmpty() ? QStringList() : text.trimmed().split(QLatin1Char('\n'));
}

QStringList ToolEntryFixture::applicationEntries() const
{
    // Hidden and system entries are included so that leftovers such as dot files or broken links
    // show up in the comparison.
    return QDir(m_applications).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QString ToolEntryFixture::unescapeValue(const QString& value)
{
    QString plain;
    for (int i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value.at(i) != QLatin1Char('\\') || i + 1 == value.size()) {
            plain += value.at(i);
            continue;
        }
        // Steps over the escaped character, so it is not read again as the start of another
        // escape: two backslashes followed by s give a backslash and an s, not a blank.
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            plain += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            plain += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            plain += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            plain += QLatin1Char('\r');
        else
            plain += next;
    }
    return plain;
}

QStringList ToolEntryFixture::execArguments(const QString& exec)
{
    QStringList arguments;
    QString current;
    // Tells an empty quoted argument from no argument at all: a "" b gives three arguments, while
    // two blanks in a row add none.
    bool inArgument = false;
    bool quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size())
                current += exec.at(++i);
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                current += c;
        } else if (c == QLatin1Char(' ')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            if (c == QLatin1Char('"'))
                quoted = true;
            else
                current += c;
        }
    }
    // The last argument has no blank after it to close it, so it is added here.
    if (inArgument)
        arguments << current;
    // Runs after the split, when the quotes are gone: "100%%" becomes "100%", while the lone file
    // placeholder stays as it is.
    for (QString& argument : arguments) {
        if (argument != QLatin1String("%f"))
            argument.replace(QLatin1String("%%"), QLatin1String("%"));
    }
    return arguments;
}

QString ToolEntryFixture::validate(const QString& path)
{
    QProcess validator;
    // Merges both output streams, so readAll returns the messages whichever stream they were
    // written to.
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"), { path });
    // Also false when the program could not be started; errorString then gives the reason, so a
    // missing validator shows as a failure and not as a pass.
    if (!validator.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not finish: ") + validator.errorString();
    const QString output = QString::fromUtf8(validator.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out as well.
    if (validator.exitStatus() == QProcess::NormalExit && validator.exitCode() == 0)
        return QString();
    // An empty result means the entry passed, so a failure without output needs a text of its own.
    return output.isEmpty() ? QStringLiteral("exit code %1").arg(validator.exitCode()) : output;
}
