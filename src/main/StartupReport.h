#pragma once

#include <QByteArray>
#include <QString>

class Capabilities;

// The start-up lines of the log: who runs where with what.
namespace StartupReport {
// Everything of the banner from the separator line to the command line.
void logBanner();

// What the TLS backend and the TLS library report, gathered once their
// loading and set-up are done.
struct TlsFacts {
    bool supported = false;
    long versionNumber = 0;
    QString versionString;
    long buildVersionNumber = 0;
    QString buildVersionString;
    // False where the backend cannot take a protocol floor (Secure Transport).
    bool floorSet = false;
    QByteArray openSslVersion;
    // Null when the library names none.
    QByteArray configFile;
};

// Loads and initialises the TLS backend and keeps TLS at 1.2 or later unless
// the backend cannot take that setting. Writes no log record itself, so that
// it can run on a thread beside the start and the records keep their order.
TlsFacts prepareTls();
// The User-Agent and what Qt's TLS backend reports.
void logUserAgentAndSsl(const TlsFacts& facts);
// What prepareTls did about the TLS floor.
void logTlsFloor(const TlsFacts& facts);
// The TLS library's own idea of its configuration and certificate stores.
void logOpenSslReport(const TlsFacts& facts);
} // namespace StartupReport
