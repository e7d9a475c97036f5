#include "foundation/DownloadResult.h"

bool DownloadResult::tryFail(const QString& text)
{
    if (!ok)
        return false;
    ok = false;
    errorMessage = text;
    return true;
}

bool DownloadResult::failLocally(LocalFailure failure, const QString& text)
{
    if (!tryFail(text))
        return false;
    localFailure = failure;
    return true;
}

void DownloadResult::cancelled()
{
    ok = false;
    errorMessage = QStringLiteral("Operation cancelled");
    localFailure = LocalFailure::NONE;
}

QString DownloadResult::sizeLimitText(qint64 limit) { return QStringLiteral("File size exceeds limit %1 bytes").arg(limit); }
