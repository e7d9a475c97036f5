/*
 * Redirects a request only if translation changes its URL; a scheme served under its public name
 * would otherwise be redirected to itself.
 */
#include "impl/RedirectInterceptor.h"

#include "impl/ProcessState.h"

namespace cefimpl {

void RedirectInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl url = info.requestUrl();
    if (!ProcessState::instance().isPublicScheme(url.scheme()))
        return;
    const QUrl target = ProcessState::instance().toEngineUrl(url.toString(QUrl::FullyEncoded));
    if (target != url)
        info.redirect(target);
}

} // namespace cefimpl
