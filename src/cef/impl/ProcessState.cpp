/*
 * Holds what is shared by the whole process, the renderer-side application and the registered
 * schemes, and translates URLs between the public and the engine name of a scheme. One mutex
 * guards both, and the getters return copies, so callers work on them after the lock is gone.
 */
#include "impl/ProcessState.h"

namespace cefimpl {

ProcessState& ProcessState::instance()
{
    static ProcessState state;
    return state;
}

CefRefPtr<CefApp> ProcessState::rendererApp() const
{
    QMutexLocker lock(&m_mutex);
    return m_rendererApp;
}

void ProcessState::setRendererApp(CefRefPtr<CefApp> app)
{
    QMutexLocker lock(&m_mutex);
    m_rendererApp = app;
}

void ProcessState::clearRendererApp()
{
    // Declared outside the locked block so that a last reference is released after the mutex is
    // free. An application whose destructor came back to this object would otherwise deadlock, as
    // the mutex is not recursive.
    CefRefPtr<CefApp> old;
    {
        QMutexLocker lock(&m_mutex);
        old = m_rendererApp;
        m_rendererApp = nullptr;
    }
}

// Refuses a scheme if either of its names is already taken, so a lookup by public or engine name
// has at most one match.
bool ProcessState::addScheme(const RegisteredScheme& scheme)
{
    QMutexLocker lock(&m_mutex);
    for (const RegisteredScheme& s : m_schemes)
        if (s.publicName == scheme.publicName || s.engineName == scheme.engineName)
            return false;
    m_schemes.append(scheme);
    return true;
}

QList<RegisteredScheme> ProcessState::schemes() const
{
    QMutexLocker lock(&m_mutex);
    return m_schemes;
}

bool ProcessState::isPublicScheme(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    for (const RegisteredScheme& s : m_schemes)
        if (s.publicName == name)
            return true;
    return false;
}

QString ProcessState::toPublicUrl(const QUrl& engineUrl) const
{
    const QString scheme = engineUrl.scheme();
    {
        QMutexLocker lock(&m_mutex);
        for (const RegisteredScheme& s : m_schemes) {
            if (s.engineName == scheme && s.engineName != s.publicName) {
                QUrl copy(engineUrl);
                copy.setScheme(s.publicName);
                return copy.toString(QUrl::FullyEncoded);
            }
        }
    }
    return engineUrl.toString(QUrl::FullyEncoded);
}

QUrl ProcessState::toEngineUrl(const QString& publicUrl) const
{
    QUrl url(publicUrl);
    QMutexLocker lock(&m_mutex);
    for (const RegisteredScheme& s : m_schemes) {
        if (s.publicName == url.scheme() && s.engineName != s.publicName) {
            url.setScheme(s.engineName);
            break;
        }
    }
    return url;
}

QString originOf(const QString& url)
{
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QString();
    QString origin = parsed.scheme().toLower() + QStringLiteral("://") + parsed.host().toLower();
    if (parsed.port() != -1)
        origin += QLatin1Char(':') + QString::number(parsed.port());
    return origin;
}

} // namespace cefimpl
