/*
 * Answers one engine request from a CEF resource handler. It builds a CefRequest with public URLs,
 * finds a handler through the page's client or the scheme's factory, opens it, reads the headers
 * and collects the whole body in memory before replying. Where the handler needs time, the method
 * simply returns, and the handler's callback later re-enters at the step that the stage names.
 * Each path that answers or fails the request ends in complete(), which reports to the client and
 * releases the handler.
 */
#include "impl/ResourceJob.h"

#include "impl/BrowserImpl.h"
#include "impl/Context.h"
#include "impl/FrameImpl.h"
#include "impl/ProcessState.h"
#include "include/base/cef_logging.h"

#include <QBuffer>

namespace cefimpl {

namespace {

    class JobCallback : public CefCallback {
    public:
        explicit JobCallback(ResourceJob* job)
            : m_job(job)
        {
        }
        void Continue() override
        {
            // Queued even when called on the job's own thread, so a Continue made from inside Open
            // or ReadResponse takes effect only after that call has returned and its results have
            // been looked at.
            QMetaObject::invokeMethod(
                m_job,
                [job = m_job] {
                    if (job)
                        job->resume();
                },
                Qt::QueuedConnection);
        }
        void Cancel() override
        {
            QMetaObject::invokeMethod(
                m_job,
                [job = m_job] {
                    if (job)
                        job->cancel();
                },
                Qt::QueuedConnection);
        }

    private:
        // A handler may keep the callback after the engine has deleted the job; the pointer then
        // reads null.
        QPointer<ResourceJob> m_job;
        IMPLEMENT_REFCOUNTING(JobCallback);
    };

    class ContinueOnlyCallback : public CefRequestCallback {
    public:
        void Continue(bool allow) override { (void)allow; }
        void Cancel() override { }

    private:
        IMPLEMENT_REFCOUNTING(ContinueOnlyCallback);
    };

