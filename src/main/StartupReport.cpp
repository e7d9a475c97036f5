/*
 * Writes a description of the run to the log: system, environment, command line and TLS libraries.
 * The TLS part has two stages: prepareTls changes the process-wide TLS settings and returns what
 * it learned as a value, and the log functions that take this value turn it into records later, so
 * prepareTls has to finish first. The banner needs none of it and can be written beforehand. The
 * report on OpenSSL also asks the crypto library and the environment directly at the moment it is
 * written.
 */
#include "StartupReport.h"

#include "EnvironmentDump.h"
#include "ProgramArguments.h"
#include "foundation/Build.h"
#include "foundation/LogText.h"
#include "foundation/OS.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSysInfo>

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

namespace StartupReport {

namespace {

    // Takes the part after the first equals sign from the entry that EnvironmentDump builds, so
    // the log shows the value in that form and not as read. A null name or an unset variable gives
    // the placeholder; a variable that is set but empty does not.
    QString environmentValue(const char* name)
    {
        if (!name || !qEnvironmentVariableIsSet(name))
            return QStringLiteral("<not_present>");
        // With no end given, section runs to the end of the text, so equals signs inside the value
        // survive: "A=b=c" gives "b=c".
        return EnvironmentDump::entry(QString::fromLatin1(name), qEnvironmentVariable(name)).section(QLatin1Char('='), 1);
    }

    // A protocol address on the command line can carry a sign-in code in its
    // query, blanks and quotes included: the log shows the parameter names only.
    QStringList argumentsForLog() { return hideUrlQueries(ProgramArguments::all()); }

    // A null path counts as missing. QFileInfo::exists is true for directories too, so the same
    // check serves the certificate folder.
    bool fileExists(const char* path) { return path && QFileInfo::exists(QString::fromLocal8Bit(path)); }

} // namespace

void logBanner()
{
    qInfo() << "=============================================";
    if (Build::isSNAPSHOT)
        qInfo() << "Starting application. Version" << Build::Version << "built on" << Build::BuildDate << "SNAPSHOT";
    else
        qInfo() << "Starting application. Version" << Build::Version << "built on" << Build::BuildDate;
    qInfo() << "OS kernel" << QSysInfo::kernelType() << QSysInfo::kernelVersion() << "on" << QSysInfo::currentCpuArchitecture();
    if (OS::isLinux)
        qInfo().noquote() << "glibc version" << OS::glibcVersion;
    // The Qt this program was built against; the loaded library may be newer.
    qInfo() << "Qt Framework version" << QStringLiteral(QT_VERSION_STR);
    qInfo() << "Process environment variables:";
    // Without noquote, QDebug would put each entry in quotes and escape its special characters.
    for (const QString& entry : EnvironmentDump::entries(QProcessEnvironment::systemEnvironment()))
        qInfo().noquote() << QStringLiteral("  ") + entry;
    qInfo() << "commandline:" << argumentsForLog();
}

TlsFacts prepareTls()
{
    TlsFacts facts;
    facts.supported = QSslSocket::supportsSsl();
    facts.versionNumber = QSslSocket::sslLibraryVersionNumber();
    facts.versionString = QSslSocket::sslLibraryVersionString();
    facts.buildVersionNumber = QSslSocket::sslLibraryBuildVersionNumber();
    facts.buildVersionString = QSslSocket::sslLibraryBuildVersionString();
    // The backend is recognised by its build version string, whatever the case of its letters.
    // logTlsFloor relies on this flag to tell which of its two messages applies.
    facts.floorSet = !facts.buildVersionString.contains(QLatin1String("Secure Transport"), Qt::CaseInsensitive);
    if (facts.floorSet) {
        // defaultConfiguration returns a copy, so the floor takes effect only when the copy is set
        // again as the default. Sockets that already exist keep the configuration they have.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    // Qt's TLS layer has loaded the TLS library and initialised it by now;
    // the version and configuration facts below are the crypto library's,
    // which the program links itself. The TLS library stays Qt's to load,
    // on this thread rather than with the program's own libraries.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    facts.openSslVersion = OpenSSL_version(OPENSSL_VERSION);
    // The "get1" call hands over an allocated string that must be freed with OPENSSL_free. The
    // byte array takes its own copy first; a null pointer leaves it null, and OPENSSL_free accepts
    // null.
    char* configFile = CONF_get1_default_config_file();
    facts.configFile = configFile;
    OPENSSL_free(configFile);
    return facts;
}

void logUserAgentAndSsl(const TlsFacts& facts)
{
    qInfo() << "User-Agent:" << Build::UserAgent;
    qInfo() << "Support SSL:" << facts.supported;
    qInfo() << "SSL Version Number:" << facts.versionNumber;
    qInfo() << "SSL Version String:" << facts.versionString;
    qInfo() << "SSL Build Version Number:" << facts.buildVersionNumber;
    qInfo() << "SSL Build Version String:" << facts.buildVersionString;
}

void logTlsFloor(const TlsFacts& facts)
{
    // The flag starts as false, so facts that did not come from prepareTls would be reported as
    // Secure Transport.
    if (!facts.floorSet) {
        qInfo() << "Using 'Secure Transport' for SSL sockets, do not set minimal protocol version (seems to be broken "
                   "in Qt/Secure Transport)";
        return;
    }
    qInfo() << "Configuring SSL library for accepting TLS 1.2 or later only";
}

void logOpenSslReport(const TlsFacts& facts)
{
    qInfo() << "Bundled OpenSSL version" << facts.openSslVersion.constData();
    // constData of a null byte array points to an empty string, not to null, so the "no file
    // named" case is turned back into a null pointer here, which fileExists answers with false.
    const char* configFile = facts.configFile.isNull() ? nullptr : facts.configFile.constData();
    qInfo() << "Bundled OpenSSL default config location" << configFile << "exists?" << fileExists(configFile);

    // OpenSSL itself names the variables that override its built-in certificate paths, so each
    // variable is logged beside the default it replaces.
    const char* fileVariable = X509_get_default_cert_file_env();
    qInfo() << "Bundled OpenSSL ca file environment variable" << fileVariable << "value" << environmentValue(fileVariable);
    qInfo() << "Bundled OpenSSL default ca file" << X509_get_default_cert_file() << "exists?" << fileExists(X509_get_default_cert_file());
    const char* dirVariable = X509_get_default_cert_dir_env();
    qInfo() << "Bundled OpenSSL ca dir environment variable" << dirVariable << "value" << environmentValue(dirVariable);
    qInfo() << "Bundled OpenSSL default ca dir" << X509_get_default_cert_dir() << "exists?" << fileExists(X509_get_default_cert_dir());
}

} // namespace StartupReport
