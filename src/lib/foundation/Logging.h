#pragma once

#include <QDir>
#include <QString>
#include <QtGlobal>

// Sets the logs directory (logPath, or "logs" under the per-user application
// data directory when empty), writes the held records there, installs the
// message handler and returns the path of "log.txt".
QString initialize_logging(bool perFileLogging, const QString& logPath);

// Keeps the records from now on in memory, formatted as they come (in debug
// mode also echoed to standard output), for a start that does not know yet
// whether it is the first one: the first writes them with initialize_logging,
// a later one, which only hands over, drops them and writes no log.
void hold_log_records(bool perFileLogging);
void drop_held_log_records();

// The logs directory; the current directory before initialisation.
QDir getLogsHome();

// One log line without a line end; with colors it carries ANSI sequences.
QString format_log_message(
    const QtMsgType& type, const QMessageLogContext& context, const QString& message, const QString& sourceName, bool colors);

// The base name of the record's source file with ".cpp" removed.
QString get_context_filename(const QMessageLogContext& context);

// Prints every record to standard output as debug mode echoes it; no files.
void initialize_logging_for_tests();
