#include "feeds/ApplicationIconHolder.h"

#include <QCborMap>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace {

QString expectedId(const QString& dataUrl)
{
    return QStringLiteral("qrc://icon/")
        + QString::fromLatin1(QCryptographicHash::hash(dataUrl.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(ApplicationIconHolder, StoresDecodedIconsUnderTheirDigest)
{
    ApplicationIconHolder& holder = ApplicationIconHolder::getInstance();
    EXPECT_EQ(&holder, &ApplicationIconHolder::getInstance());

    struct Row {
        const char* dataUrl;
        QByteArray bytes; // empty: nothing is stored under the id
        const char* mimeType;
    };
    const Row rows[] = {
        { "data:image/png;base64,iVBORw0KGgo=", QByteArray("\x89PNG\r\n\x1a\n"), "image/png" },
        { "data:image/svg+xml;base64,PHN2Zz4=", QByteArray("<svg>"), "image/svg+xml" },
        { "prefix data:image/gif;base64,R0lG\nODlh", QByteArray("GIF"), "image/gif" },
        { "data:image/png;base64,AA*E C", QByteArray("\x00\x01\x02", 3), "image/png" },
        // Never served as a document, a script or under a forged header.
        { "data:text/html;base64,PHNjcmlwdD4=", QByteArray("<script>"), "application/octet-stream" },
        { "data:application/javascript;base64,YWxlcnQoMSk=", QByteArray("alert(1)"), "application/octet-stream" },
        { "data:image/png\r\nX-Frame: a;base64,AAEC", QByteArray("\x00\x01\x02", 3), "application/octet-stream" },
        { "data:imagex/png;base64,AAEC", QByteArray("\x00\x01\x02", 3), "application/octet-stream" },
        // Not a data URL at all: an id, but nothing to serve.
        { "/usr/share/icons/orva.png", QByteArray(), "" },
        { "data:image/png,AAEC", QByteArray(), "" },
    };
    for (const Row& row : rows) {
        const QString dataUrl = QString::fromUtf8(row.dataUrl);
        SCOPED_TRACE(row.dataUrl);
        const QString id = holder.storeIcon(dataUrl);
        EXPECT_EQ(id, expectedId(dataUrl));
        EXPECT_TRUE(QRegularExpression("^qrc://icon/[0-9a-f]{64}$").match(id).hasMatch());
        EXPECT_EQ(ApplicationIconHolder::getIconId(dataUrl), id);
        EXPECT_EQ(holder.storeIcon(dataUrl), id);
        const IconInfo icon = holder.getIcon(id);
        EXPECT_EQ(icon.data, row.bytes);
        EXPECT_EQ(icon.size, row.bytes.size());
        EXPECT_EQ(icon.mimeType, std::string(row.mimeType));
    }

    EXPECT_EQ(holder.storeIcon(QString()), QString());
    EXPECT_EQ(holder.getIcon(QString()).size, 0);
    EXPECT_EQ(holder.getIcon(expectedId("never stored")).size, 0);
    EXPECT_TRUE(holder.getIcon(expectedId("never stored")).mimeType.empty());
}

// Threads registering and reading the same icons at once all see the one
// stored copy.
TEST(ApplicationIconHolder, ConcurrentStoresAgree)
{
    ApplicationIconHolder& holder = ApplicationIconHolder::getInstance();
    std::vector<QThread*> threads;
    QList<QString> ids[8];
    for (int t = 0; t < 8; ++t) {
        threads.push_back(QThread::create([&holder, &ids, t] {
            for (int i = 0; i < 200; ++i) {
                const QString dataUrl = QStringLiteral("data:image/png;base64,") + QString::number(i).toLatin1().toBase64();
                ids[t].append(holder.storeIcon(dataUrl));
                holder.getIcon(ids[t].last());
            }
        }));
        threads.back()->start();
    }
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    for (int t = 1; t < 8; ++t)
        EXPECT_EQ(ids[t], ids[0]);
    EXPECT_EQ(holder.getIcon(ids[0].value(42)).data, QByteArray("42"));
}

// A data URL inside a feed object registers under the same id as its text,
// and its icon is still served once the object is gone; a value that is no
// text registers nothing.
TEST(ApplicationIconHolder, StoresDataUrlsOfJsonValues)
{
    ApplicationIconHolder& holder = ApplicationIconHolder::getInstance();
    const QString dataUrl = QStringLiteral("data:image/png;base64,") + QByteArray("from a feed object").toBase64();
    QString id;
    {
        const QJsonObject entry { { "icon_url", dataUrl }, { "id", "tool" } };
        id = holder.storeIcon(QCborMap::fromJsonObject(entry).value(QStringLiteral("icon_url")));
    }
    EXPECT_EQ(id, expectedId(dataUrl));
    EXPECT_EQ(holder.storeIcon(dataUrl), id);
    const IconInfo icon = holder.getIcon(id);
    EXPECT_EQ(icon.data, QByteArray("from a feed object"));
    EXPECT_EQ(icon.mimeType, "image/png");

    const QJsonObject odd { { "number", 7 }, { "empty", "" }, { "object", QJsonObject { { "icon_url", dataUrl } } } };
    for (const QString& key : { QStringLiteral("number"), QStringLiteral("empty"), QStringLiteral("object"), QStringLiteral("missing") })
        EXPECT_EQ(holder.storeIcon(QCborMap::fromJsonObject(odd).value(key)), QString()) << qPrintable(key);
}

// An icon registered for users goes with its last user; one also stored for
// the process's life (a project's icon, say) stays, whichever came first.
TEST(ApplicationIconHolder, IconsGoWithTheirLastUserUnlessStoredForGood)
{
    ApplicationIconHolder& holder = ApplicationIconHolder::getInstance();
    const auto dataUrl = [](const char* bytes) { return QStringLiteral("data:image/png;base64,") + QByteArray(bytes).toBase64(); };
    const auto stored = [&holder](const QString& id) { return !holder.getIcon(id).data.isEmpty(); };

    const QString url = dataUrl("used by two entries");
    const QString id = holder.useDataUrl(IconDataUrl::fromText(url));
    EXPECT_EQ(id, expectedId(url));
    EXPECT_TRUE(holder.useIcon(id));
    holder.releaseIcon(id);
    EXPECT_TRUE(stored(id)) << "one user is left";
    holder.releaseIcon(id);
    EXPECT_FALSE(stored(id));
    EXPECT_FALSE(holder.useIcon(id)) << "gone icons are not counted again";
    holder.releaseIcon(id);
    EXPECT_EQ(holder.useDataUrl(IconDataUrl::fromText(url)), id) << "registered again by a new user";
    EXPECT_TRUE(stored(id));
    holder.releaseIcon(id);
    EXPECT_FALSE(stored(id));

    const QString keptFirst = dataUrl("stored for good, then used");
    EXPECT_EQ(holder.storeIcon(keptFirst), holder.useDataUrl(IconDataUrl::fromText(keptFirst)));
    holder.releaseIcon(expectedId(keptFirst));
    EXPECT_TRUE(stored(expectedId(keptFirst)));

    const QString usedFirst = dataUrl("used, then stored for good");
    const QString usedId = holder.useDataUrl(IconDataUrl::fromText(usedFirst));
    EXPECT_EQ(holder.storeIcon(QByteArray("used, then stored for good"), QStringLiteral("image/png")), usedId);
    holder.releaseIcon(usedId);
    EXPECT_TRUE(stored(usedId));
}

// A data URL's text the registry keeps comes back as the registry's own copy,
// the bytes of the entry that registered it; while nothing keeps it (never
// stored, decoded once asked for, gone with its last user) the text comes
// back as given.
TEST(ApplicationIconHolder, SharesTheTextsItKeeps)
{
    ApplicationIconHolder& holder = ApplicationIconHolder::getInstance();
    const QString text = QStringLiteral("data:image/png;base64,") + QByteArray("shared with fresh entries").toBase64();
    const IconDataUrl registered = IconDataUrl::fromText(text);
    const IconDataUrl fresh = IconDataUrl::fromText(text);
    ASSERT_FALSE(fresh.sharesBytesWith(registered));
    const auto sharedCopy = [&] {
        const IconDataUrl shared = holder.sharedDataUrl(fresh);
        EXPECT_EQ(shared, fresh);
        return shared.sharesBytesWith(registered) ? "registered" : shared.sharesBytesWith(fresh) ? "fresh" : "another";
    };

    EXPECT_STREQ(sharedCopy(), "fresh") << "never stored";
    const QString id = holder.useDataUrl(registered);
    EXPECT_STREQ(sharedCopy(), "registered");
    holder.releaseIcon(id);
    EXPECT_STREQ(sharedCopy(), "fresh") << "gone with its last user";

    EXPECT_EQ(holder.useDataUrl(registered), id);
    EXPECT_STREQ(sharedCopy(), "registered") << "registered again";
    EXPECT_EQ(holder.getIcon(id).data, QByteArray("shared with fresh entries"));
    EXPECT_STREQ(sharedCopy(), "fresh") << "made into the icon: the registry keeps the icon, not the URL";
    holder.releaseIcon(id);
    EXPECT_EQ(holder.getIcon(id).size, 0);
}
