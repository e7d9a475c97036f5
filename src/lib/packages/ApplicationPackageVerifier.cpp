/*
 * Checks files against the size and digests a feed gives for them, using libcrypto. The public
 * verify overloads differ only in where they find the size and the "checksums" list; all end in
 * verifyChecksums, which takes each listed digest either from what was gathered during the
 * download or from a fresh read of the file. A caller that wants to spare the second read asks
 * streamedDigestsFor before downloading and passes the object to verify afterwards. Nothing is
 * kept between calls.
 */
#include "packages/ApplicationPackageVerifier.h"

#include "feeds/FeedJson.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QList>
#include <QPair>

#include <openssl/evp.h>

#include <memory>

namespace {

using Checksum = QPair<QString, QString>;

// Bytes read per step, 128 KiB; also the whole of the buffer memory readDigest needs.
constexpr qint64 HASH_BLOCK_SIZE = 131072;

// Pairs are kept as the feed wrote them, unknown algorithms and letter case included. The callers
// that hash do the filtering, while isSameBySignature relies on the raw values.
QList<Checksum> getChecksumsField(const QJsonObject& object)
{
    QList<Checksum> checksums;
    for (const QJsonValue element : FeedJson::readArray(object, QStringLiteral("checksums"))) {
        const QJsonObject pair = element.toObject();
        checksums.append({ FeedJson::readString(pair, QStringLiteral("alg")), FeedJson::readString(pair, QStringLiteral("value")) });
    }
    return checksums;
}

// A full package has its checksums in a nested "package" object, whereas a patch carries them at
// its top level.
QJsonObject packageObject(const RemoteFeedItem& item) { return FeedJson::readObject(item.toJson(false), QStringLiteral("package")); }

// The digest for a lower-cased algorithm name; null when it is not one we
// accept. The SHA-3 pair is the FIPS 202 one, not the Keccak variant.
const EVP_MD* supportedAlgorithm(const QString& name)
{
    if (name == QLatin1String("sha-256"))
        return EVP_sha256();
    if (name == QLatin1String("sha-512"))
        return EVP_sha512();
    if (name == QLatin1String("sha3-256"))
        return EVP_sha3_256();
    if (name == QLatin1String("sha3-512"))
        return EVP_sha3_512();
    return nullptr;
}

// Streams the file through the digest so that packages of any size hash in
// constant memory. The hashing goes through libcrypto rather than Qt's own
// digests: it uses the processor's SHA instructions, several times faster on
// packages of hundreds of megabytes.
Result<QString> readDigest(const QString& path, const EVP_MD* algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("Unable to open file: ") + path);
    // The deleter frees the context on every return path below, including the early error returns.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        return errorResult(QStringLiteral("Unable to compute checksum for ") + path);
    // The block can stay uninitialised because only the bytes a read has just filled are hashed.
    QByteArray block(HASH_BLOCK_SIZE, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), HASH_BLOCK_SIZE);
        // A negative count is a read error and zero the end of the file. Treating both as the end
        // would give a digest of only part of the file.
        if (read < 0)
            return errorResult(QStringLiteral("Unable to read file: ") + path + QStringLiteral(": ") + file.errorString());
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.constData(), static_cast<size_t>(read)) != 1)
            return errorResult(QStringLiteral("Unable to compute checksum for ") + path);
    }
    // The buffer fits the longest digest the library makes, and digestLength tells how much of it
    // is used: 32 bytes for SHA-256, hence 64 hex characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1)
        return errorResult(QStringLiteral("Unable to compute checksum for ") + path);
    return valueResult(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(digestLength)).toHex()));
}

// The digest taken while the file was written when there is one for this
// very file, else one read from it.
Result<void> verifyChecksum(const QString& path, const EVP_MD* algorithm, const QString& expected, const StreamedDigests* streamed)
{
    // Without gathered digests, or when they have none for this algorithm and path, the optional
    // stays empty and the file is read below.
    const std::optional<QString> written = streamed ? streamed->digestOf(algorithm, path) : std::optional<QString>();
    if (written.has_value())
        qInfo() << "Checksum of" << path << "taken while it was written";
    const Result<QString> computed = written.has_value() ? valueResult(*written) : readDigest(path, algorithm);
    if (!computed.ok)
        return errorResult(computed.error);
    // The computed text is lower-case hex, while a feed may write upper case, so letter case is
    // ignored.
    if (expected.compare(computed.value, Qt::CaseInsensitive) != 0)
        return errorResult(QStringLiteral("Wrong checksum for ") + path + QStringLiteral(" expect ") + expected + QStringLiteral(" got ")
            + computed.value);
    qInfo() << "Correct checksum for" << path << "expect" << expected << "got" << computed.value;
    return valueResult();
}

