/*
 * Sorts the page's queries by their text: the bare word "apiReady", a JSON object asking for the
 * folder chooser, or another object for SelfApi. Returning true claims the query, whose callback
 * may be answered after OnQuery has returned; false leaves it unclaimed for the router. The
 * constructor hands the browser to HandlerGUI, so the window is set up before queries arrive.
 */
#include "HandlerNativeWindow.h"

#include "ApiCallback.h"
#include "foundation/LogText.h"
#include "page/SelfApi.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

HandlerNativeWindow::HandlerNativeWindow(CefRefPtr<CefBrowser> browser, CefRefPtr<HandlerGUI> gui, SelfApi* selfApi)
    : m_gui(gui)
    , m_selfApi(selfApi)
{
    m_gui->onInitWindow(browser);
}

bool HandlerNativeWindow::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id, const CefString& request,
    bool persistent, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback)
{
    (void)frame;
    (void)query_id;
    (void)persistent;
    const QString text = QString::fromStdU16String(request.ToString16());
    // Compared before parsing, since the bare word is not valid JSON and would end as a parse
    // error.
    if (text == QLatin1String("apiReady")) {
        // Releases the held page signals; the query itself stays unanswered.
        m_selfApi->apiReady();
        return true;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCritical() << "Parse error for cefQuery" << text;
        return false;
    }
    // Valid JSON can still be an array such as [1], which has no method to look up.
    if (!document.isObject()) {
        qCritical() << "Parse error for cefQuery: should be an object" << text;
        return false;
    }

    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("method")).toString() == QLatin1String("selectDirectoryDialog")) {
        const QString caption = object.value(QStringLiteral("caption")).toString();
        const QString directory = object.value(QStringLiteral("directory")).toString();
        // The dialog runs on its own and this call does not wait for it; the query's callback
        // travels with ApiCallback.
        browser->GetHost()->RunFileDialog(FILE_DIALOG_OPEN_FOLDER, CefString(caption.toStdU16String()),
            CefString(directory.toStdU16String()), {}, 0, new ApiCallback(callback));
        return true;
    }

    // Answered at once, or later for a request that waits to learn whether
    // the desktop opened what it was given.
    SelfApi* api = m_selfApi;
    const QString method = object.value(QStringLiteral("method")).toString();
    // The answer may come after OnBeforeClose has dropped its reference, so the lambda holds one
    // to keep m_answeredOnce valid. The api pointer is plain and has to outlive the answer.
    CefRefPtr<HandlerNativeWindow> self(this);
    m_selfApi->apiCall(object, [self, api, callback, method](const Result<QString>& result) {
        if (result.ok) {
            callback->Success(CefString(result.value.toStdU16String()));
            // A failed request does not set the flag, so the first success counts even after
            // earlier failures.
            if (!self->m_answeredOnce) {
                self->m_answeredOnce = true;
                qInfo().noquote() << "The page's first request is answered:" << method;
                api->requestAnswered();
            }
            return;
        }
        const QString message = QStringLiteral("API method call failed: %1").arg(result.error);
        // A failure may name an address the user is to copy: the log masks its values.
        qCritical() << hideUrlQuery(message);
        api->notifyOnHandleApiError(message);
        // The page gets the bare error text, without the prefix used for the log and the
        // notification; code 3 is the same for each failure on this path.
        callback->Failure(3, CefString(result.error.toStdU16String()));
    });
    return true;
}
