/*
 * Turns the objection FolderTrust raises against a folder into a full sentence for the user; an
 * empty objection means success.
 */
#include "foundation/LaunchScriptsFolder.h"

#include "foundation/FolderTrust.h"

namespace LaunchScriptsFolder {

Result<void> check(const QString& folder)
{
    const QString why = FolderTrust::problem(folder);
    if (why.isEmpty())
        return valueResult();
    return errorResult(
        QStringLiteral("The launch scripts folder %1 is not safe: %2. Choose a folder that only you can change.").arg(folder, why));
}

} // namespace LaunchScriptsFolder
