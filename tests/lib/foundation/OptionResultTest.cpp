/*
 * Checks the optional value and the success-or-error value that functions return. The helpers
 * return untyped markers, optionNoValue() and errorResult(), which convert to the declared return
 * type; the tests then look at the flags, values and texts that come out of the conversion.
 */
#include "foundation/Option.h"
#include "foundation/Result.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonObject>

namespace {

Option<int> noInt() { return optionNoValue(); }
Option<QString> noText() { return optionNoValue(); }
Result<QByteArray> failAllocation() { return errorResult("Memory allocation failed"); }
Result<QJsonObject> failJson() { return errorResult(QStringLiteral("Bad JSON")); }

template <typename T>
QString debugText(const T& value)
{
    QString text;
    // QDebug puts a space after what it prints, which trimmed() takes off again.
    QDebug(&text) << value;
    return text.trimmed();
}

} // namespace

TEST(Option, EmptyAndPresentAreToldApartOnlyByPresent)
{
    const Option<int> empty = noInt();
    const Option<int> zero = 0;
    EXPECT_FALSE(empty.present);
    EXPECT_EQ(empty.value, 0);
    EXPECT_TRUE(zero.present);
    EXPECT_EQ(zero.value, 0);
    // The values are both 0 here, so the comparison has to include the present flag.
    EXPECT_NE(empty, zero);

    // A null QString that was passed in still counts as a value.
    EXPECT_TRUE(Option<QString>(QString()).present);
    EXPECT_FALSE(noText().present);
    EXPECT_EQ(noInt().valueOr(7), 7);
}

TEST(Option, PrintsValueOrMarker)
{
    EXPECT_EQ(debugText(noText()), "option-no-value");
    EXPECT_EQ(debugText(Option<QString>(QStringLiteral("abc"))), "\"abc\"");
    EXPECT_EQ(debugText(optionNoValue()), "option-no-value");
}

TEST(Result, FailuresCarryTextAndDefaultValue)
{
    const Result<QByteArray> failed = failAllocation();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "Memory allocation failed");
    EXPECT_TRUE(failed.value.isEmpty());
    EXPECT_TRUE(failJson().value.isEmpty());

    // One carrier is converted twice, to a typed and to a void result, so the first conversion
    // must leave its text in place.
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
