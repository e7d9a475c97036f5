#include "PreConsentEngineStorage.h"

#include "foundation/FileUtils.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include <atomic>

namespace {

std::atomic<bool> g_used { false };

CefString cefPath(const QString& path) { return CefString(QDir::toNativeSeparators(path).toUtf8().toStdString()); }

} // namespace

QString PreConsentEngineStorage::folder()
{
    // Qt hands out a runtime folder only if it is the user's own and closed
    // to others, making a private one below the temporary folder otherwise.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString();
    return QDir(runtime).absoluteFilePath(QStringLiteral("halvorn-ambrel-engine"));
}

bool PreConsentEngineStorage::redirect(CefSettings& settings)
{
    const QString root = folder();
    if (root.isEmpty()) {
        qWarning() << "No private runtime folder: the browser keeps its data in the home before the agreement is answered";
        return false;
    }
    // Left by an earlier run whose engine wrote after its end.
    (void)removeDirectoryRecursive(root);
    settings.user_data_path = cefPath(QDir(root).filePath(QStringLiteral("cef-data")));
    settings.cache_path = cefPath(QDir(root).filePath(QStringLiteral("cef-cache")));
    g_used.store(true);
    qInfo().noquote() << "Until the agreement is accepted the browser keeps its data in" << root;
    return true;
}

void PreConsentEngineStorage::removeIfUsed()
{
    if (!g_used.exchange(false))
        return;
    const QString root = folder();
    if (!root.isEmpty())
        (void)removeDirectoryRecursive(root);
}
