#include "foundation/BoundedFileReads.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

// A read that would wait for good (a pipe nobody writes to, as a command
// line whose process holds its memory lock) is passed over after the bound,
// and the files after it are still read; a file that cannot be read has no
// value, an empty one is empty.
TEST(BoundedFileReads, AReadThatWaitsIsPassedOverAndTheRestAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("first"), QByteArray("first\0with a NUL", 16)));
    ASSERT_TRUE(writeFile(dir.filePath("empty"), QByteArray()));
    ASSERT_TRUE(writeFile(dir.filePath("last"), QByteArray(BoundedFileReads::MOST_BYTES + 10, 'x')));
    for (const char* pipe : { "waits", "waits-too" })
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(pipe)).constData(), 0600), 0);

    const QVector<std::optional<QByteArray>> read
        = BoundedFileReads::read({ dir.filePath("first"), dir.filePath("waits"), dir.filePath("missing"), dir.filePath("waits-too"),
                                     dir.filePath("empty"), dir.filePath("last") },
            200);
    ASSERT_EQ(read.size(), 6);
    EXPECT_EQ(read[0], QByteArray("first\0with a NUL", 16));
    EXPECT_FALSE(read[1].has_value());
    EXPECT_FALSE(read[2].has_value());
    EXPECT_FALSE(read[3].has_value());
    EXPECT_EQ(read[4], QByteArray());
    EXPECT_EQ(read[5], QByteArray(BoundedFileReads::MOST_BYTES, 'x'));
}
