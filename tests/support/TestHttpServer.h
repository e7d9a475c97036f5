#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

// A small HTTP/1.1 server inside the test process, on 127.0.0.1 with an
// ephemeral port, run on a thread of its own so that a client blocking the
// test's thread is served all the same. It covers what the local publisher
// does not: any method and header capture, TLS with a throw-away certificate,
// a proxy that asks for credentials, answers without ranges or validators.
// Every connection answers one request and closes. A handler (called on the
// server thread) makes each answer; faults: drop after N body bytes, stall
// after the headers.
class TestHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target; // as sent: a path, or an absolute address through a proxy
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        qint64 dropAfter = -1; // close the connection after this many body bytes
        // How long a drop keeps the connection open after the last byte sent: a
        // client reads with a bounded buffer, and bytes it had no room for yet
        // when the connection ends are lost to it.
        int dropLingerMs = 300;
        bool stallAfterHeaders = false; // send the headers, then nothing until the server stops

        void setHeader(const QByteArray& name, const QByteArray& value);
        void removeHeader(const QByteArray& name);
    };

    // Validators and switches of a served resource.
    struct Resource {
        QByteArray body;
        QByteArray etag;
        QByteArray lastModified;
        bool acceptRanges = true;
    };

    using Handler = std::function<Response(const Request&)>;

    // With a certificate and key (PEM files) the server speaks TLS.
    explicit TestHttpServer(Handler handler, const QString& certificatePem = QString(), const QString& keyPem = QString());
    ~TestHttpServer();

    quint16 port() const { return m_port; }
    QString url(const QString& path) const;
    QList<Request> requests() const;

    // The usual answer for a resource: a 304 to a matching If-Modified-Since,
    // a 206 with Content-Range to "Range: bytes=N-", else 200 with the body.
    static Response serve(const Request& request, const Resource& resource);

    // A self-signed certificate and key for "127.0.0.1", made with openssl into
    // the folder; returns false when openssl failed.
    static bool makeSelfSignedCertificate(const QString& folder, QString* certificatePem, QString* keyPem);

    void record(const Request& request);
    Response answer(const Request& request);

private:
    class Worker;
    Handler m_handler;
    QThread m_thread;
    QObject m_context; // lives on the server thread; target of calls into it
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
    bool m_tls = false;
    mutable QMutex m_mutex;
    QList<Request> m_requests;
};
