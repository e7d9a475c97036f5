#include "NetworkBearer.h"

#include "foundation/ProcessEnvironment.h"

#include <QByteArray>

namespace NetworkBearer {

namespace {
    // Leaves out the one engine that polls; event-driven ones (the network
    // manager's) still tell Qt about connections going up and down.
    const char* const EXCLUDE_POLLING_ENGINE = "QT_EXCLUDE_GENERIC_BEARER";
} // namespace

void turnOffPolling()
{
    // A value the user gave stands.
    if (qEnvironmentVariableIsSet(EXCLUDE_POLLING_ENGINE))
        return;
    const QByteArray saved = (SAVED_ENVIRONMENT_VARIABLE_PREFIX + QLatin1String(EXCLUDE_POLLING_ENGINE)).toUtf8();
    if (!qEnvironmentVariableIsSet(saved.constData()))
        qputenv(saved.constData(), UNSET_ENVIRONMENT_VARIABLE_MARKER.toUtf8());
    qputenv(EXCLUDE_POLLING_ENGINE, "1");
}

} // namespace NetworkBearer
