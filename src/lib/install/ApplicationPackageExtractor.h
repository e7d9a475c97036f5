#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Result.h"
#include "install/PackageMemberCheck.h"
#include "install/ZipExtractionPlan.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Unpacks one downloaded package into the directory of the build being
// installed, by the package type of its feed entry. External programs do the
// unpacking (tar, unzip; 7-Zip on Windows, hdiutil on macOS); this class
// assembles their command lines and tidies up the result. Nothing is ever
// written outside the target directory, and a partial result is left for
// the caller to deal with, except what a package that lies about its
// unpacked sizes wrote.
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
    // Refuses a zip archive before anything is written when a member name
    // climbs out of the target directory, or when the member check refuses it;
    // returns the members.
    Result<QList<PackageMember>> zip_checkMembers(const QString& unzip);
    Result<void> zip_extractSplit(const QString& unzip, const ZipExtractionPlan& plan, qint64 fileSizeLimit);
    // Runs the unpacking tool so that no file grows past the largest size
    // the listing states, and refuses the package, removing what the tool
    // wrote, when a file came out larger than its member states: the sizes
    // checked against the free space are the ones the archive claims.
    Result<void> extractWithinStatedSizes(
        const std::function<Result<void>(qint64 fileSizeLimit)>& unpack, const QList<PackageMember>& members, int strip);
    // How many unzip runs a split package gets.
    static int parallelUnzipRuns();

    Result<void> targz_streamInto(const QString& tar, const QStringList& options, const QString& staging, PackageMemberCheck& check);
    Result<void> targz_unreadable(const QString& tar, const QString& readerError);
    // After extracting: a marker the package brought fails it.
    Result<void> refuseMarker() const;
    // No set-user-id or set-group-id bit stays below `root`, and a special
    // file that got through anyway fails the package.
    Result<void> clearSetIdBits(const QString& root) const;
    // Moves every entry of `from` into `to`, never replacing anything there.
    static Result<void> moveChildren(const QString& from, const QString& to);
    QString refusal(const QString& reason) const;
    // Runs an archive tool's listing to its end and returns what it printed.
    static Result<QByteArray> runListing(const QString& program, const QStringList& arguments);
    // Lifts the content of top-level directories into the target directory,
    // "strip_directories" levels deep.
    Result<void> stripDirectories() const;
    Result<void> stripDirectory(const QString& name) const;

    Result<void> dmg_execute();
    Result<void> dmg_executeWithMount(const QDir& mountDirectory);
    Result<void> dmg_unmount(const QString& hdiutil, const QDir& mountDirectory);

    Result<QString> copyExecutable_execute();
    Result<void> appImage_execute();

    // Runs a program with the extractor's 20-minute limit; it ends with the
    // program, and a failure carries the last lines of its error output.
    Result<void> executeProcess(const QString& program, const QStringList& arguments,
        const std::function<void(const QString&)>& stdoutCallback = {}, qint64 fileSizeLimit = -1);

    const RemoteFeedItem m_item;
    const QFileInfo m_packageFile;
    const QDir m_targetDirectory;
    const QString m_targetPath;
    const QString m_packagePath;
};
