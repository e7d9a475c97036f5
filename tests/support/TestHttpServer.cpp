/*
 * Serves scripted HTTP answers from a Worker that lives on the server's own thread. The worker
 * collects the bytes of each connection until parseRequest() finds a whole request, records it,
 * asks the handler for a Response and writes that out, with a drop or a stall if the response says
 * so. The list of requests is shared between the threads and guarded by m_mutex. Construction and
 * destruction pass through m_context with blocking calls, so the worker is created and deleted on
 * the thread it belongs to.
 */
#include "support/TestHttpServer.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // The status line needs some text, and clients go by the number: 418 is sent as "HTTP/1.1 418
    // Status".
    default:
        return "Status";
    }
}

// Returns false and leaves the buffer alone until the request is complete, so the caller can
// append more bytes and try again.
bool parseRequest(QByteArray& buffer, TestHttpServer::Request* request)
{
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    TestHttpServer::Request parsed;
    parsed.method = first.value(0);
    parsed.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            parsed.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or unreadable Content-Length counts as 0, so a plain GET is complete at the blank
    // line.
    const int length = parsed.headers.value("content-length").toInt();
    // With the blank line found at 50 and a body of 10 bytes, the buffer must hold 50 + 4 + 10 =
    // 64 bytes.
    if (buffer.size() < end + 4 + length)
        return false;
    parsed.body = buffer.mid(end + 4, length);
    buffer.clear();
    *request = parsed;
    return true;
}
} // namespace

void TestHttpServer::Response::setHeader(const QByteArray& name, const QByteArray& value)
{
    // Replaces the first header of that name, whatever its case, in its place; a handler that
    // needs a repeated header appends to headers directly.
    for (auto& header : headers) {
        if (header.first.toLower() == name.toLower()) {
            header.second = value;
            return;
        }
    }
    headers.append({ name, value });
}

void TestHttpServer::Response::removeHeader(const QByteArray& name)
{
    // Backwards, so that a removal does not shift the entries still to be looked at.
    for (int i = headers.size() - 1; i >= 0; --i) {
        if (headers[i].first.toLower() == name.toLower())
            headers.removeAt(i);
    }
}

// Accepts connections on the server thread. Its sockets are its children, so deleting the worker
// also ends connections that are still open, stalled ones among them.
class TestHttpServer::Worker : public QTcpServer {
public:
    Worker(TestHttpServer* owner, const QByteArray& certificate, const QByteArray& key)
        : m_owner(owner)
        , m_certificate(certificate)
        , m_key(key)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = nullptr;
        if (!m_certificate.isEmpty()) {
            auto* tls = new QSslSocket(this);
            tls->setSocketDescriptor(descriptor);
            tls->setLocalCertificate(QSslCertificate(m_certificate, QSsl::Pem));
            tls->setPrivateKey(QSslKey(m_key, QSsl::Rsa, QSsl::Pem));
            // The handshake runs in the event loop; readyRead then delivers decrypted bytes, so
            // both kinds of socket share the code below.
            tls->startServerEncryption();
            socket = tls;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        }
        // Shared pointers, because the state must outlive this call: the lambda holds it for as
        // long as the connection exists.
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, answered] {
            buffer->append(socket->readAll());
            Request request;
            // Bytes that arrive after the answer are read but never answered.
            if (*answered || !parseRequest(*buffer, &request))
                return;
            *answered = true;
            // Recorded before the answer goes out, so a client that has its answer finds the
            // request in requests().
            m_owner->record(request);
            send(socket, m_owner->answer(request));
        });
        // Deleted later, since the signal comes from within the socket's own code.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void send(QTcpSocket* socket, const Response& response)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        // A Content-Length set by the handler wins, which lets a test declare a length that
        // differs from the body.
        bool hasLength = false;
        for (const auto& header : response.headers) {
            hasLength = hasLength || header.first.toLower() == "content-length";
            head += header.first + ": " + header.second + "\r\n";
        }
        // The whole body is declared even for a drop: 1000 bytes with dropAfter = 400 announce
        // 1000 and send 400, so the client can tell that the answer was cut.
        if (!hasLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        if (response.stallAfterHeaders)
            return;
        // Negative means no drop; 0 drops right after the headers.
        if (response.dropAfter < 0) {
            socket->write(response.body);
            socket->disconnectFromHost(); // after the pending bytes
            return;
        }
        // A drop is a clean close in the middle of the declared body. It
        // lingers a moment first (dropLingerMs), so that the resume offset does
        // not vary from run to run.
        socket->write(response.body.left(response.dropAfter));
        // The socket is the timer's context, so nothing runs if the client has gone and the socket
        // was deleted meanwhile. The wait does not block other connections.
        QTimer::singleShot(response.dropLingerMs, socket, [socket] { socket->disconnectFromHost(); });
    }

    TestHttpServer* m_owner;
    QByteArray m_certificate;
    QByteArray m_key;
};

