// The statistics whitelist: filters a 100,000-line event log through it and
// compares the kept records with `jq -c 'select(...)'` over the same file
// (same records, and both timings, pair by pair in alternating order; jq's
// time includes starting its process and writing the kept lines to a pipe);
// then times a version rule against an id of 40 digits followed by "x",
// beside the nested form "(\d+\.?)*\d+" of the same rule, which a
// backtracking matcher may take exponential time for. The log is generated in
// a temporary directory at run time.
//
// Usage: bench-statistics_whitelist [pairs, default 7]
#include "account/EventLogFilter.h"
#include "account/HalvornAnalytics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegExp>
#include <QTemporaryDir>

#include "support/SideBySide.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int LINES = 100000;

const QByteArray WHITELIST = R"({"groups": [
    {"id": "ambrel.tool", "builds": [{"from": "1.0"}], "rules": {"event_id": ["{enum:install|update|launch}"]}},
    {"id": "ambrel.ide", "builds": [{"from": "1.0"}],
     "rules": {"event_id": ["{enum#ide}"], "enums": {"ide": ["idea", "idea-{regexp#version}"]}}},
    {"id": "ambrel.settings.rollback", "builds": [{"from": "1.0"}], "rules": {"event_id": ["{enum#state}"]}}]})";

// The same selection in jq: listed group, and an allowed id or a baseline id.
const char* const JQ_FILTER = R"(select(
  (.event.id == "invoked" or .event.id == "registered") and
    (.group.id == "ambrel.tool" or .group.id == "ambrel.ide" or .group.id == "ambrel.settings.rollback")
  or .group.id == "ambrel.tool" and (.event.id | IN("install", "update", "launch"))
  or .group.id == "ambrel.ide" and (.event.id | test("^(idea|idea-\\d+(\\.\\d+)*)$"))
  or .group.id == "ambrel.settings.rollback" and (.event.id | IN("enabled", "disabled"))))";

QByteArray eventLog()
{
    const char* const groups[] = { "ambrel.tool", "ambrel.ide", "ambrel.settings.rollback", "ambrel.ui.tools" };
    const char* const ids[] = { "install", "crash", "idea", "idea-2024.1.2", "idea-", "enabled", "on", "registered", "invoked", "launch" };
    QByteArray text;
    for (int i = 0; i < LINES; ++i) {
        const QJsonObject record { { "group", QJsonObject { { "id", groups[i % 4] }, { "version", "1" } } }, { "bucket", "-1" },
            { "event", QJsonObject { { "id", ids[(i / 4) % 10] }, { "count", 1 }, { "data", QJsonObject { { "n", i } } } } },
            { "recorder_version", "1" }, { "build", "2.1.0" }, { "time", 1700000000000.0 + i }, { "session", "0123456789ab" } };
        text += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QTemporaryDir folder;
    const QString path = folder.filePath("events.log");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(eventLog()) < 0) {
        std::fprintf(stderr, "cannot write the event log\n");
        return 1;
    }
    file.close();
    const Result<QMap<QString, Whitelist>> whitelists = HalvornAnalytics::processWhitelist(WHITELIST, "2.1.0");
    if (!whitelists.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(whitelists.error));
        return 1;
    }

    const int pairs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : bench::SideBySide::DEFAULT_PAIRS;
    int kept = 0;
    int jqKept = 0;
    bench::SideBySide filter("whitelist filter, 100,000-line event log", "EventLogFilter (in process)", "jq -c 'select(...)' (process)");
    filter.runPairs(
        pairs,
        [&] {
            QElapsedTimer timer;
            timer.start();
            qint64 readBytes = 0;
            kept = EventLogFilter::allowedRecords(path, whitelists.value, &readBytes).size();
            return timer.nsecsElapsed() / 1e6;
        },
        [&] {
            QProcess process;
            QElapsedTimer timer;
            timer.start();
            process.start("jq", { "-c", JQ_FILTER, path });
            if (!process.waitForFinished(120000) || process.exitCode() != 0) {
                std::fprintf(stderr, "jq failed: %s\n", process.readAllStandardError().constData());
                return -1.0;
            }
            const double ms = timer.nsecsElapsed() / 1e6;
            jqKept = process.readAllStandardOutput().count('\n');
            return ms;
        });
    std::printf("%d lines, kept by the program %d, by jq %d%s\n", LINES, kept, jqKept, kept == jqKept ? "" : "  MISMATCH");
    filter.print();

    const QString longId = QString(40, QLatin1Char('1')) + QLatin1Char('x');
    const Whitelist rule { QJsonObject { { "event_id", QJsonArray { "{regexp#version}" } } } };
    bench::SideBySide version("version rule, 40 digits + x", "whitelist version rule", "nested (\\d+\\.?)*\\d+ (QRegExp)", "us");
    version.runPairs(
        pairs,
        [&] {
            QElapsedTimer timer;
            timer.start();
            const bool allowed = HalvornAnalytics::isEventIdAllowed(rule, longId);
            const double us = timer.nsecsElapsed() / 1e3;
            if (allowed)
                std::printf("unexpected: the long id was allowed\n");
            return us;
        },
        [&] {
            QRegExp pattern(QStringLiteral("(\\d+\\.?)*\\d+"));
            QElapsedTimer timer;
            timer.start();
            pattern.exactMatch(longId);
            return timer.nsecsElapsed() / 1e3;
        });
    version.print();
    std::printf("(the rule's side includes reading the rule and building its matcher; the nested side times the match alone)\n");
    return kept == jqKept && filter.failures() == 0 ? 0 : 1;
}
