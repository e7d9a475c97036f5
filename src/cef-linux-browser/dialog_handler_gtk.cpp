/*
 * Answers a page's request for a folder by running the desktop toolkit's chooser and handing the
 * chosen path to the callback. A request opens the two libraries, looks up the functions it needs,
 * initialises the toolkit if no earlier request did, runs the chooser and closes its handles. Each
 * path through the handler answers the callback once, with a path or a cancel, and returns true.
 * The flag toolkitInitialised is the only state that outlives a request.
 */
#include "dialog_handler_gtk.h"

#include "GtkLibraryLoader.h"

#include <QDebug>

#include <cstdlib>

namespace {

// The toolkit's own values.
constexpr int ACTION_SELECT_FOLDER = 2;
constexpr int RESPONSE_CANCEL = -6;
constexpr int RESPONSE_ACCEPT = -3;

using DialogNew = void* (*)(const char* title, void* parent, int action, const char* firstButton, ...);
using SetCurrentFolder = int (*)(void* chooser, const char* folder);
using DialogRun = int (*)(void* dialog);
using GetFilename = char* (*)(void* chooser);
using WidgetDestroy = void (*)(void* widget);
using InitCheck = int (*)(int* argc, char*** argv);
using Free = void (*)(void* memory);

// Once the toolkit has been initialised in this process it must stay loaded:
// unloading it and initialising a fresh copy crashes. These handles are never
// closed; each request still opens and closes its own.
bool toolkitInitialised = false;

bool ensureToolkitInitialised(GtkLibraryLoader* loader, void* gdk, void* gtk)
{
    // Set only after a successful start, so a failed attempt is tried again at the next request.
    if (toolkitInitialised)
        return true;
    const auto initCheck = reinterpret_cast<InitCheck>(loader->symbol(gtk, "gtk_init_check"));
    if (!initCheck) {
        qCritical() << "Failed to find required symbol" << loader->lastError();
        return false;
    }
    // gtk_init_check reports failure by its result, where gtk_init would end the process, for
    // example when there is no display.
    if (!initCheck(nullptr, nullptr)) {
        qCritical() << "Failed to initialise the folder chooser's toolkit";
        return false;
    }
    (void)gdk;
    // These extra opens are what keeps the libraries loaded once the request has closed its own
    // handles.
    loader->open("libgdk-3.so.0");
    loader->open("libgtk-3.so.0");
    toolkitInitialised = true;
    return true;
}

struct ChooserFunctions {
    DialogNew dialogNew = nullptr;
    SetCurrentFolder setCurrentFolder = nullptr;
    DialogRun dialogRun = nullptr;
    GetFilename getFilename = nullptr;
    WidgetDestroy widgetDestroy = nullptr;
};

// Every missing function is logged, not only the first.
bool lookUp(GtkLibraryLoader* loader, void* gtk, ChooserFunctions& functions)
{
    // Stays true only if every lookup succeeds, so the caller never runs a chooser with a null
    // function in the table.
    bool complete = true;
    auto take = [&](const char* name) {
        void* address = loader->symbol(gtk, name);
        if (!address) {
            qCritical() << "Failed to find required symbol" << loader->lastError();
            complete = false;
        }
        return address;
    };
    functions.dialogNew = reinterpret_cast<DialogNew>(take("gtk_file_chooser_dialog_new"));
    functions.setCurrentFolder = reinterpret_cast<SetCurrentFolder>(take("gtk_file_chooser_set_current_folder"));
    functions.dialogRun = reinterpret_cast<DialogRun>(take("gtk_dialog_run"));
    functions.getFilename = reinterpret_cast<GetFilename>(take("gtk_file_chooser_get_filename"));
    functions.widgetDestroy = reinterpret_cast<WidgetDestroy>(take("gtk_widget_destroy"));
    return complete;
}

// Blocks until the user answers. An empty result means no folder was chosen; otherwise it holds
// one path.
std::vector<CefString> runChooser(GtkLibraryLoader* loader, void* gtk, const ChooserFunctions& functions, const CefString& title)
{
    const std::string caption = title.empty() ? std::string("Open Folder") : title.ToString();
    // The variadic tail is pairs of button label and response, closed by a null pointer. The
    // toolkit reads until that null, so new buttons must go before it.
    void* chooser = functions.dialogNew(caption.c_str(), nullptr, ACTION_SELECT_FOLDER, "Cancel", RESPONSE_CANCEL, "Open", RESPONSE_ACCEPT,
        static_cast<const char*>(nullptr));
    functions.setCurrentFolder(chooser, getenv("HOME"));
    std::vector<CefString> paths;
    // Closing the window gives a response other than accept, so it counts as a cancel.
    if (functions.dialogRun(chooser) == RESPONSE_ACCEPT) {
        if (char* fileName = functions.getFilename(chooser)) {
            // The path is copied here because the toolkit's string is freed next.
            paths.push_back(CefString(std::string(fileName)));
            if (const auto freeText = reinterpret_cast<Free>(loader->symbol(gtk, "g_free")))
                freeText(fileName);
        }
    }
    functions.widgetDestroy(chooser);
    return paths;
}

} // namespace

bool ClientDialogHandlerGtk::OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
    const CefString& default_file_path, const std::vector<CefString>& accept_filters, int selected_accept_filter,
    CefRefPtr<CefFileDialogCallback> callback)
{
    (void)browser, (void)default_file_path, (void)accept_filters, (void)selected_accept_filter;
    // The mode can carry flag bits beside its type; only the type decides.
    if ((mode & FILE_DIALOG_TYPE_MASK) != FILE_DIALOG_OPEN_FOLDER) {
        callback->Cancel();
        return true;
    }
    GtkLibraryLoader* loader = GtkLibraryLoader::current();
    void* gdk = loader->open("libgdk-3.so.0");
    if (!gdk) {
        qCritical() << "Can't locate" << loader->lastError();
        callback->Cancel();
        return true;
    }
    void* gtk = loader->open("libgtk-3.so.0");
    if (!gtk) {
        qCritical() << "Can't locate" << loader->lastError();
        loader->close(gdk);
        callback->Cancel();
        return true;
    }
    ChooserFunctions functions;
    // The lookup comes first, so a library that lacks a function is never initialised. After
    // either failure the handles are closed in the reverse of the order they were opened.
    if (!lookUp(loader, gtk, functions) || !ensureToolkitInitialised(loader, gdk, gtk)) {
        callback->Cancel();
        loader->close(gtk);
        loader->close(gdk);
        return true;
    }
    const std::vector<CefString> paths = runChooser(loader, gtk, functions, title);
    if (paths.empty())
        callback->Cancel();
    else
        callback->Continue(0, paths);
    loader->close(gtk);
    loader->close(gdk);
    return true;
}
