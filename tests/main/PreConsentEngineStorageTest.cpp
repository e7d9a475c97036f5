#include "PreConsentEngineStorage.h"

#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString text(const CefString& value) { return QString::fromStdString(value.ToString()); }

} // namespace

// Before the agreement is answered the engine's profile lives in the user's
// private runtime folder: what an earlier such run left there goes first,
// and the folder goes at the end of the run that used it, and only then.
TEST(PreConsentEngineStorage, KeepsTheEnginesDataInTheRuntimeFolderForOneRun)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString folder = QDir(runtime.path()).filePath(QStringLiteral("halvorn-ambrel-engine"));
    ASSERT_EQ(PreConsentEngineStorage::folder(), folder);

    // Not used by this run yet: nothing is removed.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/cef-data/Session Storage")));
    PreConsentEngineStorage::removeIfUsed();
    EXPECT_TRUE(QFileInfo::exists(folder));

    CefSettings settings;
    settings.user_data_path = CefString(std::string("/home/user/.local/share/Halvorn/Ambrel/cef-data"));
    ASSERT_TRUE(PreConsentEngineStorage::redirect(settings));
    EXPECT_EQ(text(settings.user_data_path), folder + QStringLiteral("/cef-data"));
    EXPECT_EQ(text(settings.cache_path), folder + QStringLiteral("/cef-cache"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/cef-data"))) << "an earlier run's store was kept";

    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/cef-data/Session Storage")));
    PreConsentEngineStorage::removeIfUsed();
    EXPECT_FALSE(QFileInfo::exists(folder));
}
