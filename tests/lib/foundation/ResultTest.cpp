#include "foundation/Result.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonObject>

namespace {

Result<QByteArray> failAllocation() { return errorResult("Memory allocation failed"); }
Result<QJsonObject> failJson() { return errorResult(QStringLiteral("Bad JSON")); }

} // namespace

TEST(Result, FailuresCarryTextAndDefaultValue)
{
    const Result<QByteArray> failed = failAllocation();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "Memory allocation failed");
    EXPECT_TRUE(failed.value.isEmpty());
    EXPECT_TRUE(failJson().value.isEmpty());

    const auto carrier = errorResult(QStringLiteral("twice"));
    const Result<int> a = carrier;
    const Result<void> b = carrier;
    EXPECT_EQ(a.error, "twice");
    EXPECT_EQ(b.error, "twice");
}

TEST(Result, SuccessHasValueAndNoError)
{
    const Result<void> done = valueResult();
    EXPECT_TRUE(done.ok);
    EXPECT_TRUE(done.error.isEmpty());

    const Result<QString> text = valueResult(QStringLiteral("x"));
    EXPECT_TRUE(text.ok);
    EXPECT_EQ(text.value, "x");
    EXPECT_TRUE(text.error.isEmpty());
}
