// Where the keyboard is, in the real engine: the list drawn again around
// the control the user is on leaves the focus there, the very element,
// without one focus event (a screen reader says nothing again); a menu that
// the focus leaves closes.
#include "PanelEngine.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

class PageFocus : public PanelEngine {
protected:
    void SetUp() override { resetPanel(); }

    // The local list of the fixture's model replaced by these rows.
    static QJsonObject withLocal(const QJsonArray& rows)
    {
        QJsonObject model = fixtureModelObject();
        model.insert(QStringLiteral("local"), rows);
        model.insert(QStringLiteral("default_updates"), QJsonObject { { "count", 0 } });
        return model;
    }

    // An installed tool like the fixture's demo IDE, with its own key and
    // name, that starts with one click (Launch).
    static QJsonObject launchable(const QString& id, const QString& name)
    {
        QJsonObject tool = fixtureModelObject().value(QStringLiteral("local")).toArray().at(0).toObject();
        QJsonObject feed = tool.value(QStringLiteral("feed_item")).toObject();
        feed.insert(QStringLiteral("id"), id);
        feed.insert(QStringLiteral("name"), name);
        tool.insert(QStringLiteral("feed_item"), feed);
        tool.insert(QStringLiteral("key"), QStringLiteral("local-%1-ch-0").arg(id));
        tool.insert(QStringLiteral("display_path"), QStringLiteral("~/tools/%1/ch-0/1.0").arg(id));
        tool.remove(QStringLiteral("default_update"));
        return tool;
    }

    static QJsonObject working(QJsonObject tool, const QString& progressId)
    {
        tool.insert(QStringLiteral("progress"),
            QJsonObject { { "working", true }, { "progress_id", progressId }, { "workitem", "Updating…" }, { "cancelable", true } });
        return tool;
    }

    // Return on the row's ⋯: its menu opens with the focus on its first item.
    bool openMenuByKeyboard(const QString& key)
    {
        inPage(QStringLiteral("document.querySelector('[data-action=\"menu\"][data-key=\"%1\"]').focus(); return {};").arg(key));
        press(Qt::Key_Return);
        return waitUntil([&] { return focused().startsWith(QStringLiteral("launch:%1:").arg(key)); });
    }

    static QString quoted(const QString& text)
    {
        return QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }
};

// Each control the user may be on, with its row.
struct Place {
    const char* name;
    QString action;
    QJsonObject row;
};

// Each change of the list around the user's row: what the program sends,
// and what shows once it is drawn.
struct Change {
    const char* name;
    std::function<void()> send;
    QString drawn;
};

