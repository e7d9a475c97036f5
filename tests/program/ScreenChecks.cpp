/*
 * Helpers that judge a screenshot of the page or the folders an installation left. A screen check
 * tests size, colours and visible tools first and then hands the image to the reference
 * comparison, which saves a copy before it compares, so a failure can be looked at. Failures are
 * reported through gtest, and an ASSERT in a helper ends only that helper, not the calling test.
 */
#include "ScreenChecks.h"

#include "PageImages.h"
#include "ScreenSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

// The extern declarations in the header make these constants visible to other files; const alone
// would keep them local to this one.
const QColor DANGER(0xc7, 0x36, 0x36);
const QColor ACCENT(0x25, 0x63, 0xd0);

QString saveScreen(const QImage& image, const QString& name)
{
    const QString outDir = QDir::currentPath() + QStringLiteral("/program-screens");
    QDir().mkpath(outDir);
    const QString path = outDir + QStringLiteral("/%1.png").arg(name);
    image.save(path);
    return path;
}

void compareWithReference(const QImage& image, const QString& name)
{
    const QString saved = saveScreen(image, name);
    const QString reference = QStringLiteral(AMBREL_PAGE_REFERENCES "/program-%1.png").arg(name);
    // In this mode the image becomes the reference and nothing is compared, so the call cannot
    // fail on a difference.
    if (qEnvironmentVariableIsSet("AMBREL_UPDATE_REFERENCES")) {
        image.save(reference);
        return;
    }
    // A missing file gives a null image, which stays null through the conversion and is reported
    // below.
    const QImage wanted = QImage(reference).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(wanted.isNull()) << "no reference image " << reference.toStdString();
    EXPECT_LT(differingShare(image, wanted), 0.02) << "compare " << saved.toStdString() << " with " << reference.toStdString();
}

void checkScreen(const QImage& image, const QString& name, const QStringList& tools)
{
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(image.size(), QSize(440, 700));
    EXPECT_GT(distinctColours(image), 20);
    const QStringList shown = toolsShown(image);
    for (const QString& tool : tools)
        EXPECT_TRUE(shown.contains(tool)) << tool.toStdString() << " not shown; shown: " << shown.join(", ").toStdString();
    compareWithReference(image, name);
}

// Matches by position in the path: "apps/demo-ide/ch-0/261.2300.15" is listed for demo-ide, while
// folders inside the build are not, as their parent is no channel.
QStringList buildFolders(const ScreenSession& session, const char* toolId)
{
    QStringList folders;
    QDirIterator it(session.home.filePath(QStringLiteral(".local/share")), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo folder(it.next());
        const QFileInfo channel(folder.path());
        if (channel.fileName().startsWith(QLatin1String("ch-")) && QFileInfo(channel.path()).fileName() == QLatin1String(toolId)
            && QFileInfo(QFileInfo(channel.path()).path()).fileName() == QLatin1String("apps"))
            folders << folder.filePath();
    }
    return folders;
}

int textPixelsOf(const QImage& image, int y, QColor colour)
{
    // Both corners belong to the rectangle: with a width of 440 and y at 300 it covers columns 50
    // to 289 and rows 272 to 327.
    return pixelsOf(image, QRect(QPoint(50, y - 28), QPoint(image.width() - 151, y + 27)), colour, 30);
}
