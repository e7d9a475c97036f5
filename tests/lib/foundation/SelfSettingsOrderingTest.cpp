#include "foundation/SelfSettings.h"

#include "JsonTestFiles.h"
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace jsontest;

namespace {

QJsonValue json(const char* text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("{\"v\":") + text + "}");
    return document.object().value("v");
}

QJsonValue localOrdering(const SelfSettings& value) { return value.toJson().value("ordering").toObject().value("local"); }

const char* AB_C = R"({"ordering":{"local":[{"application_id":"A","channel_id":"1"},{"application_id":"B","channel_id":"1"},
    {"application_id":"A","channel_id":"1"}],"manual":[{"application_id":"C","channel_id":"9"}]}})";

} // namespace

TEST(SelfSettingsOrdering, Index)
{
    const SelfSettings ordered = settings(AB_C);
    EXPECT_EQ(ordered.getOrderingIndex("A", "1"), 0);
    EXPECT_EQ(ordered.getOrderingIndex("B", "1"), 1);
    EXPECT_EQ(ordered.getOrderingIndex("C", "9"), 3);
    EXPECT_EQ(ordered.getOrderingIndex("D", "1"), 4);
    EXPECT_EQ(ordered.getOrderingIndex("a", "1"), 4);
    EXPECT_EQ(SelfSettings().getOrderingIndex("A", "1"), 0);
}

