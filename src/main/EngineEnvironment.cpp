#include "EngineEnvironment.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

struct Reserved {
    const char* name;
    const char* value;
};

// As the engine layer sets them when the engine starts.
constexpr Reserved RESERVED[] = {
    { "QTWEBENGINE_CHROMIUM_FLAGS", "" },
    { "QTWEBENGINEPROCESS_PATH", "" },
    { "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1" },
};

} // namespace

void EngineEnvironment::reserve()
{
    for (const Reserved& variable : RESERVED) {
        if (!qEnvironmentVariableIsSet(variable.name))
            qputenv(variable.name, QByteArray(variable.value));
    }
}
