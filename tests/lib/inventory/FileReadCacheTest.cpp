/*
 * Whether a second ask for the same file is answered without reading is the question here, and it
 * is settled by counting the calls of the reader handed to value(). One test varies the outcome of
 * the read and the file's fate during it; the other fills the cache up to its bound and one file
 * beyond. The clock runs an hour ahead in both, so a file's recent times never keep a result out.
 */
#include "inventory/FileReadCache.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Cache = FileReadCache<Result<int>>;

// Every file counts as settled: the cache keeps all it may.
qint64 farFuture() { return QDateTime::currentMSecsSinceEpoch() * 1000000 + 3600LL * 1000000000; }

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(FileReadCache, KeepsFailedReadsAsItsOwnerChoseAndNoReadOfAFileThatChangedMeanwhile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    // One expected read means the second ask was answered from the cache. A failure is kept only
    // under FailedReads::Kept, while successful reads are kept under either choice.
    const struct {
        const char* name;
        Cache::FailedReads failedReads;
        bool readFails;
        bool rewrittenDuringRead;
        int expectedReads;
    } rows[] = {
        { "read, failures kept", Cache::FailedReads::Kept, false, false, 1 },
        { "read, failures read again", Cache::FailedReads::ReadAgain, false, false, 1 },
        { "failed, failures kept", Cache::FailedReads::Kept, true, false, 1 },
        { "failed, failures read again", Cache::FailedReads::ReadAgain, true, false, 2 },
        { "rewritten during the read", Cache::FailedReads::Kept, false, true, 2 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts the content back, since an earlier row may have rewritten it, and must come before
        // the identity is taken.
        write(path, "before");
        const std::optional<FileIdentity> identity = FileIdentity::ofPath(path);
        ASSERT_TRUE(identity.has_value());
        Cache cache(row.failedReads, &farFuture);
        int reads = 0;
        const auto read = [&]() -> Result<int> {
            ++reads;
            // The file changes after the caller took its identity, so the result can't be tied to
            // that identity and the second ask has to read again.
            if (row.rewrittenDuringRead)
                write(path, "after, longer");
            if (row.readFails)
                return errorResult("unreadable");
            return valueResult(reads);
        };
        // Both asks give the identity read before the first read, as a
        // caller does that read it before the file changed.
        bool keptFirst = false;
        bool keptSecond = false;
        const Result<int> first = cache.value(path, *identity, read, &keptFirst);
        const Result<int> second = cache.value(path, *identity, read, &keptSecond);
        EXPECT_EQ(reads, row.expectedReads);
        // On the first ask the flag already tells whether the result was stored, so both flags are
        // true exactly when a single read served both asks.
        EXPECT_EQ(keptFirst, row.expectedReads == 1);
        EXPECT_EQ(keptSecond, row.expectedReads == 1);
        ASSERT_EQ(second.ok, !row.readFails);
        if (second.ok) {
            // A good read returns its own number: 1 if the first result was kept, 2 if the file
            // was read again.
            EXPECT_EQ(second.value, row.expectedReads);
        }
        EXPECT_EQ(first.ok, second.ok);
    }
}

TEST(FileReadCache, StartsAfreshBeyondItsBound)
{
    // One file under as many names as the bound allows and one more, links
    // that share its identity.
    QTemporaryDir dir;
    const auto name = [&](int index) { return dir.filePath(QString::number(index)); };
    write(name(0), "content");
    for (int index = 1; index <= Cache::MAX_FILES; ++index)
        ASSERT_TRUE(QFile::link(name(0), name(index)));
    const std::optional<FileIdentity> identity = FileIdentity::ofPath(name(0));
    ASSERT_TRUE(identity.has_value());

    Cache cache(Cache::FailedReads::Kept, &farFuture);
    int reads = 0;
    const auto read = [&] { return valueResult(++reads); };
    // Gives 1 if the ask had to read the file and 0 if the cache had it.
    const auto readsOf = [&](int index) {
        const int before = reads;
        static_cast<void>(cache.value(name(index), *identity, read));
        return reads - before;
    };
    // Indexes 0 to MAX_FILES - 1 fill the cache exactly to its bound, so the first file must still
    // be there afterwards.
    for (int index = 0; index < Cache::MAX_FILES; ++index)
        ASSERT_EQ(readsOf(index), 1);
    EXPECT_EQ(readsOf(0), 0) << "kept at the bound";
    EXPECT_EQ(readsOf(Cache::MAX_FILES), 1) << "one file beyond the bound";
    EXPECT_EQ(readsOf(Cache::MAX_FILES), 0) << "the file that started the cache afresh";
    // Asked last, because this ask itself puts file 0 back into the cache.
    EXPECT_EQ(readsOf(0), 1) << "a file kept before the cache started afresh";
}

} // namespace
