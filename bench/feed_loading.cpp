// Loading a signed feed as the program does it (read the file, build the trust
// store, verify, xz, parse) against the command-line pipeline
// `openssl cms -verify | xz -dc` on the same document, pair by pair in
// alternating order. The pipeline reads, builds its store, verifies and
// decompresses but parses nothing, so the headline (ours with parsing) does
// more work than the reference; ours without parsing is printed beside it as
// the like-for-like figure, and the decoder alone beside `xz -dc` as the floor
// of both. Runs on a feed of 1,000 entries and on the largest feed the
// program accepts (its signed document just within the program's feed size
// limit; a larger one is refused before it is read). Before the timing, the
// bytes both sides decode are compared. The commands start without a fork of
// this process. Then the same full load against the pipeline that also
// parses, `openssl cms -verify | xz -dc | python3` (json.load), with the
// processor time of every process and thread of each side and the peak
// memory each adds (ours over what this process held at the run's start, the
// pipeline's its largest process's peak, each over its own start on a feed of
// one entry). Last, a refresh that brings the same feed with 30 entries
// changed, parsed knowing the entries of the document before it, against the
// parse of the whole document.
//
// Usage: bench-feed_loading [pairs, default 7]
#include "feeds/ApplicationFeedDownloaderPrivate.h"
#include "feeds/ApplicationFeedJSONLoader.h"
#include "feeds/KnownFeedEntries.h"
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

#include "support/RunUsage.h"
#include "support/SideBySide.h"
#include "support/SpawnedCommand.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int SMALL_ENTRIES = 1000;
// One tool's builds, as a refresh mostly brings them.
constexpr int CHANGED_ENTRIES = 30;

bool runPublisher(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("python3"), QStringList { QStringLiteral(AMBREL_SOURCE_DIR "/tools/publisher/publisher.py") } + arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray generatedFeed(int count)
{
    QRandomGenerator random(7);
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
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

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double elapsedMs(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

// The program's path from the file on disk to the parsed entries; a negative
// figure when a step fails. With `parse` false it stops after verify and xz.
double loadAsTheProgram(const QString& document, const QString& caFile, bool parse, int* items)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(document);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = file.readAll();
    const Result<SignatureManager*> created = SignatureManager::create(caFile, nullptr);
    if (!created.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(created.error));
        return -1;
    }
    const std::unique_ptr<SignatureManager> signatures(created.value);
    const ApplicationFeedJSONLoader loader(signatures.get());
    if (parse) {
        const Result<ParsedApplicationFeedJSON> parsed = loader.parse(QStringLiteral("bench"), data);
        if (!parsed.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(parsed.error));
            return -1;
        }
        *items = parsed.value.items.size();
    } else {
        const Result<QByteArray> content = signatures->verify(data);
        if (!content.ok || !loader.extractXZ(content.value).ok)
            return -1;
    }
    return elapsedMs(timer);
}

// The decoder alone on the verified content, as the program runs it.
double decodeAsTheProgram(const ApplicationFeedJSONLoader& loader, const QByteArray& compressed)
{
    QElapsedTimer timer;
    timer.start();
    if (!loader.extractXZ(compressed).ok)
        return -1;
    return elapsedMs(timer);
}

// The wall time of one parse in this process; negative when it fails.
double timedParse(const std::function<bool()>& parse)
{
    QElapsedTimer timer;
    timer.start();
    return parse() ? elapsedMs(timer) : -1;
}

