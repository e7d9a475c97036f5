#include "manager/ToolServices.h"

#include <gtest/gtest.h>

// Every part is required: a caller that leaves one out learns which at the
// start, not from a null pointer in some later action.
TEST(ToolServices, APartLeftOutStopsTheBuildNamingIt)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(ToolServices::build(ApplicationManagerDependencies()),
        "The tool services lack required parts: modelSignals, localApplications, .*, osLinks, activeHandler, statistics");
}
