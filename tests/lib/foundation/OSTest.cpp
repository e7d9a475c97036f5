/*
 * Checks that the platform flags and the separator conversion follow a ScopedPlatformOverride
 * while it lives, nested ones included, and that a Linux host shows again afterwards.
 */
#include "foundation/OS.h"

#include "support/ScopedPlatformOverride.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

// Gives each flag a fixed place with a dash for false, so "-W-" also proves that the other two are
// off.
QString flagsText() { return QStringLiteral("%1%2%3").arg(OS::isLinux ? "L" : "-", OS::isWindows ? "W" : "-", OS::isMac ? "M" : "-"); }

} // namespace

TEST(OSTest, FlagsReportTheOverriddenPlatformOnEveryThreadAndRestoreIt)
{
    EXPECT_EQ(flagsText(), "L--");
    {
        ScopedPlatformOverride windows(OS::Platform::Windows);
        EXPECT_EQ(flagsText(), "-W-");
        {
            ScopedPlatformOverride mac(OS::Platform::Mac);
            QString seenByWorker;
            QThread* worker = QThread::create([&seenByWorker] { seenByWorker = flagsText(); });
            worker->start();
            // The worker writes seenByWorker through a reference, so it must have ended before the
            // text is read.
            ASSERT_TRUE(worker->wait(10000));
            delete worker;
            EXPECT_EQ(seenByWorker, "--M");
        }
        EXPECT_EQ(flagsText(), "-W-");
    }
    EXPECT_EQ(flagsText(), "L--");
}

TEST(OSTest, NativeSeparatorsFollowTheRunningPlatform)
{
    const QString path = QStringLiteral("/tmp/a dir/b.exe");
    EXPECT_EQ(OS::toNativeSeparators(path), path);
    ScopedPlatformOverride windows(OS::Platform::Windows);
    EXPECT_EQ(OS::toNativeSeparators(path), "\\tmp\\a dir\\b.exe");
    EXPECT_EQ(OS::toNativeSeparators(QStringLiteral("C:\\x/y")), "C:\\x\\y");
}
