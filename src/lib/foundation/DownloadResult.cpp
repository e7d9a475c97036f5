#include "foundation/DownloadResult.h"

bool DownloadResult::tryFail(const QString& text)
{
    if (!ok)
        return false;
    ok = false;
    errorMessage = text;
    return true;
}

void DownloadResult::cancelled()
{
    ok = false;
    errorMessage = QStringLiteral("Operation cancelled");
}
