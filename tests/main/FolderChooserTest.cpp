#include "GtkLibraryLoader.h"
#include "dialog_handler_gtk.h"

#include "support/ChooserUser.h"
#include "support/MessageRecorder.h"
#include "support/PrivateDesktop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QX11Info>

#include <X11/Xlib.h>

#include <cstring>

namespace {

// What the chooser answered: nothing yet, cancelled, or the paths.
class RecordingCallback : public CefFileDialogCallback {
public:
    void Continue(int filterIndex, const std::vector<CefString>& paths) override
    {
        ++answers;
        this->filterIndex = filterIndex;
        for (const CefString& path : paths)
            this->paths << QString::fromStdString(path.ToString());
    }
    void Cancel() override
    {
        ++answers;
        cancelled = true;
    }

    int answers = 0;
    bool cancelled = false;
    int filterIndex = -1;
    QStringList paths;

private:
    IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// The system's loader, except that the libraries it is told to refuse are
// not found, and it counts what it opens and closes.
class TestLoader : public GtkLibraryLoader {
public:
    void* open(const char* fileName) override
    {
        if (refused.contains(QString::fromLatin1(fileName))) {
            refusedOpen = true;
            return nullptr;
        }
        void* library = GtkLibraryLoader::open(fileName);
        opened += library ? 1 : 0;
        return library;
    }
    void* symbol(void* library, const char* name) override
    {
        refusedOpen = false;
        if (missingSymbols.contains(QString::fromLatin1(name)))
            return nullptr;
        return GtkLibraryLoader::symbol(library, name);
    }
    void close(void* library) override
    {
        ++closed;
        GtkLibraryLoader::close(library);
    }
    QString lastError() override
    {
        if (refusedOpen)
            return QStringLiteral("test refuses to load it");
        return GtkLibraryLoader::lastError();
    }

    QStringList refused;
    QStringList missingSymbols;
    bool refusedOpen = false;
    int opened = 0;
    int closed = 0;
};

CefRefPtr<RecordingCallback> requestFolder(FileDialogMode mode, const QString& title, const QString& directory = QString())
{
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    CefRefPtr<ClientDialogHandlerGtk> handler = new ClientDialogHandlerGtk();
    EXPECT_TRUE(
        handler->OnFileDialog(nullptr, mode, CefString(title.toStdString()), CefString(directory.toStdString()), {}, 0, callback.get()));
    return callback;
}

// The toolkit's display: an X server of this test program's own. On the
// display the suite shares, other tests' windows take the keyboard focus
// from the chooser while its user types. The toolkit connects once, when it
// is first initialised, and stays connected: the server lives as long as
// this process (the connection held here keeps it up until then), and it is
// the display only while a chooser test runs, for the toolkit to find.
QString chooserDisplay()
{
    static const QString display = [] {
        auto* desktop = new PrivateDesktop();
        if (!desktop->startForTheProcess())
            return QString();
        if (!XOpenDisplay(desktop->display().toLatin1().constData()))
            return QString();
        return desktop->display();
    }();
    return display;
}

class FolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QX11Info::isPlatformX11())
            GTEST_SKIP() << "needs an X server";
        ASSERT_TRUE(QDir::home().mkpath(QStringLiteral("chosen")));
        ASSERT_FALSE(chooserDisplay().isEmpty()) << "no X server for the chooser";
        m_sharedDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", chooserDisplay().toLatin1());
    }
    void TearDown() override
    {
        GtkLibraryLoader::exchange(nullptr);
        if (!m_sharedDisplay.isEmpty())
            qputenv("DISPLAY", m_sharedDisplay);
    }

private:
    QByteArray m_sharedDisplay;
};

} // namespace

TEST_F(FolderChooserTest, AnswersTheFolderChosenFromHome)
{
    const QString elsewhere = QDir::tempPath();
    for (int round = 0; round < 2; ++round) {
        ChooserUser user(QStringLiteral("Pick a folder"),
            { QStringLiteral("ctrl+l"), QStringLiteral("type:chosen"), QStringLiteral("Return") }, chooserDisplay());
        const auto callback = requestFolder(FILE_DIALOG_OPEN_FOLDER, QStringLiteral("Pick a folder"), elsewhere);
        EXPECT_EQ(user.exitCode(), 0);
        EXPECT_EQ(callback->answers, 1);
        EXPECT_FALSE(callback->cancelled);
        EXPECT_EQ(callback->filterIndex, 0);
        EXPECT_EQ(callback->paths, QStringList { QDir::home().filePath(QStringLiteral("chosen")) }) << "round " << round;
    }
}