TEST_F(PageFocus, TheFocusStaysOnItsControlWhileTheRowsAroundItChange)
{
    const QJsonObject above = working(launchable(QStringLiteral("demo-go"), QStringLiteral("Demo Go")), QStringLiteral("p-50"));
    const QJsonObject below = launchable(QStringLiteral("demo-rust"), QStringLiteral("Demo Rust"));
    const QJsonObject added = launchable(QStringLiteral("demo-zig"), QStringLiteral("Demo Zig"));
    QJsonObject aboveFailed = above;
    aboveFailed.remove(QStringLiteral("progress"));
    const QJsonObject cli = fixtureModelObject().value(QStringLiteral("local")).toArray().at(1).toObject();
    const QJsonObject ide = launchable(QStringLiteral("demo-ide"), QStringLiteral("Demo IDE"));
    const Place places[] = {
        { "Cancel", QStringLiteral("primary"), cli },
        { "Launch", QStringLiteral("primary"), ide },
        { "⋯", QStringLiteral("menu"), ide },
    };
    for (const Place& place : places) {
        const QJsonObject& row = place.row;
        const auto list = [this](const QJsonArray& rows) { signal(QStringLiteral("refreshApplicationsList"), withLocal(rows)); };
        const Change changes[] = {
            { "the row above removed",
                [&] {
                    list({ row, below });
                },
                QStringLiteral("return !document.querySelector('[data-row=\"local-demo-go-ch-0\"]');") },
            { "the row below removed",
                [&] {
                    list({ above, row });
                },
                QStringLiteral("return !document.querySelector('[data-row=\"local-demo-rust-ch-0\"]');") },
            { "a row added above",
                [&] {
                    list({ added, above, row, below });
                },
                QStringLiteral("return !!document.querySelector('[data-row=\"local-demo-zig-ch-0\"]');") },
            { "an error on the row above",
                [&] {
                    signal(QStringLiteral("totalProgress"),
                        QJsonObject { { "type", "HIDDEN" }, { "current", 0 }, { "all", 0 },
                            { "subprogress",
                                QJsonArray { QJsonObject { { "id", "p-50" }, { "type", "INDETERMINATE" },
                                    { "error", "Download failed: Connection refused" } } } } });
                    list({ aboveFailed, row, below });
                },
                QStringLiteral("return !!document.querySelector('[data-row=\"local-demo-go-ch-0\"] [role=\"alert\"]');") },
        };
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.name) + ", on " + place.name);
            resetPanel();
            const QString key = row.value(QStringLiteral("key")).toString();
            list({ above, row, below });
            const QString control = QStringLiteral("[data-row=\"%1\"] [data-action=\"%2\"]").arg(key, place.action);
            ASSERT_TRUE(
                waitInPage(QStringLiteral("return document.querySelectorAll('[data-row]').length === 5 && !!document.querySelector(%1);")
                               .arg(quoted(control))));
            // The control focused, and every row of the list watched: a row
            // taken out and put back is a row moved.
            const QJsonObject marked = inPage(QStringLiteral(R"(
                const control = document.querySelector(%1);
                control.focus();
                window.watched = { control, label: control.getAttribute('aria-label'), focusEvents: 0, moved: [] };
                for (const type of ['focusout', 'blur', 'focusin']) control.addEventListener(type, () => { window.watched.focusEvents += 1; });
                window.watched.observer = new MutationObserver((records) => records.forEach((r) => r.removedNodes.forEach((n) => {
                    if (n.nodeType === 1 && (n.matches('[data-row], [role="alert"]') || n.contains(control))) window.watched.moved.push(n.dataset.row ?? n.outerHTML.slice(0, 60));
                })));
                window.watched.observer.observe(document.getElementById('region-screen'), { childList: true, subtree: true });
                return { focused: document.activeElement === control, label: window.watched.label };)")
                                                  .arg(quoted(control)));
            ASSERT_TRUE(marked.value(QStringLiteral("focused")).toBool()) << compact(marked).toStdString();
            change.send();
            ASSERT_TRUE(waitInPage(change.drawn));
            const QJsonObject seen = inPage(QStringLiteral(R"(
                const w = window.watched;
                w.observer.disconnect();
                // A row that is gone was removed, not moved.
                const moved = w.moved.filter((key) => document.querySelector(`[data-row="${key}"]`));
                return { same: document.activeElement === w.control, connected: w.control.isConnected, focusEvents: w.focusEvents, moved,
                         label: document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName };)"));
            EXPECT_TRUE(seen.value(QStringLiteral("same")).toBool()) << compact(seen).toStdString();
            EXPECT_TRUE(seen.value(QStringLiteral("connected")).toBool());
            EXPECT_EQ(seen.value(QStringLiteral("focusEvents")).toInt(), 0) << compact(seen).toStdString();
            EXPECT_EQ(seen.value(QStringLiteral("moved")).toArray(), QJsonArray()) << compact(seen).toStdString();
        }
    }
    resetPanel();
}

