// Verify + decompress + parse of a large signed feed, against the reference
// pipeline `openssl cms -verify | xz -dc` on the same document (which does not
// even parse the JSON). Prints both times and their ratio.
#include "feeds/ApplicationFeedJSONLoader.h"
#include "feeds/SignatureManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int ENTRIES = 6000;
constexpr int RUNS = 7;

bool runPublisher(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("python3"), QStringList { QStringLiteral(AMBREL_SOURCE_DIR "/tools/publisher/publisher.py") } + arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray largeFeed()
{
    QRandomGenerator random(7);
    QJsonArray entries;
    for (int i = 0; i < ENTRIES; ++i) {
        QByteArray icon(600, '\0');
        for (char& byte : icon)
            byte = char(random.bounded(256));
        const QString id = QStringLiteral("tool-%1").arg(i % 300);
        const QString build = QStringLiteral("%1.%2.%3").arg(240 + i % 20).arg(i).arg(random.bounded(100));
        entries.append(QJsonObject {
            { "id", id },
            { "version", QStringLiteral("2026.%1").arg(i % 4) },
            { "build", build },
            { "name", QStringLiteral("Tool %1").arg(i % 300) },
            { "description", QStringLiteral("A generated tool entry for measuring feed loading, number %1").arg(i) },
            { "icon_url", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(icon.toBase64()) },
            { "quality", QJsonObject { { "name", "Release" }, { "order_value", 100 } } },
            { "major_version", QJsonObject { { "name", "2026" }, { "order_value", 4 } } },
            { "package",
                QJsonObject { { "type", "tar.gz" }, { "os", i % 3 == 0 ? "windows" : "linux" },
                    { "url", QStringLiteral("https://downloads.test/%1-%2.tar.gz").arg(id, build) }, { "size", 500000000 + i },
                    { "command", "bin/tool.sh" }, { "strip_directories", 1 } } },
        });
    }
    return QJsonDocument(QJsonObject { { "feed_generation_time", "2026-01-01T00:00:00.000000Z" }, { "entries", entries } }).toJson();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QTemporaryDir dir;
    const QString keys = dir.filePath(QStringLiteral("keys"));
    const QString json = dir.filePath(QStringLiteral("feed.json"));
    const QString document = dir.filePath(QStringLiteral("feed.xz.signed"));

    const QByteArray feed = largeFeed();
    QFile jsonFile(json);
    if (!jsonFile.open(QIODevice::WriteOnly) || jsonFile.write(feed) != feed.size())
        return 1;
    jsonFile.close();
    if (!runPublisher({ QStringLiteral("keys"), keys }) || !runPublisher({ QStringLiteral("sign"), QStringLiteral("--keys"), keys, json, document }))
        return 1;
    QFile documentFile(document);
    if (!documentFile.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray data = documentFile.readAll();

    const Result<SignatureManager*> created = SignatureManager::create(keys + QStringLiteral("/root.crt"), nullptr);
    if (!created.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(created.error));
        return 1;
    }
    const ApplicationFeedJSONLoader loader(created.value);

    std::vector<double> ours;
    std::vector<double> verifyAndXz;
    std::vector<double> reference;
    int items = 0;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        timer.start();
        const Result<ParsedApplicationFeedJSON> parsed = loader.parse(QStringLiteral("bench"), data);
        ours.push_back(timer.nsecsElapsed() / 1e6);
        if (!parsed.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(parsed.error));
            return 1;
        }
        items = parsed.value.items.size();

        timer.restart();
        const Result<QByteArray> content = created.value->verify(data);
        const Result<QByteArray> decompressed = loader.extractXZ(content.value);
        verifyAndXz.push_back(timer.nsecsElapsed() / 1e6);
        if (!decompressed.ok)
            return 1;

        timer.restart();
        QProcess shell;
        shell.start(QStringLiteral("sh"), { QStringLiteral("-c"),
            QStringLiteral("openssl cms -verify -inform DER -in '%1' -CAfile '%2' -binary -purpose smimesign -x509_strict 2>/dev/null"
                           " | xz -dc > /dev/null")
                .arg(document, keys + QStringLiteral("/root.crt")) });
        shell.waitForFinished(600000);
        reference.push_back(timer.nsecsElapsed() / 1e6);
        if (shell.exitCode() != 0)
            return 1;
    }

    const double oursMs = median(ours);
    const double referenceMs = median(reference);
    std::printf("feed: %d entries, %.1f MB JSON, %.1f MB signed; %d entries of this platform\n", ENTRIES, feed.size() / 1e6,
        data.size() / 1e6, items);
    std::printf("verify+xz+parse (in process): %.1f ms (median of %d)\n", oursMs, RUNS);
    std::printf("  of which verify+xz:         %.1f ms (median of %d)\n", median(verifyAndXz), RUNS);
    std::printf("openssl cms -verify | xz -dc:  %.1f ms (median of %d)\n", referenceMs, RUNS);
    std::printf("ratio (in process / reference): %.2f\n", oursMs / referenceMs);
    std::printf("ratio of verify+xz alone:       %.2f\n", median(verifyAndXz) / referenceMs);
    return 0;
}