TEST_F(FolderChooserTest, CancellingOrClosingAnswersNothing)
{
    struct {
        const char* title;
        const char* shownTitle;
        const char* keys;
    } const cases[] = {
        { "", "Open Folder", "Escape" },
        { "Choose where tools go", "Choose where tools go", "Escape" },
    };
    for (const auto& c : cases) {
        ChooserUser user(QString::fromUtf8(c.shownTitle), { QString::fromLatin1(c.keys) }, chooserDisplay());
        const auto callback = requestFolder(FILE_DIALOG_OPEN_FOLDER, QString::fromUtf8(c.title));
        EXPECT_EQ(user.exitCode(), 0) << c.shownTitle;
        EXPECT_EQ(callback->answers, 1);
        EXPECT_TRUE(callback->cancelled);
        EXPECT_TRUE(callback->paths.isEmpty());
    }
}

// The guard against a test waiting for ever in the modal dialog: a user
// whose keys never answer it closes it at the deadline.
TEST_F(FolderChooserTest, AChooserLeftUnansweredIsClosedAtTheUsersDeadline)
{
    ChooserUser user(QStringLiteral("Nobody answers"), { QStringLiteral("shift") }, chooserDisplay(), 3000);
    const auto callback = requestFolder(FILE_DIALOG_OPEN_FOLDER, QStringLiteral("Nobody answers"));
    EXPECT_NE(user.exitCode(), 0);
    EXPECT_EQ(callback->answers, 1);
    EXPECT_TRUE(callback->cancelled);
}

TEST_F(FolderChooserTest, OtherFileDialogsAreRefusedWithoutChooser)
{
    TestLoader loader;
    GtkLibraryLoader::exchange(&loader);
    MessageRecorder log;
    const int modes[]
        = { FILE_DIALOG_OPEN, FILE_DIALOG_OPEN_MULTIPLE, FILE_DIALOG_SAVE, FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITEPROMPT_FLAG, 0x42 };
    for (const int mode : modes) {
        const auto callback = requestFolder(FileDialogMode(mode), QStringLiteral("Save as"));
        EXPECT_EQ(callback->answers, 1) << mode;
        EXPECT_TRUE(callback->cancelled) << mode;
    }
    EXPECT_EQ(loader.opened, 0);
    EXPECT_TRUE(log.messages(QtCriticalMsg).isEmpty());
}

TEST_F(FolderChooserTest, WithoutTheToolkitEveryRequestIsCancelledAndLogged)
{
    struct {
        QStringList refused;
        QStringList missingSymbols;
        QStringList logged;
    } const cases[] = {
        { { QStringLiteral("libgdk-3.so.0") }, {}, { QStringLiteral("Can't locate \"test refuses to load it\"") } },
        { { QStringLiteral("libgtk-3.so.0") }, {}, { QStringLiteral("Can't locate \"test refuses to load it\"") } },
        { {}, { QStringLiteral("gtk_dialog_run"), QStringLiteral("gtk_widget_destroy") },
            { QStringLiteral("Failed to find required symbol"), QStringLiteral("Failed to find required symbol") } },
    };
    for (const auto& c : cases) {
        TestLoader loader;
        loader.refused = c.refused;
        loader.missingSymbols = c.missingSymbols;
        GtkLibraryLoader::exchange(&loader);
        MessageRecorder log;
        const auto callback = requestFolder(FILE_DIALOG_OPEN_FOLDER, QStringLiteral("Pick a folder"));
        GtkLibraryLoader::exchange(nullptr);

        EXPECT_EQ(callback->answers, 1);
        EXPECT_TRUE(callback->cancelled);
        QStringList logged = log.messages(QtCriticalMsg);
        for (QString& line : logged)
            line = line.section(QLatin1Char(' '), 0, 4).startsWith(QLatin1String("Failed to find required symbol"))
                ? QStringLiteral("Failed to find required symbol")
                : line;
        EXPECT_EQ(logged, c.logged) << c.refused.join(',').toStdString();
        EXPECT_EQ(loader.closed, loader.opened) << "every library opened is closed again";
    }
}
