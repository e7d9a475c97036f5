#pragma once

class Capabilities;

// The start-up lines of the log: who runs where with what.
namespace StartupReport {
// Everything of the banner from the separator line to the command line.
void logBanner();
// The User-Agent and what Qt's TLS backend reports.
void logUserAgentAndSsl();
// Keeps TLS at 1.2 or later unless the backend cannot take that setting.
void configureTlsFloor();
// The TLS library's own idea of its configuration and certificate stores.
void logOpenSslReport();
} // namespace StartupReport
