#include "foundation/Query.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QMap<QString, QVariant> context {
    { QStringLiteral("cpu_arch"), QStringLiteral("x64") },
    { QStringLiteral("glibc"), QStringLiteral("2.17") },
    { QStringLiteral("os_version_major"), 18 },
};

} // namespace

TEST(Query, EvaluatesRequirements)
{
    struct Row {
        const char* requirements;
        bool ok;
        QStringList messages;
    };
    const Row rows[] = {
        // The worked examples.
        { R"({})", true, {} },
        { R"({"cpu_arch":{"$eq":"x64","error_message":"This product is not available for 32-bit platforms. Please install 64-bit operating system."}})",
            true, {} },
        { R"({"cpu_arch":{"$ne":"x64","error_message":"$value"}})", false, { "x64" } },
        { R"({"os_version_major":{"$gte":10,"$lt":16,"error_message":"$value"}})", false, { "18" } },
        { R"({"os_version_major":{"$gt":20,"$gte":19,"error_message":"M"}})", false, { "M", "M" } },
        { R"({"cpu_arch":"x86"})", false, {} },
        { R"({"glibc":{"$gte":"2.5"}})", false, {} },
        { R"({"cpu_arch":{"$eq":"x86","error_message":"M"},"kernel":{"$eq":"Linux"}})", false, {} },
        { R"({"cpu_arch":{"$in":["x64"]}})", false, {} },
        // Further edges.
        { R"({"cpu_arch":{"$eq":"x86","error_message":""}})", false, {} },
        { R"({"cpu_arch":{"$eq":"x86","error_message":5}})", false, {} },
        { R"({"os_version_major":{"$lte":17,"error_message":"needs $value, got $value"}})", false, { "needs 18, got 18" } },
        { R"({"cpu_arch":{"$eq":"x64","Error_Message":"M"}})", false, {} },
        { R"({"os_version_major":{"$lte":18,"$gte":18.0,"$eq":18,"$ne":17.5,"$gt":17,"$lt":19},"glibc":{"$lt":"2.5"},"cpu_arch":"x64"})",
            true, {} },
        { R"({"cpu_arch":"X64"})", false, {} },
        { R"({"cpu_arch":{}})", true, {} },
        { R"({"cpu_arch":{"error_message":"M"}})", true, {} },
        { R"({"glibc":{"$eq":"2.17","error_message":"a"},"os_version_major":{"$gt":18,"error_message":"b"},"cpu_arch":{"$ne":"x64","error_message":"c"}})",
            false, { "c", "b" } },
    };
    const Query query(context);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requirements);
        QJsonParseError error;
        const QJsonObject requirements = QJsonDocument::fromJson(QByteArray(row.requirements), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        const auto [ok, messages] = query.evaluate(requirements);
        EXPECT_EQ(ok, row.ok);
        EXPECT_EQ(messages, row.messages);
    }
    EXPECT_EQ(Query::operators.keys(), (QStringList { "$eq", "$gt", "$gte", "$lt", "$lte", "$ne" }));
}