// A menu closes when the focus leaves it: by Tab (to the control after the
// menu) or Shift+Tab (to its button), or moved to another control as a
// screen reader moves it.
TEST_F(PageFocus, FocusLeavingAMenuClosesIt)
{
    const QString ide = QStringLiteral("local-demo-ide-ch-0");
    const struct {
        const char* name;
        std::function<void()> leave;
        QString focusedAfter;
    } ways[] = {
        { "Tab", [this] { press(Qt::Key_Tab); }, QStringLiteral("primary:local-demo-cli-ch-0:") },
        { "Shift+Tab", [this] { press(Qt::Key_Tab, Qt::ShiftModifier); }, QStringLiteral("menu:%1:").arg(ide) },
        { "the focus moved to another control",
            [this] { inPage(QStringLiteral("document.querySelector('[data-action=\"refresh\"]').focus(); return {};")); },
            QStringLiteral("refresh::") },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        resetPanel();
        ASSERT_TRUE(openMenuByKeyboard(ide)) << focused().toStdString();
        way.leave();
        EXPECT_TRUE(waitUntil([&] { return focused() == way.focusedAfter; })) << focused().toStdString();
        EXPECT_TRUE(waitInPage(
            QStringLiteral("return !document.querySelector('.menu') && document.querySelector('[data-action=\"menu\"][data-key=\"%1\"]')"
                           ".getAttribute('aria-expanded') === 'false';")
                .arg(ide)));
        EXPECT_EQ(focused(), way.focusedAfter);
    }
}

// Leaving a tool's settings, by Escape or by ‹ Back, puts the focus back on
// the ⋯ that opened them, not at the top of the list.
TEST_F(PageFocus, LeavingAToolsSettingsGoesBackToItsMenuButton)
{
    const QString ide = QStringLiteral("local-demo-ide-ch-0");
    const struct {
        const char* name;
        std::function<void()> leave;
    } ways[] = {
        { "Escape", [this] { press(Qt::Key_Escape); } },
        { "‹ Back",
            [this] {
                inPage(QStringLiteral("document.querySelector('.subheader [data-action=\"screen\"]').focus(); return {};"));
                press(Qt::Key_Return);
            } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        resetPanel();
        ASSERT_TRUE(openMenuByKeyboard(ide)) << focused().toStdString();
        inPage(QStringLiteral("document.querySelector('.menu [data-action=\"tool-settings\"]').focus(); return {};"));
        press(Qt::Key_Return);
        ASSERT_TRUE(waitInPage(QStringLiteral("return !!document.querySelector('[data-form=\"ide\"]');")));
        way.leave();
        ASSERT_TRUE(waitInPage(QStringLiteral("return !!document.getElementById('panel-tools');")));
        EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("menu:%1:").arg(ide); })) << focused().toStdString();
    }
}

// "Read the user agreement" hands the focus to the agreement's text that
// takes its place, not to Accept; Shift+Tab from inside the text goes round
// to the sheet's last control, never behind the sheet.
TEST_F(PageFocus, TheAgreementLinkHandsTheFocusToTheAgreement)
{
    queries->answers.insert(QStringLiteral("getUserAgreement"), "<h3>User agreement</h3><p>Use it well.</p>");
    // The page keeps an agreement it was shown: a fresh one shows the link.
    reloadPanel();
    signal(QStringLiteral("settingsChanged"), QJsonObject { { "autostart", true }, { "privacy_policy", QJsonObject() } });
    ASSERT_TRUE(waitInPage(QStringLiteral("return !!document.querySelector('[data-action=\"privacy-read\"]');")));
    // The frame's keys reach it once its text is loaded.
    inPage(QStringLiteral(R"(window.agreementLoaded = false;
        document.addEventListener('load', (e) => { if (e.target.tagName === 'IFRAME') window.agreementLoaded = true; }, true);
        document.querySelector('[data-action="privacy-read"]').focus(); return {};)"));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitInPage(QStringLiteral("return !!document.querySelector('.sheet iframe') && window.agreementLoaded;")));
    EXPECT_TRUE(waitUntil([this] { return focused() == QStringLiteral("IFRAME::"); })) << focused().toStdString();
    EXPECT_FALSE(queries->methods.contains(QStringLiteral("hvPrivacyPolicyAccepted")));
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([this] { return focused() == QStringLiteral("privacy-accept::"); })) << focused().toStdString();
    resetPanel();
}

} // namespace
