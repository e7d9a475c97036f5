#pragma once

#include <QString>

#include <optional>

class CommandLine;
class QApplication;
class SingleApplicationInstanceController;

// The guard's key: the MD5 of the program's fixed identifier followed by the
// home folder, as 32 lower-case hexadecimal digits.
QString uniqueApplicationKey(const QString& homePath);

// What a later start says, on its standard error and on the running
// program's page, of an address of `length` UTF-8 bytes it could not hand over.
QString notHandedOverSentence(int length);

// Waits for an older process when asked to, then joins the single-instance
// guard. The first instance gets the controller; a later one forwards its
// arguments to the first and gets no value.
std::optional<SingleApplicationInstanceController*> ensureSingleInstance(QApplication* app, CommandLine* commandLine);
