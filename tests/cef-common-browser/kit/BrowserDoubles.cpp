/*
 * Holds the bodies of the doubles that do more than return a constant: calls are appended to lists
 * in the order they come, for the tests to read. Text passes through UTF-16 where it may hold any
 * character, so it reaches the QString unchanged.
 */
#include "BrowserDoubles.h"

void FakeFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line)
{
    (void)script_url;
    (void)start_line;
    scripts << QString::fromStdU16String(code.ToString16());
}

void FakeFrame::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message)
{
    // Both lists grow together, so entry i of one belongs to entry i of the other.
    targets << target_process;
    messages << message;
}

void FakeHost::RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
    const std::vector<CefString>& accept_filters, int selected_accept_filter, CefRefPtr<CefRunFileDialogCallback> callback)
{
    dialogs << FileDialogRequest { mode, QString::fromStdU16String(title.ToString16()),
        QString::fromStdU16String(default_file_path.ToString16()), accept_filters.size(), selected_accept_filter, callback };
}

FakeBrowser::FakeBrowser()
    : host(new FakeHost())
    , frame(new FakeFrame())
{
}

bool RecordingRouter::AddHandler(Handler* handler, bool first)
{
    // Keeps the order in which a router would ask its handlers, with a "first" handler ahead of
    // those already there.
    if (first)
        handlers.prepend(handler);
    else
        handlers.append(handler);
    events << (first ? QStringLiteral("addFirst") : QStringLiteral("add"));
    return true;
}

bool RecordingRouter::RemoveHandler(Handler* handler)
{
    // Recorded even when the handler was not registered; the result tells the two cases apart.
    events << QStringLiteral("remove");
    return handlers.removeAll(handler) > 0;
}

bool RecordingRouter::OnProcessMessageReceived(
    CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId, CefRefPtr<CefProcessMessage> message)
{
    const QString name = QString::fromStdString(message->GetName().ToString());
    messages << name;
    return name == ownMessage;
}

bool RecordingDialogHandler::OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
    const CefString& default_file_path, const std::vector<CefString>& accept_filters, int selected_accept_filter,
    CefRefPtr<CefFileDialogCallback> callback)
{
    (void)browser;
    // The callback stays null, because the request's field is of the type that RunFileDialog takes
    // and not of this one.
    requests << FileDialogRequest { mode, QString::fromStdU16String(title.ToString16()),
        QString::fromStdU16String(default_file_path.ToString16()), accept_filters.size(), selected_accept_filter, nullptr };
    if (answer.isEmpty())
        callback->Cancel();
    else
        callback->Continue(0, { CefString(answer.toStdU16String()) });
    // True tells the engine that the dialog is dealt with, so it shows none of its own.
    return true;
}

namespace {
// The delegate copies the description it is given.
CefWindowInfo& pageWindowInfo()
{
    // Built at the first call and then shared by every delegate made here.
    static CefWindowInfo info = [] {
        CefWindowInfo bounds;
        bounds.x = 40;
        bounds.y = 40;
        bounds.width = 440;
        bounds.height = 700;
        return bounds;
    }();
    return info;
}
} // namespace

DialogRecordingGUI::DialogRecordingGUI()
    : HandlerGUILinux(pageWindowInfo(), true)
{
}
