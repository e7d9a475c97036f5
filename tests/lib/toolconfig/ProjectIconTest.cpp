#include "toolconfig/ProjectIcon.h"

#include "feeds/ApplicationIconHolder.h"

#include <gtest/gtest.h>

// Icons read as bytes reach the page under the id their data URL has, with
// the same bytes served; any text that is no plain data URL keeps its old
// treatment.
TEST(ProjectIcon, BytesAndDataUrlsShareIdAndRegistration)
{
    const QByteArray png("\x89PNG\r\n\x1a\n\x00\xff", 10);
    const QString url = "data:image/png;base64," + QString::fromLatin1(png.toBase64());
    const ProjectIcon read = ProjectIcon::fromBytes(png, "image/png");
    EXPECT_EQ(read.dataUrl(), url);
    EXPECT_EQ(read, ProjectIcon::fromUrl(url));
    EXPECT_NE(read, ProjectIcon::fromBytes(png, "image/gif"));
    EXPECT_NE(read, ProjectIcon::fromBytes(png.left(9), "image/png"));
    EXPECT_NE(read, ProjectIcon());

    const QString id = read.registeredId();
    EXPECT_EQ(id, ApplicationIconHolder::getIconId(url));
    EXPECT_EQ(ProjectIcon(read).registeredId(), id);
    const IconInfo served = ApplicationIconHolder::getInstance().getIcon(id);
    EXPECT_EQ(served.data, png);
    EXPECT_EQ(served.size, png.size());
    EXPECT_EQ(served.mimeType, "image/png");

    struct Row {
        QString text;
        QByteArray served;
    };
    const Row kept[] = {
        { "data:image/png;base64,AA*E C", QByteArray("\x00\x01\x02", 3) },
        { "data:image/png;base64,iVBORw0KGgo", QByteArray("\x89PNG\r\n\x1a\n", 8) },
        { "prefix data:image/gif;base64,R0lG", QByteArray("GIF") },
        { "/usr/share/icons/orva.png", QByteArray() },
        { "data:;base64,AAEC", QByteArray() },
    };
    for (const Row& row : kept) {
        SCOPED_TRACE(row.text.toStdString());
        const ProjectIcon icon = ProjectIcon::fromUrl(row.text);
        EXPECT_FALSE(icon.isEmpty());
        EXPECT_EQ(icon.dataUrl(), row.text);
        EXPECT_EQ(icon.registeredId(), ApplicationIconHolder::getIconId(row.text));
        EXPECT_EQ(ApplicationIconHolder::getInstance().getIcon(icon.registeredId()).data, row.served);
    }

    const ProjectIcon none = ProjectIcon::fromUrl(QString());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none, ProjectIcon());
    EXPECT_EQ(none.dataUrl(), QString());
    EXPECT_EQ(none.registeredId(), QString());
    // An empty file is still an icon, as its empty data URL was.
    EXPECT_EQ(ProjectIcon::fromBytes(QByteArray(), "image/png").registeredId(), ApplicationIconHolder::getIconId("data:image/png;base64,"));
}
