/*
 * Runs addresses through ResourceHandler the way the browser would and compares the result with
 * the bytes read directly from the Qt resources or the icon store. The handler first accepts or
 * declines in ProcessRequest, then reports type, status and length, and then hands out the body in
 * pieces until a read returns false. The helper serve performs that sequence and gathers it in one
 * Served value. One test calls the reads by hand to check their limits, and the last covers
 * ResourceSchema, which creates the handlers.
 */
#include "ResourceHandler.h"
#include "BrowserDoubles.h"
#include "ResourceSchema.h"
#include "feeds/ApplicationIconHolder.h"

#include "MessageRecorder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

namespace {

CefRefPtr<CefRequest> requestFor(const QString& url)
{
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(CefString(url.toStdString()));
    return request;
}

// The length starts at -1, which no served resource here should report, so a length that was never
// set cannot pass for an empty body. A declined request fills in only the first two fields.
struct Served {
    bool ok = false;
    int continues = 0;
    QString mimeType;
    int status = 0;
    int64 length = -1;
    QByteArray body;
};

// Runs one request through the handler the way the browser does.
Served serve(const QString& url, int chunk = 5)
{
    Served served;
    CefRefPtr<ResourceHandler> handler = new ResourceHandler();
    CefRefPtr<RecordingResourceCallback> callback = new RecordingResourceCallback();
    served.ok = handler->ProcessRequest(requestFor(url), callback.get());
    // Counted straight after ProcessRequest, so the handler must have continued during that call.
    // An accepted request without it would leave the browser waiting for the headers.
    served.continues = callback->continues;
    if (!served.ok)
        return served;
    CefRefPtr<CefResponse> response = CefResponse::Create();
    CefString redirect;
    handler->GetResponseHeaders(response, served.length, redirect);
    served.mimeType = QString::fromStdString(response->GetMimeType().ToString());
    served.status = response->GetStatus();
    EXPECT_TRUE(redirect.empty());
    EXPECT_TRUE(response->GetCharset().empty());
    // The small default size forces several reads for ordinary files. A body of 12 bytes arrives
    // as 5, 5 and 2, and the fourth call returns false.
    QByteArray buffer(chunk, '\0');
    int read = 0;
    while (handler->ReadResponse(buffer.data(), chunk, read, callback.get())) {
        // In CEF, true with no bytes means that data will follow later through the callback.
        // Nothing here would wait for that, so each successful read must bring at least one byte.
        EXPECT_GT(read, 0);
        served.body.append(buffer.constData(), read);
    }
    EXPECT_EQ(read, 0);
    return served;
}

// Reads the expected bytes without the handler. A name that does not exist gives an empty array,
// so the callers use names that are part of the test resources.
QByteArray resource(const QString& name)
{
    QFile file(name);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Builds a real PNG in memory, because the icon store takes its icons as base64 data addresses.
// The buffer writes into the byte array it was given, which is then encoded.
QString pngDataUrl(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Only the last ending counts, with its dot and in lower case: "module.mjs" ends in "js" but not
// in ".js", and "archive.js.map" ends in ".map". Anything else, even an empty name, falls back to
// text/html, so a new kind of page file needs an entry in the handler before it gets its proper
// type.
TEST(ResourceHandler, MediaTypesFollowTheNamesEnding)
{
    const QPair<QString, QString> cases[] = {
        { QStringLiteral(":/index.html"), QStringLiteral("text/html") },
        { QStringLiteral(":/index.js"), QStringLiteral("text/javascript") },
        { QStringLiteral(":/data.json"), QStringLiteral("application/json") },
        { QStringLiteral(":/picture.svg"), QStringLiteral("image/svg+xml") },
        { QStringLiteral(":/style.css"), QStringLiteral("text/css") },
        { QStringLiteral(":/upper.SVG"), QStringLiteral("text/html") },
        { QStringLiteral(":/logo.png"), QStringLiteral("text/html") },
        { QStringLiteral(":/module.mjs"), QStringLiteral("text/html") },
        { QStringLiteral(":/archive.js.map"), QStringLiteral("text/html") },
        { QString(), QStringLiteral("text/html") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResourceHandler::GetMimeType(c.first), c.second) << c.first.toStdString();
}

TEST(ResourceHandler, ServesPageResourcesByNameWithTheirMediaType)
{
    struct Case {
        QString url;
        QString resource;
        QString mimeType;
    };
    const Case cases[] = {
        { QStringLiteral("qrc://ui/"), QStringLiteral(":/index.html"), QStringLiteral("text/html") },
        { QStringLiteral("qrc://ui/index.js"), QStringLiteral(":/index.js"), QStringLiteral("text/javascript") },
        { QStringLiteral("qrc://ui/data.json"), QStringLiteral(":/data.json"), QStringLiteral("application/json") },
        { QStringLiteral("qrc://ui/picture.svg"), QStringLiteral(":/picture.svg"), QStringLiteral("image/svg+xml") },
        { QStringLiteral("qrc://ui/upper.SVG"), QStringLiteral(":/upper.SVG"), QStringLiteral("text/html") },
        { QStringLiteral("qrc://ui/style.css"), QStringLiteral(":/style.css"), QStringLiteral("text/css") },
    };
    for (const Case& c : cases) {
        const Served served = serve(c.url);
        ASSERT_TRUE(served.ok) << c.url.toStdString();
        EXPECT_EQ(served.continues, 1);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.mimeType, c.mimeType) << c.url.toStdString();
        EXPECT_EQ(served.body, resource(c.resource)) << c.url.toStdString();
        EXPECT_EQ(served.length, served.body.size());
    }
}

TEST(ResourceHandler, DeclinesWhatItCannotServeWithoutContinuing)
{
    // Has the form of an icon address, but no icon was stored under this id.
    const QString unknownIcon = QStringLiteral("qrc://icon/") + QString(64, QLatin1Char('f'));
    const QString cases[] = {
        // The query is part of the resource name for page resources.
        QStringLiteral("qrc://ui/index.html?x=1"),
        QStringLiteral("qrc://ui/missing.js"),
        QStringLiteral("qrc://ui/INDEX.HTML"),
        unknownIcon,
        // An icon id is never looked up as a page resource.
        QStringLiteral("qrc://icon/index.html"),
        QStringLiteral("qrc://other/index.html"),
        QStringLiteral("qrc://UI/"),
        QStringLiteral("qrcx://ui/"),
        QStringLiteral("https://example.invalid/"),
        QString(),
    };
    for (const QString& url : cases) {
        // Declining means returning false and leaving the callback alone. Continuing as well would
        // announce headers for a response that does not exist.
        const Served served = serve(url);
        EXPECT_FALSE(served.ok) << url.toStdString();
        EXPECT_EQ(served.continues, 0) << url.toStdString();
    }
}

// The id returned by storeIcon is already a full address and can be requested as it is. For icons
// everything from the first question mark on is ignored, so "?a?b" finds the same icon, unlike
// page resources, where the query belongs to the name.
TEST(ResourceHandler, ServesRegistryIconsWithOrWithoutAQuery)
{
    const QString dataUrl = pngDataUrl(3, 2);
    const QString id = ApplicationIconHolder::getInstance().storeIcon(dataUrl);
    const IconInfo stored = ApplicationIconHolder::getInstance().getIcon(id);
    // Without this check an icon that was not stored could compare as equal, empty against empty.
    ASSERT_GT(stored.size, 0);
    for (const QString& url : { id, id + QStringLiteral("?size=32"), id + QStringLiteral("?a?b") }) {
        const Served served = serve(url, 7);
        ASSERT_TRUE(served.ok) << url.toStdString();
        EXPECT_EQ(served.mimeType, QStringLiteral("image/png"));
        EXPECT_EQ(served.body, stored.data);
        EXPECT_EQ(served.length, stored.size);
    }
}

// An empty file is still accepted and reports its true length of 0. The very first read then
// returns false, so serve never enters its loop.
TEST(ResourceHandler, AnEmptyResourceHasLengthZeroAndNoBody)
{
    const Served served = serve(QStringLiteral("qrc://ui/empty.txt"));
    ASSERT_TRUE(served.ok);
    EXPECT_EQ(served.length, 0);
    EXPECT_TRUE(served.body.isEmpty());
}

// The handler keeps its position between reads: the first takes 4 bytes and the second the
// remainder, however large the buffer is. This relies on data.json being longer than 4 bytes and
// fitting into the two reads.
TEST(ResourceHandler, ReadsHandOutTheRestThenEnd)
{
    CefRefPtr<ResourceHandler> handler = new ResourceHandler();
    CefRefPtr<RecordingResourceCallback> callback = new RecordingResourceCallback();
    ASSERT_TRUE(handler->ProcessRequest(requestFor(QStringLiteral("qrc://ui/data.json")), callback.get()));
    const QByteArray expected = resource(QStringLiteral(":/data.json"));
    QByteArray buffer(1024, '\0');
    int read = -1;
    ASSERT_TRUE(handler->ReadResponse(buffer.data(), 4, read, callback.get()));
    EXPECT_EQ(buffer.left(read), expected.left(4));
    ASSERT_TRUE(handler->ReadResponse(buffer.data(), 1024, read, callback.get()));
    EXPECT_EQ(buffer.left(read), expected.mid(4));
    // Reset so that the 0 checked below has to be written by the handler at the end of the data.
    // Reading once more after the end must go on returning false.
    read = -1;
    EXPECT_FALSE(handler->ReadResponse(buffer.data(), 1024, read, callback.get()));
    EXPECT_EQ(read, 0);
    EXPECT_FALSE(handler->ReadResponse(buffer.data(), 1024, read, callback.get()));
}

// The schema does not look at the address: even an unknown host gets a handler, and refusing it is
// left to ProcessRequest. The browser and frame may be null here, since they play no part in the
// choice.
TEST(ResourceSchema, CreatesAHandlerForEveryRequestAndLogsIt)
{
    MessageRecorder log;
    CefRefPtr<ResourceSchema> schema = new ResourceSchema();
    for (const QString& url : { QStringLiteral("qrc://ui/"), QStringLiteral("qrc://nowhere/x") }) {
        CefRefPtr<CefResourceHandler> handler = schema->Create(nullptr, nullptr, CefString("qrc"), requestFor(url));
        EXPECT_TRUE(handler);
    }
    EXPECT_EQ(log.messages(QtInfoMsg),
        (QStringList { QStringLiteral("Create qrc for qrc://ui/"), QStringLiteral("Create qrc for qrc://nowhere/x") }));
}
