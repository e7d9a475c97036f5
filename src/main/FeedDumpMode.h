#pragma once

class QCoreApplication;

// Runs the hidden feed dump mode in the application's event loop and returns
// the mode's exit code.
int runFeedDumpMode(QCoreApplication& application);
