#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Result.h"
#include "packages/ZipEntry.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class PackageMemberCheck;
class PackageTreePlan;

// Unpacks one downloaded package into the directory of the build being
// installed, by the package type of its feed entry. The program unpacks a
// zip itself and hands tar only the members of a tar.gz it read and
// accepted; 7-Zip on Windows and hdiutil on macOS do the rest. Nothing is
// ever written outside the target directory. A tar.gz or zip that is
// refused or fails leaves nothing there; other failures may leave a
// partial result for the caller to deal with.
class ApplicationPackageExtractor {
public:
    ApplicationPackageExtractor(const RemoteFeedItem& item, const QString& packageFile, const QString& targetDirectory);

    // Long enough for the largest tool packages on a slow disk; a child that
    // hangs beyond it is killed.
    static constexpr int EXTRACT_TIMEOUT_MS = 1200000;

    Result<void> extract();

private:
    Result<void> targz_execute();
    Result<void> targz_execute_unix();
    Result<void> targz_execute_win32();

    Result<void> zip_execute();
    Result<void> zip_execute_unix();
    Result<void> sevenzip_execute_win32();
    Result<void> nsis_extract_execute();
    // 7-Zip ships beside the program on Windows.
    static QString sevenZipPath();
    // Judges and places every member of a zip before anything is written;
    // the first refusal refuses the package.
    static Result<void> zip_placeMembers(QVector<ZipEntry>& entries, PackageMemberCheck& check, PackageTreePlan& plan);
    Result<void> zip_unreadable(const QString& readerError);

    Result<void> targz_streamInto(
        const QString& tar, const QStringList& options, const QString& staging, PackageMemberCheck& check, PackageTreePlan& plan);
    Result<void> targz_unreadable(const QString& tar, const QString& readerError);
    // After extracting: a marker the package brought fails it.
    Result<void> refuseMarker() const;
    QString refusal(const QString& reason) const;
    // The package as the user knows it, for sentences: the tool and the
    // package's own file name, never the place it was downloaded to.
    QString packageName() const;
    // Runs an archive tool's listing to its end and returns what it printed.
    static Result<QByteArray> runListing(const QString& program, const QStringList& arguments);
    // After 7-Zip: lifts the content of top-level directories into the
    // target directory, "strip_directories" levels deep. The program's own
    // unpacking strips while it places the members.
    Result<void> stripDirectories() const;
    Result<void> stripDirectory(const QString& name) const;

    Result<void> dmg_execute();
    Result<void> dmg_executeWithMount(const QDir& mountDirectory);
    Result<void> dmg_unmount(const QString& hdiutil, const QDir& mountDirectory);

    Result<QString> copyExecutable_execute();
    Result<void> appImage_execute();

    // Runs a program with the extractor's 20-minute limit; it ends with the
    // program, and a failure carries the last lines of its error output.
    Result<void> executeProcess(
        const QString& program, const QStringList& arguments, const std::function<void(const QString&)>& stdoutCallback = {});

    const RemoteFeedItem m_item;
    const QFileInfo m_packageFile;
    const QDir m_targetDirectory;
    const QString m_targetPath;
    const QString m_packagePath;
};
