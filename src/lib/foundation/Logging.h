#pragma once

#include <QDir>
#include <QString>
#include <QtGlobal>

// Sets the logs directory (logPath, or "logs" under the per-user application
// data directory when empty), installs the message handler and returns the
// path of "log.txt".
QString initialize_logging(bool perFileLogging, const QString& logPath);

// The logs directory; the current directory before initialisation.
QDir getLogsHome();

// One log line without a line end; with colors it carries ANSI sequences.
QString format_log_message(
    const QtMsgType& type, const QMessageLogContext& context, const QString& message, const QString& sourceName, bool colors);

// The base name of the record's source file with ".cpp" removed.
QString get_context_filename(const QMessageLogContext& context);

// Prints every record to standard output as debug mode echoes it; no files.
void initialize_logging_for_tests();
