#include "EngineEnvironment.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

// The engine's variables exist before any thread starts, each with a value
// the engine layer reads as its own default; a value the user gave stays.
TEST(EngineEnvironment, ReservesTheEnginesVariablesAndKeepsGivenValues)
{
    ScopedEnvironment environment;
    environment.unset("QTWEBENGINE_CHROMIUM_FLAGS");
    environment.set("QTWEBENGINEPROCESS_PATH", "/opt/engine/helper");
    environment.unset("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY");
    environment.unset("force_s3tc_enable");
    environment.unset("QTWEBENGINE_DISABLE_SANDBOX");
    environment.unset("QTWEBENGINE_REMOTE_DEBUGGING");

    EngineEnvironment::reserve();

    EXPECT_TRUE(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"));
    EXPECT_EQ(qgetenv("QTWEBENGINEPROCESS_PATH"), QByteArray("/opt/engine/helper"));
    EXPECT_EQ(qgetenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"), QByteArray("1"));
    EXPECT_EQ(qgetenv("force_s3tc_enable"), QByteArray("true"));
    // Switches whose mere presence means something go with the flags instead.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"));
}