TEST(SelfSettingsOrdering, AddAndPlace)
{
    const char* one = R"({"ordering":{"local":[{"application_id":"A","channel_id":"1"}]}})";
    const char* pairX = R"({"application_id":"X","channel_id":"2"})";
    const char* pairA = R"({"application_id":"A","channel_id":"1"})";
    struct Row {
        const char* name;
        const char* start;
        std::function<void(SelfSettings&)> edit;
        QJsonValue expected; // undefined: "ordering"."local" absent
    };
    const Row rows[] = {
        { "add to absent", "{}", [](SelfSettings& s) { s.addItemToOrdering("X", "2", false, "local"); }, QJsonValue::Undefined },
        { "add to empty", R"({"ordering":{"local":[]}})", [](SelfSettings& s) { s.addItemToOrdering("X", "2", false, "local"); },
            json("[]") },
        { "add unconditionally", "{}", [](SelfSettings& s) { s.addItemToOrdering("X", "2", true, "local"); },
            json(QByteArray("[").append(pairX).append("]").constData()) },
        { "add as second", one, [](SelfSettings& s) { s.addItemToOrdering("X", "2", false, "local"); },
            json(QByteArray("[").append(pairA).append(",").append(pairX).append("]").constData()) },
        { "place at 0 with none", "{}", [](SelfSettings& s) { s.setOrderingIndex("X", "2", 0, "local"); },
            json(QByteArray("[").append(pairX).append("]").constData()) },
        { "place at 1 with none", "{}", [](SelfSettings& s) { s.setOrderingIndex("X", "2", 1, "local"); }, QJsonValue::Undefined },
        { "place beyond end", one, [](SelfSettings& s) { s.setOrderingIndex("X", "2", 5, "local"); },
            json(QByteArray("[").append(pairA).append(",").append(pairX).append("]").constData()) },
        { "place before", one, [](SelfSettings& s) { s.setOrderingIndex("X", "2", 0, "local"); },
            json(QByteArray("[").append(pairX).append(",").append(pairA).append("]").constData()) },
        { "place duplicate", one, [](SelfSettings& s) { s.setOrderingIndex("A", "1", 1, "local"); },
            json(QByteArray("[").append(pairA).append(",").append(pairA).append("]").constData()) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SelfSettings value = settings(row.start);
        row.edit(value);
        EXPECT_EQ(localOrdering(value), row.expected);
    }
}

TEST(SelfSettingsOrdering, RemoveDropsEveryMatch)
{
    SelfSettings value = settings(AB_C);
    value.removeItemFromOrdering("A", "1", "local");
    EXPECT_EQ(localOrdering(value), json(R"([{"application_id":"B","channel_id":"1"}])"));
    value.removeItemFromOrdering("C", "9", "local");
    EXPECT_EQ(value.getOrderingIndex("C", "9"), 1);

    SelfSettings none;
    none.removeItemFromOrdering("A", "1", "manual");
    EXPECT_TRUE(none.toJson().isEmpty());

    value.removeOrdering();
    EXPECT_TRUE(value.getOrdering().isEmpty());
    EXPECT_FALSE(value.toJson().contains("ordering"));
}

TEST(SelfSettingsProjects, MarksComeAndGo)
{
    SelfSettings value;
    value.setSpecialProject("/p/fav", "favorite", true);
    EXPECT_EQ(value.getSpecialProjects("favorite"), QSet<QString> { "/p/fav" });
    value.setSpecialProject("/p/fav", "favorite", false);
    EXPECT_FALSE(value.getProjects().contains("/p/fav"));

    value.setDefaultOpenItem("/p/open", "Tool", "ch-1");
    value.setSpecialProject("/p/open", "favorite", true);
    value.setSpecialProject("/p/open", "favorite", false);
    EXPECT_EQ(value.getDefaultOpenItem("/p/open"), json(R"({"application_id":"Tool","channel_id":"ch-1"})").toObject());

    value.removeDefaultOpenItem("/p/open");
    EXPECT_EQ(value.getProjects().value("/p/open"), QJsonValue(QJsonObject()));
    EXPECT_EQ(value.getSpecialProjects(""), QSet<QString> { "/p/open" });
    EXPECT_TRUE(value.getSpecialProjects("favorite").isEmpty());
}

TEST(SelfSettingsProjects, WhatCountsAsAMark)
{
    const SelfSettings value = settings(R"({"projects":{
        "/true":{"hidden":true},"/text":{"hidden":"2020-01-21T14:05:09.123"},"/empty":{"hidden":""},
        "/false":{"hidden":false},"/number":{"hidden":1},"/none":{},
        "":{"hidden":true},"/odd":{"hidden":"not a time"}}})");
    EXPECT_EQ(value.getSpecialProjects("hidden"), (QSet<QString> { "/true", "/text", "/odd" }));
    EXPECT_EQ(value.getSpecialProjects("").size(), 8);

    const QMap<QString, QDateTime> hidden = value.getHiddenProjects();
    EXPECT_EQ(hidden.value("/true"), QDateTime::fromMSecsSinceEpoch(0));
    EXPECT_EQ(hidden.value("/odd"), QDateTime::fromMSecsSinceEpoch(0));
    EXPECT_EQ(hidden.value("/text"), QDateTime(QDate(2020, 1, 21), QTime(14, 5, 9, 123)));

    EXPECT_EQ(settings(R"({"projects":{"":{"hidden":"2020-01-21T14:05:09.123"}}})").getSpecialProjects("hidden"), QSet<QString> { "" });
}

TEST(SelfSettingsProjects, HidingAgainRecordsTheNewTime)
{
    SelfSettings value = settings(R"({"projects":{"/p":{"hidden":"2000-01-01T00:00:00.000"}}})");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    value.setSpecialProject("/p", "hidden", true);
    const QString mark = value.getProjects().value("/p").toObject().value("hidden").toString();
    EXPECT_EQ(mark.size(), int(strlen("2020-01-21T14:05:09.123")));
    EXPECT_GE(value.getHiddenProjects().value("/p"), before);
}

TEST(SelfSettingsProjects, RemoveOutdatedKeepsExistingPaths)
{
    QTemporaryDir dir;
    const QString existing = dir.path();
    const QString file = dir.filePath("file.txt");
    QFile(file).open(QIODevice::WriteOnly);
    SelfSettings value;
    value.setSpecialProject(existing, "favorite", true);
    value.setSpecialProject(file, "hidden", true);
    value.setSpecialProject(dir.filePath("gone"), "favorite", true);
    value.setDefaultOpenItem("", "Tool", "ch-1");
    value.removeOutdated();
    EXPECT_EQ(value.getSpecialProjects(""), (QSet<QString> { existing, file }));
}
