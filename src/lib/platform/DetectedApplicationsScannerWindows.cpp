/*
 * Runs the shared scan and adds no step of its own.
 */
#include "platform/DetectedApplicationsScannerWindows.h"

void DetectedApplicationsScannerWindows::scan() { DetectedApplicationsScanner::scan(); }
