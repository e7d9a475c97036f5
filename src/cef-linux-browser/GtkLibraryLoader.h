#pragma once

#include <QString>

// How the folder chooser reaches its toolkit: opening shared libraries,
// taking functions from them and closing them again, with the loader's error
// text. The system's dynamic loader serves the program; tests put their own in
// its place to make the toolkit unloadable.
class GtkLibraryLoader {
public:
    virtual ~GtkLibraryLoader() = default;

    // Opened with lazy binding, local symbols; null on failure.
    virtual void* open(const char* fileName);
    virtual void* symbol(void* library, const char* name);
    virtual void close(void* library);
    // The text of the latest failure, "" when there was none.
    virtual QString lastError();

    // The loader in use; the system's unless a test has replaced it.
    static GtkLibraryLoader* current();
    // Puts `loader` in place (null restores the system's) and returns the
    // previous one.
    static GtkLibraryLoader* exchange(GtkLibraryLoader* loader);
};
