#pragma once

#include "foundation/SelfSettings.h"
#include "support/TestFiles.h"

#include <QJsonDocument>
#include <QJsonObject>

// Small helpers of the JSON and settings tests.
namespace jsontest {

inline QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

inline SelfSettings settings(const char* json) { return SelfSettings(object(json)); }

using ::readFile;
using ::writeFile;

} // namespace jsontest