// The feed's JSON with the descriptions of its first `count` entries
// changed, written as generatedFeed writes it, so that the other entries keep
// their bytes.
bool writeChanged(const QString& json, const QString& changed, int count)
{
    QJsonObject feed = QJsonDocument::fromJson(readFile(json)).object();
    QJsonArray entries = feed.value(QStringLiteral("entries")).toArray();
    for (int i = 0; i < count && i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        entry.insert(QStringLiteral("description"), entry.value(QStringLiteral("description")).toString() + QStringLiteral(", changed"));
        entries.replace(i, entry);
    }
    feed.insert(QStringLiteral("entries"), entries);
    const QByteArray text = QJsonDocument(feed).toJson();
    QFile file(changed);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

double runShell(const QString& command) { return bench::timedCommand(QStringLiteral("sh"), { QStringLiteral("-c"), command }); }

QString pipelineCommand(const QString& document, const QString& caFile, const QString& output)
{
    return QStringLiteral("openssl cms -verify -inform DER -in '%1' -CAfile '%2' -binary -purpose smimesign -x509_strict 2>/dev/null"
                          " | xz -dc > '%3'")
        .arg(document, caFile, output);
}

double pipeline(const QString& document, const QString& caFile) { return runShell(pipelineCommand(document, caFile, "/dev/null")); }

// The pipeline that also parses what it decoded, as the program does; the
// system's python3 itself, not a wrapper script that picks one.
bench::RunUsage parsingPipeline(const QString& document, const QString& caFile)
{
    const QString python
        = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    const QString command = QStringLiteral("openssl cms -verify -inform DER -in '%1' -CAfile '%2' -binary -purpose smimesign -x509_strict "
                                           "2>/dev/null | xz -dc | %3 -c 'import json, sys; json.load(sys.stdin)'")
                                .arg(document, caFile, python);
    return bench::ofCommand(QStringLiteral("sh"), { QStringLiteral("-c"), command });
}

// Writes a generated feed of `entries` entries and signs it; the signed
// document's size, or -1.
qint64 signedFeed(const QString& keys, const QString& json, const QString& document, int entries)
{
    const QByteArray feed = generatedFeed(entries);
    QFile jsonFile(json);
    if (!jsonFile.open(QIODevice::WriteOnly) || jsonFile.write(feed) != feed.size())
        return -1;
    jsonFile.close();
    if (!runPublisher({ QStringLiteral("sign"), QStringLiteral("--keys"), keys, json, document }))
        return -1;
    return QFileInfo(document).size();
}

// The program's decoded content of the document beside the pipeline's, byte
// for byte; its size, or -1 when they differ or either side fails.
qint64 sameDecodedBytes(const QString& document, const QString& caFile, const QString& pipelineOutput)
{
    const Result<SignatureManager*> created = SignatureManager::create(caFile, nullptr);
    if (!created.ok)
        return -1;
    const std::unique_ptr<SignatureManager> signatures(created.value);
    const Result<QByteArray> verified = signatures->verify(readFile(document));
    if (!verified.ok)
        return -1;
    const Result<QByteArray> ours = ApplicationFeedJSONLoader(signatures.get()).extractXZ(verified.value);
    if (!ours.ok || runShell(pipelineCommand(document, caFile, pipelineOutput)) < 0)
        return -1;
    return ours.value == readFile(pipelineOutput) ? ours.value.size() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const int pairs = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : bench::SideBySide::DEFAULT_PAIRS;
    QTemporaryDir dir;
    const QString keys = dir.filePath(QStringLiteral("keys"));
    if (!runPublisher({ QStringLiteral("keys"), keys }))
        return 1;
    const QString caFile = keys + QStringLiteral("/root.crt");
    bool allOk = true;
    // The largest feed within the limit: sized from the small feed's bytes
    // per entry, then made smaller until its signed document fits.
    const qint64 limit = ApplicationFeedDownloaderPrivate::FEED_SIZE_LIMIT;
    const QString probeJson = dir.filePath(QStringLiteral("probe.json"));
    const QString probe = dir.filePath(QStringLiteral("probe.xz.signed"));
    const qint64 smallSize = signedFeed(keys, probeJson, probe, SMALL_ENTRIES);
    if (smallSize <= 0)
        return 1;
    int largest = static_cast<int>(SMALL_ENTRIES * limit / smallSize);
    for (qint64 size = signedFeed(keys, probeJson, probe, largest); size > limit; size = signedFeed(keys, probeJson, probe, largest))
        largest -= std::max(1, largest / 100);
    for (qint64 size = signedFeed(keys, probeJson, probe, largest + 1); size > 0 && size <= limit;
         size = signedFeed(keys, probeJson, probe, largest + 1))
        ++largest;
    // Each side's peak over its start: the same load of a feed of one entry.
    const QString oneEntry = dir.filePath(QStringLiteral("feed-1.xz.signed"));
    if (signedFeed(keys, dir.filePath(QStringLiteral("feed-1.json")), oneEntry, 1) < 0)
        return 1;
    std::vector<double> oursFloor, pipelineFloor;
    for (int run = 0; run < pairs; ++run) {
        int one = 0;
        const bench::RunUsage ours = bench::inThisProcess([&] { return loadAsTheProgram(oneEntry, caFile, true, &one) >= 0; });
        oursFloor.push_back(ours.peakMiB - ours.heldAtStartMiB);
        pipelineFloor.push_back(parsingPipeline(oneEntry, caFile).peakMiB);
    }
    const double oursFloorMiB = bench::spreadOf(oursFloor).median;
    const double pipelineFloorMiB = bench::spreadOf(pipelineFloor).median;
    for (const int entries : { SMALL_ENTRIES, largest }) {
        const QString json = dir.filePath(QStringLiteral("feed-%1.json").arg(entries));
        const QString document = dir.filePath(QStringLiteral("feed-%1.xz.signed").arg(entries));
        const qint64 signedSize = signedFeed(keys, json, document, entries);
        const qint64 jsonSize = QFileInfo(json).size();
        if (signedSize < 0)
            return 1;
        const qint64 decodedBytes = sameDecodedBytes(document, caFile, dir.filePath(QStringLiteral("pipeline-output")));
        if (decodedBytes != jsonSize) {
            std::fprintf(stderr, "the program and the pipeline decode different bytes (%lld, JSON %lld)\n",
                static_cast<long long>(decodedBytes), static_cast<long long>(jsonSize));
            return 1;
        }
        int items = 0;
        const double firstLoad = loadAsTheProgram(document, caFile, true, &items); // warms the caches of both sides alike
        if (firstLoad < 0 || pipeline(document, caFile) < 0)
            return 1;
        std::printf("\nfeed: %d entries, %.2f MB JSON, %.3f MB signed (%s the program's feed limit of %.3f MB%s); %d entries of this "
                    "platform; both sides decode the same %lld bytes\n",
            entries, jsonSize / 1e6, signedSize / 1e6, signedSize <= limit ? "within" : "above", limit / 1e6,
            entries == largest ? ", the largest it accepts" : "", items, static_cast<long long>(decodedBytes));

        bench::SideBySide full("full load: file, trust store, verify, xz, parse (headline; the reference parses nothing)",
            "ours with parsing", "openssl cms -verify | xz -dc");
        full.runPairs(
            pairs, [&] { return loadAsTheProgram(document, caFile, true, &items); }, [&] { return pipeline(document, caFile); });
        full.print();
        bench::SideBySide same("like for like: file, trust store, verify, xz", "ours without parsing", "openssl cms -verify | xz -dc");
        same.runPairs(
            pairs, [&] { return loadAsTheProgram(document, caFile, false, &items); }, [&] { return pipeline(document, caFile); });
        same.print();
        std::printf("(the pipeline's times include starting sh, openssl and xz; ours runs in this process)\n");

        bench::SideBySideUsage parsing("full load against the pipeline that parses too (json.load)",
            "ours: file, trust store, verify, xz, parse", "openssl cms -verify | xz -dc | python3");
        parsing.runPairs(
            pairs,
            [&] {
                int parsed = 0;
                return bench::inThisProcess([&] { return loadAsTheProgram(document, caFile, true, &parsed) >= 0; });
            },
            [&] { return parsingPipeline(document, caFile); });
        parsing.print();
        std::printf("  (the pipeline's peak is its largest process's; over a feed of one entry ours adds %.2f MiB, the pipeline "
                    "peaks at %.2f MiB: the feed itself adds what is above those)\n",
            oursFloorMiB, pipelineFloorMiB);

        // The floor under both: the same decoder library on the same bytes,
        // one thread each (the feed is a single xz block).
        const Result<SignatureManager*> created = SignatureManager::create(caFile, nullptr);
        if (!created.ok)
            return 1;
        const std::unique_ptr<SignatureManager> signatures(created.value);
        const Result<QByteArray> compressed = signatures->verify(readFile(document));
        const QString compressedPath = dir.filePath(QStringLiteral("feed-%1.xz").arg(entries));
        QFile compressedFile(compressedPath);
        if (!compressed.ok || !compressedFile.open(QIODevice::WriteOnly)
            || compressedFile.write(compressed.value) != compressed.value.size())
            return 1;
        compressedFile.close();
        const ApplicationFeedJSONLoader loader(signatures.get());
        bench::SideBySide decoder(
            "the decoder alone: xz of the verified content, nothing else", "ours (in this process)", "xz -dc (sh and xz started)");
        decoder.runPairs(
            pairs, [&] { return decodeAsTheProgram(loader, compressed.value); },
            [&] { return runShell(QStringLiteral("xz -dc '%1' > /dev/null").arg(compressedPath)); });
        decoder.print();

        const QString changedJson = dir.filePath(QStringLiteral("feed-%1-changed.json").arg(entries));
        const QString changedDocument = dir.filePath(QStringLiteral("feed-%1-changed.xz.signed").arg(entries));
        if (!writeChanged(json, changedJson, CHANGED_ENTRIES)
            || !runPublisher({ QStringLiteral("sign"), QStringLiteral("--keys"), keys, changedJson, changedDocument }))
            return 1;
        const QString url = QStringLiteral("bench");
        const QByteArray changedBytes = readFile(changedDocument);
        ApplicationFeedJSONLoader::Fault fault = ApplicationFeedJSONLoader::Fault::NONE;
        KnownFeedEntries last;
        if (!loader.parse(url, readFile(document), fault, last).ok)
            return 1;
        bench::SideBySide refresh(
            QStringLiteral("a refresh that brings %1 changed entries: verify, xz, parse").arg(CHANGED_ENTRIES).toStdString(),
            "ours knowing the last document", "ours parsing it whole");
        refresh.runPairs(
            pairs,
            [&] {
                KnownFeedEntries known = last;
                return timedParse([&] { return loader.parse(url, changedBytes, fault, known).ok; });
            },
            [&] { return timedParse([&] { return loader.parse(url, changedBytes, fault).ok; }); });
        refresh.print();
        allOk = allOk && full.failures() == 0 && same.failures() == 0 && parsing.failures() == 0 && decoder.failures() == 0
            && refresh.failures() == 0;
    }
    return allOk ? 0 : 1;
}
