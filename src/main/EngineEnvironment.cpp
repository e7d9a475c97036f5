#include "EngineEnvironment.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

struct Reserved {
    const char* name;
    const char* value;
};

// As the engine layer sets them when the engine starts; the last one the
// engine sets itself as it starts.
constexpr Reserved RESERVED[] = {
    { "QTWEBENGINE_CHROMIUM_FLAGS", "" },
    { "QTWEBENGINEPROCESS_PATH", "" },
    { "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1" },
    { "force_s3tc_enable", "true" },
};

void reserveVariable(const char* name, const char* value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, QByteArray(value));
}

} // namespace

void EngineEnvironment::reserve()
{
    for (const Reserved& variable : RESERVED)
        reserveVariable(variable.name, variable.value);
}
