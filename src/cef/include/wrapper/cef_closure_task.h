#pragma once

#include "include/cef_task.h"

#include <functional>

// A task that runs a function, for CefPostTask and CefPostDelayedTask.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);
