#include "foundation/DownloadResult.h"

bool DownloadResult::tryFail(const QString& text)
{
    if (!successful)
        return false;
    successful = false;
    errorMessage = text;
    return true;
}

void DownloadResult::cancelled()
{
    successful = false;
    errorMessage = QStringLiteral("Operation cancelled");
}
