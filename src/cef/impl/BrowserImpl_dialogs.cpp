/*
 * Handles file choosing in two directions: the application asks for a dialog through
 * RunFileDialog, or the page asks for files through onChooseFiles. Both offer the request to the
 * client's dialog handler first and get the result through a callback object that reports once.
 * RunFileDialog answers later and falls back on the toolkit's dialogs, while onChooseFiles must
 * return the files to its caller and so waits in a nested event loop.
 */
#include "impl/BrowserImpl.h"

#include "impl/TextConversion.h"
#include "impl/ViewImpl.h"

#include <QEventLoop>
#include <QFileDialog>

namespace cefimpl {

namespace {

    // Answers a file dialog once, whichever way it ends.
    class FileDialogCallbackImpl : public CefFileDialogCallback {
    public:
        explicit FileDialogCallbackImpl(std::function<void(bool, std::vector<CefString>)> done)
            : m_done(std::move(done))
        {
        }
        void Continue(int selected_accept_filter, const std::vector<CefString>& file_paths) override
        {
            (void)selected_accept_filter;
            finish(true, file_paths);
        }
        void Cancel() override { finish(false, {}); }
        // Letting go of the last reference counts as a cancel, so a handler that drops the
        // callback unanswered still ends the request. After Continue or Cancel this does nothing.
        ~FileDialogCallbackImpl() override { finish(false, {}); }

    private:
        void finish(bool chosen, const std::vector<CefString>& paths)
        {
            if (!m_done)
                return;
            // Emptied before the call, so that a second answer, or the destructor running while
            // done is at work, finds nothing left to report.
            auto done = std::move(m_done);
            m_done = nullptr;
            done(chosen, paths);
        }
        std::function<void(bool, std::vector<CefString>)> m_done;
        IMPLEMENT_REFCOUNTING(FileDialogCallbackImpl);
    };

} // namespace

void BrowserImpl::RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
    const std::vector<CefString>& accept_filters, int selected_accept_filter, CefRefPtr<CefRunFileDialogCallback> callback)
{
    // Keeps the browser alive until the queued call has run.
    CefRefPtr<BrowserImpl> self(this);
    // Queued, so neither the handler nor a modal dialog runs inside the caller's own call. The
    // view is the receiver: if it is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(
        m_view,
        [self, mode, title, default_file_path, accept_filters, selected_accept_filter, callback] {
            auto answer = [callback](bool chosen, const std::vector<CefString>& paths) {
                if (callback)
                    callback->OnFileDialogDismissed(0, chosen ? paths : std::vector<CefString>());
            };
            CefRefPtr<CefDialogHandler> handler = self->m_client->GetDialogHandler();
            CefRefPtr<CefFileDialogCallback> done = new FileDialogCallbackImpl(answer);
            // True means the handler has taken over and will answer through done. On false the
            // same object serves the toolkit's dialog below.
            if (handler && handler->OnFileDialog(self.get(), mode, title, default_file_path, accept_filters, selected_accept_filter, done))
                return;
            // No handler took it: the toolkit's own dialog.
            const int type = mode & FILE_DIALOG_TYPE_MASK;
            const QString caption = qtText(title);
            const QString dir = qtText(default_file_path);
            std::vector<CefString> paths;
            if (type == FILE_DIALOG_OPEN_FOLDER) {
                const QString folder = QFileDialog::getExistingDirectory(nullptr, caption, dir);
                if (!folder.isEmpty())
                    paths.push_back(cefText(folder));
            } else if (type == FILE_DIALOG_OPEN_MULTIPLE) {
                for (const QString& file : QFileDialog::getOpenFileNames(nullptr, caption, dir))
                    paths.push_back(cefText(file));
            } else if (type == FILE_DIALOG_SAVE) {
                const QString file = QFileDialog::getSaveFileName(nullptr, caption, dir);
                if (!file.isEmpty())
                    paths.push_back(cefText(file));
            } else {
                const QString file = QFileDialog::getOpenFileName(nullptr, caption, dir);
                if (!file.isEmpty())
                    paths.push_back(cefText(file));
            }
            // A dismissed toolkit dialog leaves the list empty, which is how a cancel is
            // recognised here.
            if (paths.empty())
                done->Cancel();
            else
                done->Continue(0, paths);
        },
        Qt::QueuedConnection);
}

bool BrowserImpl::onChooseFiles(
    QWebEnginePage::FileSelectionMode mode, const QStringList& oldFiles, const QStringList& acceptedMimeTypes, QStringList& chosen)
{
    CefRefPtr<CefDialogHandler> handler = m_client->GetDialogHandler();
    if (!handler)
        return false;
    std::vector<CefString> filters;
    for (const QString& type : acceptedMimeTypes)
        filters.push_back(cefText(type));
    // Tells whether the handler answered inside OnFileDialog. Quitting a loop that has not started
    // has no effect, so running it after such an answer would wait for a quit that has already
    // passed.
    bool answered = false;
    QEventLoop loop;
    // Declared after answered and loop, and so destroyed before them: on the early return below,
    // the cancel from its destructor still finds both alive.
    CefRefPtr<CefFileDialogCallback> done
        = new FileDialogCallbackImpl([&answered, &chosen, &loop](bool picked, const std::vector<CefString>& paths) {
              answered = true;
              if (picked)
                  for (const CefString& path : paths)
                      chosen.append(qtText(path));
              loop.quit();
          });
    const FileDialogMode cefMode = mode == QWebEnginePage::FileSelectOpenMultiple ? FILE_DIALOG_OPEN_MULTIPLE : FILE_DIALOG_OPEN;
    if (!handler->OnFileDialog(this, cefMode, CefString(), oldFiles.isEmpty() ? CefString() : cefText(oldFiles.first()), filters, 0, done))
        return false;
    // Gives up this side's reference, so that the handler holds the last one. If the handler drops
    // it unanswered, the destructor cancels and the loop ends.
    done = nullptr;
    if (!answered)
        loop.exec();
    // True after a cancel too: the request was dealt with, and chosen is left as it was.
    return true;
}

} // namespace cefimpl
