#pragma once

// Registers the program's own types that queued signals carry between worker
// threads and the main thread, under the names their signal signatures use.
// Called once at start-up, before the managers that emit them exist.
void qRegisterMetaTypes();
