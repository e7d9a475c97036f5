/*
 * Checks how ApplicationPackageVerifier compares a file with the size and checksums its
 * description lists, and when StreamedDigests may replace reading that file. The same rows are
 * verified once from disk and once with digests fed by add() and closed by seal(), and both ways
 * have to agree. Further tests break the conditions for streamed digests one at a time: order,
 * completeness, sealing, path, a later change and a refused thread. The rest covers descriptions
 * without a package object, missing and very large files, and the comparison of two descriptions
 * by checksum.
 */
#include "packages/ApplicationPackageVerifier.h"

#include "support/MessageRecorder.h"
#include "support/RefusedThreads.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <functional>
#include <vector>

namespace {

// Digests of "abc".
const char* const SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char* const SHA512
    = "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
const char* const SHA3_256 = "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532";
const char* const SHA3_512
    = "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0";
// As long as a SHA-256 digest in hex. It also serves as the wrong SHA-512 value, where the length
// is wrong as well.
const char* const WRONG = "0000000000000000000000000000000000000000000000000000000000000000";

QJsonArray checksums(std::initializer_list<std::pair<const char*, QString>> pairs)
{
    // Keeps the order of the pairs, which matters: the first supported checksum that fails
    // supplies the error message.
    QJsonArray array;
    for (const auto& pair : pairs)
        array.append(QJsonObject { { QStringLiteral("alg"), QString::fromUtf8(pair.first) }, { QStringLiteral("value"), pair.second } });
    return array;
}

RemoteFeedItem feedItem(qint64 size, const QJsonValue& checksumList)
{
    // JSON numbers are doubles, which hold whole numbers up to 2^53 exactly, so the sizes used
    // here survive the conversion.
    QJsonObject package { { QStringLiteral("type"), QStringLiteral("tar.gz") }, { QStringLiteral("size"), double(size) } };
    // An undefined value leaves the member out, while a value of the wrong type is put in as it
    // is. The two are separate cases.
    if (!checksumList.isUndefined())
        package.insert(QStringLiteral("checksums"), checksumList);
    return RemoteFeedItem(QJsonObject { { QStringLiteral("id"), QStringLiteral("tool") }, { QStringLiteral("package"), package } });
}

class ApplicationPackageVerifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The file is closed when SetUp returns, so the three bytes are on disk before a test
        // reads them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("abc"), 3);
    }

    QTemporaryDir dir;
    // Initialized from dir, so it has to stay declared after it: members are built in the order of
    // their declaration.
    const QString path = dir.filePath(QStringLiteral("package.tar.gz"));
};

} // namespace