TestHttpServer::TestHttpServer(Handler handler, const QString& certificatePem, const QString& keyPem)
    : m_handler(std::move(handler))
    , m_tls(!certificatePem.isEmpty())
{
    // Must happen on the creating thread, before any call is queued to the object: a QObject can
    // only be pushed from the thread it lives on.
    m_context.moveToThread(&m_thread);
    m_thread.start();
    const QByteArray certificate = certificatePem.isEmpty() ? QByteArray() : readFile(certificatePem);
    const QByteArray key = keyPem.isEmpty() ? QByteArray() : readFile(keyPem);
    QMetaObject::invokeMethod(
        &m_context,
        [this, certificate, key] {
            m_worker = new Worker(this, certificate, key);
            // Port 0 lets the system pick a free port. The call blocks until that is known, so
            // port() and url() are valid once the constructor returns.
            m_worker->listen(QHostAddress::LocalHost, 0);
            m_port = m_worker->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

TestHttpServer::~TestHttpServer()
{
    // The sockets and timers must end on their own thread, and the blocking call needs a running
    // event loop, so this comes before quit().
    QMetaObject::invokeMethod(
        &m_context, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString TestHttpServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path);
}

QList<TestHttpServer::Request> TestHttpServer::requests() const
{
    // Returns a copy taken under the lock, as the server thread may append at any moment.
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void TestHttpServer::record(const Request& request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

// Runs without m_mutex held, so a handler may call requests().
TestHttpServer::Response TestHttpServer::answer(const Request& request) { return m_handler(request); }

TestHttpServer::Response TestHttpServer::serve(const Request& request, const Resource& resource)
{
    Response response;
    if (!resource.etag.isEmpty())
        response.setHeader("ETag", resource.etag);
    if (!resource.lastModified.isEmpty())
        response.setHeader("Last-Modified", resource.lastModified);
    if (resource.acceptRanges)
        response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("Content-Type", "application/octet-stream");

    // Compares the text of the two dates, without parsing them: the client must send back exactly
    // what it was given.
    if (!resource.lastModified.isEmpty() && request.header("If-Modified-Since") == resource.lastModified) {
        response.status = 304;
        return response;
    }
    const QByteArray range = request.header("Range");
    // Only the open-ended form is handled; "bytes=0-99" falls through to the full 200 answer.
    if (resource.acceptRanges && range.startsWith("bytes=") && range.endsWith('-')) {
        // Cuts off the 6 characters of "bytes=" and the final dash: "bytes=400-" has 10
        // characters, so 3 are taken, "400".
        const qint64 offset = range.mid(6, range.size() - 7).toLongLong();
        const qint64 size = resource.body.size();
        // An offset equal to the size leaves nothing to send, as when a client resumes a complete
        // download.
        if (offset >= size) {
            response.status = 416;
            response.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
            return response;
        }
        response.status = 206;
        // The last position is inclusive: offset 400 of 1000 bytes gives "bytes 400-999/1000".
        response.setHeader(
            "Content-Range", "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(size - 1) + '/' + QByteArray::number(size));
        response.body = resource.body.mid(offset);
        return response;
    }
    response.body = resource.body;
    return response;
}

bool TestHttpServer::makeSelfSignedCertificate(const QString& folder, QString* certificatePem, QString* keyPem)
{
    *certificatePem = QDir(folder).filePath(QStringLiteral("server.crt"));
    *keyPem = QDir(folder).filePath(QStringLiteral("server.key"));
    // The key gets no passphrase (-nodes), as the worker loads it without one. The address is also
    // a subjectAltName, where TLS clients look when they connect to an IP address.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
            "-keyout", *keyPem, "-out", *certificatePem });
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}
