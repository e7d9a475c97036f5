#pragma once

// The manager tests' world moved to the shared test support.
#include "support/ManagerWorld.h"