TEST_F(ApplicationPackageVerifierTest, SizeThenEverySupportedDigest)
{
    const QString sha256 = QString::fromLatin1(SHA256);
    const QString sha512 = QString::fromLatin1(SHA512);
    struct Row {
        const char* name;
        qint64 size;
        QJsonValue checksums;
        QString error; // empty: passes
        // What the digests taken while writing compute: the supported
        // algorithms the list names, each once, in the list's order.
        QList<int> computed;
    };
    // Algorithms are compared by OpenSSL's numeric type, the form in which algorithms() reports
    // them.
    const int SHA_256 = EVP_MD_get_type(EVP_sha256());
    const int SHA_512 = EVP_MD_get_type(EVP_sha512());
    const QString noSupported = QStringLiteral("No supported checksums provided for the package");
    // The digest after "got" is expected in lower case.
    const QString wrongSha512 = QStringLiteral("Wrong checksum for ") + path + QStringLiteral(" expect ") + QString::fromLatin1(WRONG)
        + QStringLiteral(" got ") + sha512;
    // The size is checked first, so the rows with a wrong size report that although their digest
    // is right. 4294967299 is 2^32 + 3 and would pass for the actual 3 if it were cut to 32 bits.
    // Names and digests match in any letter case, and unsupported names are skipped as long as a
    // supported one remains. Listing SHA-256 twice computes it once, and the wrong first entry
    // decides although the second is right.
    const Row rows[] = {
        { "upper-case name and digest", 3, checksums({ { "SHA-256", sha256.toUpper() } }), QString(), { SHA_256 } },
        { "every algorithm", 3,
            checksums({ { "sha-512", sha512 }, { "sha-256", sha256 }, { "sha3-256", QString::fromLatin1(SHA3_256) },
                { "sha3-512", QString::fromLatin1(SHA3_512) } }),
            QString(), { SHA_512, SHA_256, EVP_MD_get_type(EVP_sha3_256()), EVP_MD_get_type(EVP_sha3_512()) } },
        { "only unsupported", 3, checksums({ { "md5", QStringLiteral("900150983cd24fb0d6963f7d28e17f72") }, { "", sha256 } }), noSupported,
            {} },
        { "unsupported then good", 3, checksums({ { "md5", QStringLiteral("00") }, { "sha-256", sha256 } }), QString(), { SHA_256 } },
        { "good sha-256 then bad sha-512", 3, checksums({ { "sha-256", sha256 }, { "sha-512", QString::fromLatin1(WRONG) } }), wrongSha512,
            { SHA_256, SHA_512 } },
        { "first supported wrong wins", 3, checksums({ { "sha-256", QString::fromLatin1(WRONG) }, { "SHA-256", sha256 } }),
            QStringLiteral("Wrong checksum for ") + path + QStringLiteral(" expect ") + QString::fromLatin1(WRONG) + QStringLiteral(" got ")
                + sha256,
            { SHA_256 } },
        { "no checksums member", 3, QJsonValue(QJsonValue::Undefined), noSupported, {} },
        { "checksums not an array", 3, QJsonValue(QStringLiteral("sha-256")), noSupported, {} },
        { "one byte short", 4, checksums({ { "sha-256", sha256 } }), QStringLiteral("Downloaded file size mismatch. Expected: 4 actual: 3"),
            { SHA_256 } },
        { "one byte long", 2, checksums({ { "sha-256", sha256 } }), QStringLiteral("Downloaded file size mismatch. Expected: 2 actual: 3"),
            { SHA_256 } },
        { "size beyond 32 bits", Q_INT64_C(4294967299), checksums({ { "sha-256", sha256 } }),
            QStringLiteral("Downloaded file size mismatch. Expected: 4294967299 actual: 3"), { SHA_256 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // No digests are passed here, so this result comes from reading the file and sets the
        // standard for the streamed check below.
        const Result<void> result = ApplicationPackageVerifier::verify(feedItem(row.size, row.checksums), path);
        EXPECT_EQ(result.ok, row.error.isEmpty());
        EXPECT_EQ(result.error, row.error);

        // Digests taken while the file was written decide exactly alike.
        const std::unique_ptr<StreamedDigests> streamed = ApplicationPackageVerifier::streamedDigestsFor(feedItem(row.size, row.checksums));
        // The list may be empty, as for a description with only unsupported names. An object is
        // still returned and can be fed and sealed as usual.
        EXPECT_EQ(streamed->algorithms(), row.computed);
        // The second piece starts at 2, where the first ended. seal() comes last and ties the
        // digests to the file at that path.
        streamed->add(0, "ab");
        streamed->add(2, "c");
        streamed->seal(path);
        const Result<void> fromStreamed = ApplicationPackageVerifier::verify(feedItem(row.size, row.checksums), path, streamed.get());
        EXPECT_EQ(fromStreamed.ok, row.error.isEmpty());
        EXPECT_EQ(fromStreamed.error, row.error);
    }
}

// Digests taken while writing stand in for reading the file only when they
// saw every byte of it in order, and only for that file as it was sealed.
TEST_F(ApplicationPackageVerifierTest, StreamedDigestsStandOnlyForTheFileTheySaw)
{
    // Serves twice: as another file with the same bytes, and as the source from which each row
    // restores the original.
    const QString copy = dir.filePath(QStringLiteral("copy.tar.gz"));
    ASSERT_TRUE(QFile::copy(path, copy));
    struct Piece {
        qint64 position;
        const char* bytes;
    };
    struct Row {
        const char* name;
        std::vector<Piece> pieces;
        bool sealed;
        // Runs between sealing and asking. An empty function means that nothing happens in
        // between.
        std::function<void()> afterwards;
        QString askedPath;
        const EVP_MD* asked;
        // Whether digestOf() must give a value; otherwise it has to return nothing, not a wrong
        // digest.
        bool stands;
    };
    // Replaces "abc" by "abd", so the size stays the same and cannot give the change away.
    const auto rewrite = [this] {
        const QDateTime written = QFileInfo(path).lastModified();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("abd"), 3);
        // Closed before the time is set, so that no buffered write can change the time afterwards.
        file.close();
        // Setting a file time needs an open file. ReadWrite keeps the content, where WriteOnly
        // alone would empty it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // One second is added explicitly, because a quick rewrite could otherwise carry the same
        // time on a file system with coarse timestamps.
        ASSERT_TRUE(file.setFileTime(written.addSecs(1), QFileDevice::FileModificationTime));
    };
    const std::vector<Piece> whole { { 0, "a" }, { 1, "bc" } };
    // The gap jumps from the end at 1 to position 2. The resume goes back to 1 after two bytes
    // were taken, so "b" would be hashed twice. The short row stops at 2 of 3 bytes. In each of
    // these the digest would belong to other content than the file's, so none may be given.
    const Row rows[] = {
        { "every byte in order", whole, true, {}, path, EVP_sha256(), true },
        { "every byte, another algorithm", whole, true, {}, path, EVP_sha3_512(), true },
        { "an algorithm not taken", whole, true, {}, path, EVP_sha512(), false },
        { "not sealed", whole, false, {}, path, EVP_sha256(), false },
        { "a gap", { { 0, "a" }, { 2, "c" } }, true, {}, path, EVP_sha256(), false },
        { "a resume from before the end", { { 0, "ab" }, { 1, "bc" } }, true, {}, path, EVP_sha256(), false },
        { "fewer bytes than the file", { { 0, "ab" } }, true, {}, path, EVP_sha256(), false },
        { "another file of the same bytes", whole, true, {}, copy, EVP_sha256(), false },
        { "the file written again after sealing", whole, true, rewrite, path, EVP_sha256(), false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Undoes what an earlier row did to the file. The removal comes first because QFile::copy
        // does not overwrite.
        ASSERT_TRUE(QFile::remove(path) && QFile::copy(copy, path));
        // SHA-256 is named twice to show that a repeated algorithm does no harm. SHA-512 is left
        // out for the row that asks for an algorithm not taken.
        StreamedDigests digests({ EVP_sha256(), EVP_sha3_256(), EVP_sha3_512(), EVP_sha256() });
        for (const Piece& piece : row.pieces)
            digests.add(piece.position, piece.bytes);
        if (row.sealed)
            digests.seal(path);
        if (row.afterwards)
            row.afterwards();
        const std::optional<QString> digest = digests.digestOf(row.asked, row.askedPath);
        EXPECT_EQ(digest.has_value(), row.stands);
        if (row.stands) {
            // The two rows that stand ask for SHA-256 and SHA3-512, so one comparison is enough to
            // pick the expected digest.
            EXPECT_EQ(*digest, QString::fromLatin1(row.asked == EVP_sha256() ? SHA256 : SHA3_512));
        }
    }

    // Where they do not stand, the file is read: a changed file is refused.
    StreamedDigests digests({ EVP_sha256() });
    // These digests are right for "abc" and match the description below. If they were still used
    // after the rewrite, the changed file would pass.
    digests.add(0, "abc");
    digests.seal(path);
    rewrite();
    // Created after the rewrite and before the check, so it records what the verification logs.
    MessageRecorder log;
    const Result<void> result
        = ApplicationPackageVerifier::verify(feedItem(3, checksums({ { "sha-256", QString::fromLatin1(SHA256) } })), path, &digests);
    EXPECT_FALSE(result.ok);
    // Only the start is compared, which leaves out the digest of "abd" after "got".
    EXPECT_TRUE(
        result.error.startsWith(QStringLiteral("Wrong checksum for ") + path + QStringLiteral(" expect ") + QString::fromLatin1(SHA256)))
        << result.error.toStdString();
    // The log must not claim that streamed digests were used, which would contradict the refusal
    // above.
    for (const QString& message : log.messages(QtInfoMsg))
        EXPECT_FALSE(message.contains(QStringLiteral("taken while it was written"))) << message.toStdString();
}

// Pieces of any size, across the steps the hashing takes them in, give the
// file's own digests.
TEST_F(ApplicationPackageVerifierTest, StreamedDigestsOfPiecesOfAnySizeAreTheFileDigests)
{
    // An odd length that is no multiple of a power of two, so the last step of the hashing is a
    // partial one.
    QByteArray content(300001, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (char& byte : content)
        byte = char(random.bounded(256));
    {
        // The block closes the file before seal() looks at it; bytes still in the buffer would
        // make it look shorter than what was added.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    StreamedDigests digests({ EVP_sha256(), EVP_sha3_512() });
    qint64 position = 0;
    // The running ends are 1, 16384, 32769, 65537, 165537 and 300001. Pieces thus end on, just
    // past and far from multiples of 16384, and the larger ones span several of them.
    for (const int size : { 1, 16383, 16385, 32768, 100000, 134464 }) {
        digests.add(position, content.mid(int(position), size));
        position += size;
    }
    // Guards the list of sizes: were it edited to another sum, the digests would not cover the
    // file and the comparisons below would fail for the wrong reason.
    ASSERT_EQ(position, content.size());
    digests.seal(path);
    // A missing digest becomes an empty text and fails the comparison, where dereferencing an
    // empty optional would be undefined.
    EXPECT_EQ(digests.digestOf(EVP_sha256(), path).value_or(QString()),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(digests.digestOf(EVP_sha3_512(), path).value_or(QString()),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha3_512).toHex()));
}

// Without a thread to hash beside the writing, the digests stand for nothing
// and the check reads the file: it decides as it does with them.
TEST_F(ApplicationPackageVerifierTest, WithoutAThreadForTheDigestsTheFileIsRead)
{
    // Stays in force until the end of the test, so it has to be created before the digests, which
    // ask for their thread while it holds.
    const RefusedThreads refusal;
    // One digest that has to pass and one that has to fail, so that a check that accepts or
    // refuses everything is noticed.
    for (const char* expected : { SHA256, WRONG }) {
        SCOPED_TRACE(expected);
        const RemoteFeedItem item = feedItem(3, checksums({ { "sha-256", QString::fromLatin1(expected) } }));
        const std::unique_ptr<StreamedDigests> streamed = ApplicationPackageVerifier::streamedDigestsFor(item);
        // Adding and sealing have to work without a thread too, so the code that writes the file
        // needs no special case.
        streamed->add(0, "abc");
        streamed->seal(path);
        EXPECT_FALSE(streamed->digestOf(EVP_sha256(), path).has_value());
        // Compares pointers, not texts. That works because the loop's list holds the very
        // constants named here.
        EXPECT_EQ(ApplicationPackageVerifier::verify(item, path, streamed.get()).ok, expected == SHA256);
    }
    // Shows that a thread was really asked for and refused. Without this the test could pass while
    // exercising nothing.
    EXPECT_GT(refusal.refused(), 0);
}

TEST_F(ApplicationPackageVerifierTest, PatchesPlainObjectsAndMissingFiles)
{
    const QJsonArray good = checksums({ { "sha-256", QString::fromLatin1(SHA256) } });
    // A patch carries "size" and "checksums" at its top level, where a feed item keeps them inside
    // "package".
    const RemotePatchItem patch(QJsonObject { { QStringLiteral("size"), 3 }, { QStringLiteral("checksums"), good } });
    EXPECT_TRUE(ApplicationPackageVerifier::verify(patch, path).ok);
    const RemotePatchItem wrongSize(QJsonObject { { QStringLiteral("size"), 30 }, { QStringLiteral("checksums"), good } });
    EXPECT_EQ(ApplicationPackageVerifier::verify(wrongSize, path).error, "Downloaded file size mismatch. Expected: 30 actual: 3");

    EXPECT_TRUE(
        ApplicationPackageVerifier::verify(QJsonObject { { QStringLiteral("size"), 3 }, { QStringLiteral("checksums"), good } }, path).ok);
    // A plain object without "size" expects an empty file.
    EXPECT_EQ(ApplicationPackageVerifier::verify(QJsonObject { { QStringLiteral("checksums"), good } }, path).error,
        "Downloaded file size mismatch. Expected: 0 actual: 3");

    // A missing file counts as empty, passes an expected size of 0 and then cannot be hashed.
    const QString missing = dir.filePath(QStringLiteral("missing"));
    // The size check comes first and sees 0 bytes as expected, so the error comes from opening the
    // file. With another expected size it would be a size mismatch.
    EXPECT_EQ(ApplicationPackageVerifier::verify(feedItem(0, good), missing).error, QStringLiteral("Unable to open file: ") + missing);
}

TEST_F(ApplicationPackageVerifierTest, PackagesOfTwoGibibytesVerify)
{
    // Sparse: 2 GiB of zeros occupy no disk space.
    const QString large = dir.filePath(QStringLiteral("large.tar.gz"));
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 2^31, one more than a signed 32-bit number can hold, so a size or read position kept in an
    // int would overflow.
    const qint64 size = Q_INT64_C(2147483648);
    // Extends the empty file without writing the bytes; the added range reads as zeros.
    ASSERT_TRUE(file.resize(size));
    file.close();
    const QString digest = QStringLiteral("a7c744c13cc101ed66c29f672f92455547889cc586ce6d44fe76ae824958ea51");
    // Passes no streamed digests, so all 2 GiB are read and hashed, which makes this test slower
    // than the others.
    const Result<void> result = ApplicationPackageVerifier::verify(feedItem(size, checksums({ { "sha-256", digest } })), large);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
}

TEST(ApplicationPackageVerifier, SameBySignatureNeedsOneExactPair)
{
    struct Row {
        const char* name;
        QJsonValue a;
        QJsonValue b;
        bool same;
    };
    const QString digest = QString::fromLatin1(SHA256);
    // One pair with equal name and equal digest is enough, wherever it stands in the lists and
    // even if another algorithm disagrees. The comparison is exact: unlike verify(), it does not
    // accept another letter case. Two descriptions without checksums do not count as the same,
    // since nothing shows that they are.
    const Row rows[] = {
        { "one shared pair", checksums({ { "sha-512", QStringLiteral("aa") }, { "sha-256", digest } }),
            checksums({ { "sha-256", digest }, { "sha-512", QStringLiteral("bb") } }), true },
        { "unsupported names compare too", checksums({ { "md5", QStringLiteral("11") } }), checksums({ { "md5", QStringLiteral("11") } }),
            true },
        { "digest case differs", checksums({ { "sha-256", digest } }), checksums({ { "sha-256", digest.toUpper() } }), false },
        { "name case differs", checksums({ { "sha-256", digest } }), checksums({ { "SHA-256", digest } }), false },
        { "one side without checksums", checksums({ { "sha-256", digest } }), QJsonValue(QJsonValue::Undefined), false },
        { "both without checksums", QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Undefined), false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The sizes 1 and 2 differ on purpose, so the rows that match show that size plays no
        // part.
        EXPECT_EQ(ApplicationPackageVerifier::isSameBySignature(feedItem(1, row.a), feedItem(2, row.b)), row.same);
        // The same pair with the sides swapped, since the answer must not depend on which
        // description comes first.
        EXPECT_EQ(ApplicationPackageVerifier::isSameBySignature(feedItem(1, row.b), feedItem(2, row.a)), row.same);
    }
}