const char* const NO_SUPPORTED_CHECKSUMS = "No supported checksums provided for the package";

// Size first, so a short or overlong download is rejected without hashing;
// then every supported digest must match, and at least one must be present.
Result<void> verifyChecksums(qint64 expectedSize, const QList<Checksum>& checksums, const QString& path, const StreamedDigests* streamed)
{
    // A missing file has size 0 here and so fails as a mismatch unless 0 was expected; in that
    // case a supported checksum still fails when the file cannot be opened.
    const qint64 actualSize = QFileInfo(path).size();
    if (actualSize != expectedSize)
        return errorResult(QStringLiteral("Downloaded file size mismatch. Expected: ") + QString::number(expectedSize)
            + QStringLiteral(" actual: ") + QString::number(actualSize));

    bool verified = false;
    // An unknown algorithm is skipped with a warning, not rejected: of "md5" and "sha-256" only
    // the second is checked, and it must match. The first mismatch ends the loop.
    for (const Checksum& checksum : checksums) {
        const EVP_MD* algorithm = supportedAlgorithm(checksum.first.toLower());
        if (!algorithm) {
            qWarning() << "Unsupported checksum algorithm" << checksum.first;
            continue;
        }
        const Result<void> result = verifyChecksum(path, algorithm, checksum.second, streamed);
        if (!result.ok)
            return result;
        verified = true;
    }
    // Still false for an empty list or one with only unknown algorithms, so a file with nothing to
    // check it by is refused even when its size is right.
    if (!verified)
        return errorResult(NO_SUPPORTED_CHECKSUMS);
    return valueResult();
}

// Applies the same algorithm filter as verifyChecksums, so the digests gathered are the ones later
// asked for. With no supported algorithm the result is still an object, not null.
std::unique_ptr<StreamedDigests> streamedDigestsOf(const QList<Checksum>& checksums)
{
    QList<const EVP_MD*> algorithms;
    for (const Checksum& checksum : checksums) {
        if (const EVP_MD* algorithm = supportedAlgorithm(checksum.first.toLower()))
            algorithms.append(algorithm);
    }
    return std::make_unique<StreamedDigests>(algorithms);
}

} // namespace

Result<void> ApplicationPackageVerifier::verify(const RemoteFeedItem& item, const QString& path, const StreamedDigests* streamed)
{
    return verifyChecksums(item.getDownloadSize(), getChecksumsField(packageObject(item)), path, streamed);
}

Result<void> ApplicationPackageVerifier::verify(const RemotePatchItem& patch, const QString& path, const StreamedDigests* streamed)
{
    return verifyChecksums(patch.getDownloadSize(), getChecksumsField(patch.toJson()), path, streamed);
}

Result<void> ApplicationPackageVerifier::verify(const QJsonObject& description, const QString& path)
{
    // No gathered digests are passed, so the file's present content is always read. The patcher
    // depends on this for files an external program has just written.
    return verifyChecksums(FeedJson::readInt64(description, QStringLiteral("size")), getChecksumsField(description), path, nullptr);
}

std::unique_ptr<StreamedDigests> ApplicationPackageVerifier::streamedDigestsFor(const RemoteFeedItem& item)
{
    return streamedDigestsOf(getChecksumsField(packageObject(item)));
}

std::unique_ptr<StreamedDigests> ApplicationPackageVerifier::streamedDigestsFor(const RemotePatchItem& patch)
{
    return streamedDigestsOf(getChecksumsField(patch.toJson()));
}

// One shared pair is enough, and packages without checksums never match. Because the comparison is
// exact, "SHA-256" and "sha-256" differ here although verification treats them alike.
bool ApplicationPackageVerifier::isSameBySignature(const RemoteFeedItem& a, const RemoteFeedItem& b)
{
    const QList<Checksum> first = getChecksumsField(packageObject(a));
    const QList<Checksum> second = getChecksumsField(packageObject(b));
    for (const Checksum& checksum : first) {
        if (second.contains(checksum))
            return true;
    }
    return false;
}
