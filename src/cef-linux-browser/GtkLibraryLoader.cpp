/*
 * Forwards to the system's dynamic loader and keeps the loader in use in one atomic pointer, which
 * exchange swaps and current reads.
 */
#include "GtkLibraryLoader.h"

#include <atomic>

#include <dlfcn.h>

namespace {

GtkLibraryLoader systemLoader;
std::atomic<GtkLibraryLoader*> activeLoader { &systemLoader };

} // namespace

void* GtkLibraryLoader::open(const char* fileName) { return dlopen(fileName, RTLD_LAZY | RTLD_LOCAL); }

void* GtkLibraryLoader::symbol(void* library, const char* name) { return dlsym(library, name); }

void GtkLibraryLoader::close(void* library) { dlclose(library); }

QString GtkLibraryLoader::lastError()
{
    // Reading dlerror also clears it, so a second call without a new failure gives "".
    const char* error = dlerror();
    return error ? QString::fromLocal8Bit(error) : QString();
}

GtkLibraryLoader* GtkLibraryLoader::current() { return activeLoader.load(); }

GtkLibraryLoader* GtkLibraryLoader::exchange(GtkLibraryLoader* loader) { return activeLoader.exchange(loader ? loader : &systemLoader); }