    constexpr int kChunk = 64 * 1024;

} // namespace

ResourceJob::ResourceJob(QWebEngineUrlRequestJob* job)
    : QObject(job)
    , m_job(job)
{
}

ResourceJob::~ResourceJob()
{
    // The engine dropped the request before it was answered.
    if (m_stage != Stage::Done && m_handler)
        m_handler->Cancel();
}

void ResourceJob::start()
{
    Context* context = Context::get();
    if (!context) {
        fail(QWebEngineUrlRequestJob::RequestFailed, UR_FAILED);
        return;
    }
    const QUrl url = m_job->requestUrl();
    const QString publicUrl = ProcessState::instance().toPublicUrl(url);
    const QString initiator = ProcessState::instance().toPublicUrl(m_job->initiator());
    // Without a browser for the initiator's origin the client's handlers are skipped, and the
    // factory gets a null browser and frame.
    BrowserImpl* browser = context->browserForInitiator(originOf(initiator));
    if (browser) {
        m_browser = browser;
        m_frame = browser->frame().get();
    }

    m_request = CefRequest::Create();
    m_request->SetURL(CefString(publicUrl.toStdU16String()));
    m_request->SetMethod(CefString(m_job->requestMethod().toStdString()));
    m_request->SetReferrer(CefString(initiator.toStdU16String()));
    CefRequest::HeaderMap headers;
    const QMap<QByteArray, QByteArray> jobHeaders = m_job->requestHeaders();
    for (auto it = jobHeaders.begin(); it != jobHeaders.end(); ++it)
        headers.emplace(CefString(it.key().toStdString()), CefString(it.value().toStdString()));
    m_request->SetHeaderMap(headers);

    CefRefPtr<CefClient> client = browser ? browser->client() : nullptr;
    CefRefPtr<CefRequestHandler> requestHandler = client ? client->GetRequestHandler() : nullptr;
    if (requestHandler) {
        bool disableDefault = false;
        // A request without an initiator, or for the very URL the browser reports as its own,
        // counts as a navigation.
        const bool isNavigation = m_job->initiator().isEmpty() || publicUrl == browser->publicUrl();
        m_requestHandler = requestHandler->GetResourceRequestHandler(
            m_browser, m_frame, m_request, isNavigation, false, CefString(initiator.toStdU16String()), disableDefault);
    }
    if (m_requestHandler) {
        if (m_requestHandler->OnBeforeResourceLoad(m_browser, m_frame, m_request, new ContinueOnlyCallback()) == RV_CANCEL) {
            fail(QWebEngineUrlRequestJob::RequestDenied, UR_CANCELED);
            return;
        }
        // The client's handler comes first; the factory is asked only if the client supplies none.
        m_handler = m_requestHandler->GetResourceHandler(m_browser, m_frame, m_request);
    }
    if (!m_handler) {
        // The factory is looked up under the engine's scheme name but told the public one, the
        // name the program knows.
        if (CefRefPtr<CefSchemeHandlerFactory> factory = context->factoryFor(url.scheme(), url.host()))
            m_handler = factory->Create(m_browser, m_frame, CefString(QUrl(publicUrl).scheme().toStdString()), m_request);
    }
    if (!m_handler) {
        fail(QWebEngineUrlRequestJob::UrlNotFound, UR_FAILED);
        return;
    }

    m_callback = new JobCallback(this);
    bool handleRequest = false;
    // Open has four outcomes. True with handleRequest goes on to the headers at once, and true
    // without it waits for the callback. False with handleRequest fails the request, and false
    // without it falls back to the older ProcessRequest, where the headers wait for Continue.
    const bool opened = m_handler->Open(m_request, handleRequest, m_callback);
    if (opened && handleRequest) {
        headersReady();
        return;
    }
    if (opened)
        return; // the handler continues through the callback
    if (handleRequest) {
        fail(QWebEngineUrlRequestJob::RequestFailed, UR_CANCELED);
        return;
    }
    if (!m_handler->ProcessRequest(m_request, m_callback))
        fail(QWebEngineUrlRequestJob::RequestFailed, UR_CANCELED);
}

void ResourceJob::resume()
{
    // The stage decides where a Continue leads. Once the job is done it leads nowhere, so a late
    // call has no effect.
    if (m_stage == Stage::Opening)
        headersReady();
    else if (m_stage == Stage::Reading)
        readBody();
}

void ResourceJob::cancel()
{
    if (m_stage != Stage::Done)
        fail(QWebEngineUrlRequestJob::RequestAborted, UR_CANCELED);
}

void ResourceJob::headersReady()
{
    if (!m_job) {
        complete(UR_CANCELED);
        return;
    }
    m_response = CefResponse::Create();
    CefString redirect;
    // A length left negative means unknown: the body then ends only when ReadResponse says so.
    m_handler->GetResponseHeaders(m_response, m_length, redirect);
    if (!redirect.empty()) {
        // The handler names its target by public URL, which the engine can load only under its own
        // name for the scheme.
        m_job->redirect(ProcessState::instance().toEngineUrl(QString::fromStdU16String(redirect.ToString16())));
        complete(UR_SUCCESS);
        return;
    }
    if (m_response->GetError() != ERR_NONE || m_response->GetStatus() >= 400) {
        fail(QWebEngineUrlRequestJob::UrlNotFound, UR_FAILED);
        return;
    }
    m_stage = Stage::Reading;
    readBody();
}

void ResourceJob::readBody()
{
    while (m_stage == Stage::Reading) {
        if (!m_job) {
            complete(UR_CANCELED);
            return;
        }
        // A known length ends the loop without another ReadResponse call; a length of 0 never
        // makes one.
        if (m_length >= 0 && m_body.size() >= m_length)
            break;
        // With a length of 100000 and full reads, the handler is asked for 65536 bytes and then
        // for 34464.
        const int want = m_length >= 0 ? static_cast<int>(qMin<int64>(kChunk, m_length - m_body.size())) : kChunk;
        const int before = m_body.size();
        // The body grows first so that the handler can write straight into it, then shrinks to
        // what was really read: 1000 bytes out of 65536 leave it 1000 larger. The bounds keep a
        // reported count outside 0 to want from spoiling the size.
        m_body.resize(before + want);
        int read = 0;
        const bool more = m_handler->ReadResponse(m_body.data() + before, want, read, m_callback);
        m_body.resize(before + qBound(0, read, want));
        // Bytes delivered together with the end of the data are already in the body and are kept.
        if (!more)
            break;
        if (read == 0)
            return; // the handler continues through the callback
    }
    if (!m_job) {
        complete(UR_CANCELED);
        return;
    }
    QByteArray contentType = QByteArray::fromStdString(m_response->GetMimeType().ToString());
    if (contentType.isEmpty())
        contentType = "application/octet-stream";
    if (!m_response->GetCharset().empty())
        contentType += "; charset=" + QByteArray::fromStdString(m_response->GetCharset().ToString());
    // The engine reads the buffer after this method has returned, so the buffer belongs to the
    // engine's job and is deleted with it.
    auto* buffer = new QBuffer(m_job);
    buffer->setData(m_body);
    m_job->reply(contentType, buffer);
    complete(UR_SUCCESS);
}

void ResourceJob::fail(QWebEngineUrlRequestJob::Error error, URLRequestStatus status)
{
    if (m_job)
        m_job->fail(error);
    complete(status);
}

void ResourceJob::complete(URLRequestStatus status)
{
    // The first result wins, so the client hears of completion at most once.
    if (m_stage == Stage::Done)
        return;
    m_stage = Stage::Done;
    if (m_requestHandler) {
        // A request that ends before the headers has no response yet; the client gets an empty one
        // instead of null.
        CefRefPtr<CefResponse> response = m_response ? m_response : CefResponse::Create();
        m_requestHandler->OnResourceLoadComplete(m_browser, m_frame, m_request, response, status, m_body.size());
    }
    m_handler = nullptr;
    m_callback = nullptr;
}

} // namespace cefimpl
