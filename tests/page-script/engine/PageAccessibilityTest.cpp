// The page for every user, in the real engine: axe-core finds nothing to
// fault in any state, in either theme; the engine's own accessibility tree
// names every control once; a sheet hides and locks what is behind it; the
// live regions and alerts say what runs and what failed, once; the keyboard
// reaches everything and stays where the user works; and at twice the text
// size every name and control is whole and on screen.
#include "PanelEngine.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// The fixture's model with the available Demo DB at work under the progress id.
QJsonObject withDbWorking(QJsonObject model, const QString& id)
{
    QJsonArray remote = model.value(QStringLiteral("remote")).toArray();
    QJsonObject db = remote.at(0).toObject();
    db.insert(QStringLiteral("progress"),
        QJsonObject { { "working", true }, { "progress_id", id }, { "workitem", "Downloading…" }, { "cancelable", true } });
    remote.replace(0, db);
    model.insert(QStringLiteral("remote"), remote);
    return model;
}

QJsonObject totalOf(const QJsonObject& action)
{
    return QJsonObject { { "type", "NORMAL" }, { "current", action.value("current") }, { "all", action.value("all") },
        { "cancelable", true }, { "time", action.value("time") }, { "subprogress", QJsonArray { action } } };
}

class PageAccessibility : public PanelEngine {
protected:
    void SetUp() override { resetPanel(); }

    // axe-core in the page, once.
    bool loadAxe()
    {
        if (inPage(QStringLiteral("return { ok: typeof axe === 'object' };")).value(QStringLiteral("ok")).toBool())
            return true;
        QFile script(QStringLiteral(AMBREL_AXE_SCRIPT));
        if (!script.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "axe-core is not installed (" << AMBREL_AXE_SCRIPT << "): run scripts/page-lint.sh --install-only";
            return false;
        }
        page->run(QString::fromUtf8(script.readAll()));
        return waitInPage(QStringLiteral("return typeof axe === 'object';"));
    }

    // The fixture's Demo DB downloading, 45 % done.
    void showDbDownloading()
    {
        signal(QStringLiteral("refreshApplicationsList"), withDbWorking(fixtureModelObject(), QStringLiteral("p-8")));
        signal(QStringLiteral("totalProgress"),
            totalOf({ { "id", "p-8" }, { "name", "Demo DB 3.0 downloading…" }, { "type", "NORMAL" }, { "current", 45 }, { "all", 100 },
                { "time", 9000 }, { "error", "" } }));
    }

    // Opens the row's menu and chooses the item of that action, as clicks do.
    void chooseFromMenu(const QString& key, const QString& action)
    {
        inPage(QStringLiteral("document.querySelector('[data-action=\"menu\"][data-key=\"%1\"]').click(); return {};").arg(key));
        waitInPage(QStringLiteral("return !!document.querySelector('.menu');"));
        inPage(QStringLiteral("document.querySelector('.menu [data-action=\"%1\"]').click(); return {};").arg(action));
    }

    // Every rule of every impact level that the page breaks, as "rule
    // (impact): element: why" lines: axe's rules that it runs by default
    // and its experimental ones.
    QStringList axeViolations()
    {
        const QJsonObject result = ask(QStringLiteral("axe"), QStringLiteral(R"(axe.run(document, {
                rules: Object.fromEntries(axe.getRules(['experimental']).map((r) => [r.ruleId, { enabled: true }])),
                resultTypes: ['violations'] }).then((r) => ({
            passes: r.passes.length, list: r.violations.flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')}: ${n.failureSummary}`)) })))"));
        if (result.contains(QStringLiteral("error")))
            return { QStringLiteral("axe failed: ") + result.value(QStringLiteral("error")).toString() };
        QStringList lines;
        fprintf(stderr, "axe: %d rules passed, %d violations\n", result.value(QStringLiteral("passes")).toInt(),
            int(result.value(QStringLiteral("list")).toArray().size()));
        if (result.value(QStringLiteral("passes")).toInt() < 10)
            lines << QStringLiteral("axe checked almost nothing: %1 rules passed").arg(result.value(QStringLiteral("passes")).toInt());
        for (const QJsonValue& line : result.value(QStringLiteral("list")).toArray())
            lines << line.toString().simplified();
        return lines;
    }
};

// What tells each enabled control on screen from what it is on, measured
// in the page: a text field or a button with a border of its own by that
// border (3:1 against the colour behind it and its own fill), a filled one
// by its fill (3:1 against the colour behind it). Controls that are text
// alone (links, icons, tabs, menu items), the engine's own boxes and a
// control under the pointer are not counted.
const QString CONTROL_CONTRAST = QStringLiteral(R"(
    const rgba = (text) => { const v = (text.match(/[\d.]+/g) ?? [0, 0, 0, 0]).map(Number); return { c: v.slice(0, 3), a: v.length > 3 ? v[3] : 1 }; };
    const lum = (c) => c.map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; })
        .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
    const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)]; return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
    const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 1);
    const behind = (el) => {
        for (let e = el.parentElement; e; e = e.parentElement) { const b = rgba(getComputedStyle(e).backgroundColor); if (b.a === 1) return b.c; }
        return [255, 255, 255];
    };
    const name = (el) => `${el.tagName.toLowerCase()}[${el.dataset.action ?? el.name ?? ''}] "${(el.getAttribute('aria-label') || el.textContent || el.value).trim().slice(0, 30)}"`;
    const faults = [];
    let boundaries = 0;
    for (const el of document.querySelectorAll('button, input, select, textarea')) {
        if (el.disabled || el.getAttribute('aria-disabled') === 'true' || ['menuitem', 'tab'].includes(el.getAttribute('role'))) continue;
        // Under the pointer a control shows a state of its own; hidden, none.
        if (el.matches(':hover') || !el.getClientRects().length) continue;
        if (['checkbox', 'radio', 'hidden'].includes(el.type) || el.closest('.sr-only')) continue;
        const style = getComputedStyle(el);
        const outside = behind(el);
        const fill = rgba(style.backgroundColor);
        const border = rgba(style.borderTopColor);
        const bordered = parseFloat(style.borderTopWidth) > 0 && style.borderTopStyle !== 'none' && border.a > 0;
        if (bordered && !(fill.a === 1 && same(border.c, fill.c))) {
            boundaries += 1;
            const r = Math.min(ratio(border.c, outside), fill.a === 1 ? ratio(border.c, fill.c) : Infinity);
            if (r < 3) faults.push(`${name(el)}: border ${r.toFixed(2)}:1`);
        } else if (fill.a === 1 && !same(fill.c, outside)) {
            boundaries += 1;
            const r = ratio(fill.c, outside);
            if (r < 3) faults.push(`${name(el)}: fill ${r.toFixed(2)}:1`);
        }
    }
    return { faults, boundaries };)");

double luminance(QColor c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b)
{
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The contrast of a drawn text against the colour it is drawn on: the
// image's commonest colour is the ground, the pixel that stands out most
// from it the text (the engine's smoothing only lowers it).
double drawnContrast(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb ground = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(ground))
            ground = it.key();
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor(it.key()), QColor(ground)));
    return best;
}

const QString DB_KEY = QStringLiteral("new-demo-db");
const QString IDE_KEY = QStringLiteral("local-demo-ide-ch-0");

// One node of the engine's accessibility tree, as the desktop's
// accessibility bridge hands it to a screen reader.
struct Node {
    QAccessible::Role role;
    QString name;
    QString value;
    QAccessible::State state;
    // The range a value interface gives (what the bridge sends as the
    // object's minimum, current and maximum value); empty without one.
    QList<double> range;
    QString description;
};

// The engine's own objects have no type information for the sanitizer to check.
__attribute__((no_sanitize("vptr"))) void collect(QAccessibleInterface* node, QList<Node>& nodes, int depth = 0)
{
    if (!node || !node->isValid() || depth > 60)
        return;
    QList<double> range;
    // Asked here, not through the header's inline accessor, which the sanitizer would check.
    if (auto* value = static_cast<QAccessibleValueInterface*>(node->interface_cast(QAccessible::ValueInterface)))
        range = { value->minimumValue().toDouble(), value->currentValue().toDouble(), value->maximumValue().toDouble() };
    nodes << Node { node->role(), node->text(QAccessible::Name), node->text(QAccessible::Value), node->state(), range,
        node->text(QAccessible::Description) };
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), nodes, depth + 1);
}

// The tree of the window, once the engine has built it for an
// accessibility bridge that is active and it holds what ready looks for.
QList<Node> engineTree(QWidget* window, const std::function<bool(const QList<Node>&)>& ready)
{
    QAccessible::setActive(true);
    QList<Node> nodes;
    waitUntil(
        [&] {
            nodes.clear();
            collect(QAccessible::queryAccessibleInterface(window), nodes);
            return ready(nodes);
        },
        30000);
    return nodes;
}

QStringList namesOf(const QList<Node>& nodes, QAccessible::Role role)
{
    QStringList names;
    for (const Node& node : nodes)
        if (node.role == role)
            names << node.name;
    return names;
}

// In every state, in the engine's theme: axe, with its experimental rules,
// finds nothing to fault, and every field and button stands out from what
// it is on (CONTROL_CONTRAST).
TEST_F(PageAccessibility, AxeFindsNothingToFaultInAnyState)
{
    ASSERT_TRUE(loadAxe());
    queries->answers.insert(QStringLiteral("getOldVersions"), R"(["Demo IDE 2025.3 build 253.4100.12"])");
    queries->answers.insert(QStringLiteral("getUserAgreement"), "<!-- 1.0 -->\n<h3>User agreement</h3><p>Use it well.</p>");
    queries->answers.insert(QStringLiteral("installApplication"), "p-9");
    const QJsonObject model = fixtureModelObject();
    const QJsonObject db = model.value(QStringLiteral("remote")).toArray().at(0).toObject();
    const auto click = [this](const QString& selector) {
        inPage(QStringLiteral("document.querySelector(%1)?.click(); return {};")
                   .arg(QString::fromUtf8(QJsonDocument(QJsonArray { selector }).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    };
    const struct State {
        const char* name;
        std::function<void()> open;
        QString shownWhen;
    } states[] = {
        { "consent sheet",
            [&] {
                signal(QStringLiteral("settingsChanged"), QJsonObject { { "autostart", true }, { "privacy_policy", QJsonObject() } });
            },
            "!!document.querySelector('[data-action=\"privacy-accept\"]')" },
        { "consent sheet with the agreement",
            [&] {
                signal(QStringLiteral("settingsChanged"), QJsonObject { { "autostart", true }, { "privacy_policy", QJsonObject() } });
                waitInPage(QStringLiteral("return !!document.querySelector('[data-action=\"privacy-read\"]');"));
                click(QStringLiteral("[data-action=\"privacy-read\"]"));
            },
            "!!document.querySelector('.sheet iframe')" },
        { "agreement sheet",
            [&] {
                signal(QStringLiteral("askToAcceptLicenseAgreement"), QJsonObject { { "tool", db }, { "item", db.value("stable") } });
            },
            "!!document.querySelector('[data-action=\"agreement-accept\"]')" },
        { "list", [] {}, "!!document.querySelector('[data-list=\"remote\"]')" },
        { "row menu", [&] { click(QStringLiteral("[data-action=\"menu\"][data-key=\"%1\"]").arg(IDE_KEY)); },
            "!!document.querySelector('.menu')" },
        { "install in progress", [&] { showDbDownloading(); },
            "!!document.querySelector('#total-status') && document.querySelector('[data-row=\"new-demo-db\"] progress')?.value === 45" },
        { "retry",
            [&] {
                signal(QStringLiteral("refreshApplicationsList"), withDbWorking(model, QStringLiteral("p-8")));
                signal(QStringLiteral("totalProgress"),
                    totalOf({ { "id", "p-8" }, { "name", "Demo DB 3.0 downloading…" }, { "type", "NORMAL" }, { "current", 0 },
                        { "all", 100 }, { "time", 0 }, { "error", "" },
                        { "retry",
                            QJsonObject { { "attempt", 4 }, { "attempts", 20 }, { "seconds", 22 },
                                { "reason", "the download server closed the connection" } } } }));
            },
            "!!document.querySelector('.row-retry')" },
        { "row error",
            [&] {
                signal(QStringLiteral("refreshApplicationsList"), withDbWorking(model, QStringLiteral("p-9")));
                waitInPage(QStringLiteral("return document.querySelector('[data-row=\"new-demo-db\"]')?.classList.contains('working');"));
                signal(QStringLiteral("totalProgress"),
                    QJsonObject { { "type", "HIDDEN" }, { "current", 0 }, { "all", 0 },
                        { "subprogress",
                            QJsonArray { QJsonObject {
                                { "id", "p-9" }, { "type", "INDETERMINATE" }, { "error", "Download failed: Connection refused" } } } } });
                signal(QStringLiteral("refreshApplicationsList"), model);
                waitInPage(QStringLiteral("return !!document.querySelector('[data-action=\"row-details\"]');"));
                click(QStringLiteral("[data-action=\"row-details\"]"));
            },
            "!!document.querySelector('.row-details')" },
        { "settings", [&] { click(QStringLiteral("[data-action=\"screen\"][data-arg=\"settings\"]")); },
            "!!document.getElementById('panel-settings')" },
        { "per-tool settings", [&] { chooseFromMenu(IDE_KEY, QStringLiteral("tool-settings")); },
            "!!document.querySelector('[data-form=\"ide\"]')" },
        { "projects", [&] { click(QStringLiteral("[data-action=\"screen\"][data-arg=\"projects\"]")); },
            "!!document.getElementById('panel-projects')" },
        { "rename sheet", [&] { chooseFromMenu(IDE_KEY, QStringLiteral("rename")); },
            "!!document.querySelector('.sheet input[name=\"name\"]')" },
        { "uninstall sheet", [&] { chooseFromMenu(IDE_KEY, QStringLiteral("uninstall")); },
            "!!document.querySelector('[data-action=\"uninstall-confirm\"]')" },
        { "proxy sheet",
            [&] {
                click(QStringLiteral("[data-action=\"screen\"][data-arg=\"settings\"]"));
                waitInPage(QStringLiteral("return !!document.querySelector('[data-action=\"proxy-credentials\"]');"));
                click(QStringLiteral("[data-action=\"proxy-credentials\"]"));
            },
            "!!document.querySelector('.sheet input[name=\"password\"]')" },
        { "clean-up sheet", [&] { click(QStringLiteral("[data-action=\"purge\"]")); },
            "!!document.querySelector('[data-action=\"purge-confirm\"]')" },
        { "failed check",
            [&] {
                signal(QStringLiteral("onFeedRefreshFailed"),
                    QJsonObject { { "message", "Could not check for updates: the server answered 503" } });
            },
            "!!document.querySelector('.notice')" },
        { "update",
            [&] {
                signal(QStringLiteral("onSelfUpdateStatusChange"),
                    QJsonObject { { "updateAvailable", true }, { "latestVersion", "2.0.1" }, { "current_version", "1.9.0" },
                        { "compatibility_issues", QJsonArray() },
                        { "whats_new", QJsonObject { { "html", "<h3>New</h3><p>Faster installs.</p>" } } } });
                waitInPage(QStringLiteral("return !!document.querySelector('[data-arg=\"update\"]');"));
                click(QStringLiteral("[data-action=\"screen\"][data-arg=\"update\"]"));
            },
            "!!document.querySelector('iframe.feed-html')" },
    };
    const bool dark = inPage(QStringLiteral("return { dark: matchMedia('(prefers-color-scheme: dark)').matches };")).value("dark").toBool();
    int boundaries = 0;
    for (const State& state : states) {
        SCOPED_TRACE(std::string(state.name) + (dark ? " (dark)" : ""));
        resetPanel();
        state.open();
        ASSERT_TRUE(waitInPage(QStringLiteral("return %1;").arg(state.shownWhen))) << compact(
            inPage(QStringLiteral("return { screen: document.getElementById('region-screen').innerHTML.slice(0, 4000), asked: %1 };")
                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(queries->methods)).toJson(QJsonDocument::Compact)))))
                                                                                          .toStdString();
        const QStringList violations = axeViolations();
        EXPECT_TRUE(violations.isEmpty()) << violations.join(QLatin1Char('\n')).toStdString();
        const QJsonObject contrast = inPage(CONTROL_CONTRAST);
        EXPECT_EQ(contrast.value(QStringLiteral("faults")).toArray(), QJsonArray()) << compact(contrast).toStdString();
        boundaries += contrast.value(QStringLiteral("boundaries")).toInt();
    }
    // The fields and buttons of the screens and sheets were measured.
    EXPECT_GT(boundaries, 40);
}

// A field's placeholder reads as text, 4.5:1 against the field as the
// engine draws it, in either theme: the rename sheet's, the shortcut
// field's in the settings, a tool's script name.
TEST_F(PageAccessibility, APlaceholderReadsAsText)
{
    const auto click
        = [this](const QString& selector) { inPage(QStringLiteral("document.querySelector('%1')?.click(); return {};").arg(selector)); };
    const struct {
        const char* name;
        std::function<void()> open;
        QString field;
    } fields[] = {
        { "rename", [&] { chooseFromMenu(IDE_KEY, QStringLiteral("rename")); }, QStringLiteral(".sheet input[name=\"name\"]") },
        { "shortcut", [&] { click(QStringLiteral("[data-action=\"screen\"][data-arg=\"settings\"]")); },
            QStringLiteral("input[data-action=\"set-hotkey\"]") },
        { "script name", [&] { chooseFromMenu(QStringLiteral("local-demo-cli-ch-0"), QStringLiteral("tool-settings")); },
            QStringLiteral("input[name=\"script_name\"]") },
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        resetPanel();
        field.open();
        ASSERT_TRUE(waitInPage(QStringLiteral("return !!document.querySelector('%1');").arg(field.field)));
        // The text box of the field, in the window's pixels, with no caret in it.
        const QJsonObject box = inPage(QStringLiteral(R"(
            const field = document.querySelector('%1');
            field.blur();
            const r = field.getBoundingClientRect();
            const s = getComputedStyle(field);
            const inset = (side) => parseFloat(s[`border${side}Width`]) + parseFloat(s[`padding${side}`]);
            return { shown: field.value === '' && field.placeholder !== '', x: (r.left + inset('Left')) * devicePixelRatio,
                     y: (r.top + inset('Top')) * devicePixelRatio, w: (r.width - inset('Left') - inset('Right')) * devicePixelRatio,
                     h: (r.height - inset('Top') - inset('Bottom')) * devicePixelRatio };)")
                                           .arg(field.field));
        ASSERT_TRUE(box.value(QStringLiteral("shown")).toBool()) << compact(box).toStdString();
        const QRect text(
            int(box.value("x").toDouble()), int(box.value("y").toDouble()), int(box.value("w").toDouble()), int(box.value("h").toDouble()));
        const double ratio = drawnContrast(settledImage().copy(text));
        EXPECT_GE(ratio, 4.5) << compact(box).toStdString();
    }
}

// The tree the engine hands a screen reader: every control is named, no
// two controls of the list share a name (two copies of a tool included),
// a row's "⋯" is a button that says it opens a menu and whether the menu
// is open (collapsed or expanded, as the desktop's bridge passes on), the list's
// headings read as words, and the tabs, the panel and the running work's
// share are there.
TEST_F(PageAccessibility, TheEnginesTreeNamesEveryControlOnce)
{
    QWidget* window = inputWidget()->window();
    const auto hasRows
        = [](const QList<Node>& nodes) { return namesOf(nodes, QAccessible::Button).contains(QStringLiteral("Install Demo DB")); };
    const QList<Node> list = engineTree(window, hasRows);
    QStringList seen;
    for (const Node& node : list)
        seen << QString::number(node.role, 16) + QLatin1Char(':') + node.name;
    ASSERT_TRUE(hasRows(list)) << seen.join(QStringLiteral(" | ")).left(3000).toStdString();
    QStringList buttons;
    for (const Node& node : list)
        if (node.state.focusable
            && (node.role == QAccessible::Button || node.role == QAccessible::ComboBox || node.role == QAccessible::PageTab))
            buttons << node.name;
    for (const QString& name : buttons) {
        EXPECT_FALSE(name.trimmed().isEmpty()) << buttons.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(buttons.count(name), 1) << name.toStdString();
    }
    for (const char* name : { "Update Demo IDE 2026.1", "More actions for Demo IDE 2026.1", "Re-install Demo IDE 2025.3",
             "More actions for Demo IDE 2025.3", "Cancel My CLI", "Install Demo DB", "Settings", "Check for updates" })
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(name))) << name << ": " << buttons.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(namesOf(list, QAccessible::ComboBox), QStringList()) << "a menu button shows as a combo box";
    EXPECT_EQ(namesOf(list, QAccessible::Heading), (QStringList { "Ambrel", "Installed", "Found on this computer", "Available" }));
    EXPECT_EQ(namesOf(list, QAccessible::PageTab), (QStringList { "Tools", "Projects" }));
    EXPECT_TRUE(namesOf(list, QAccessible::Pane).contains(QStringLiteral("Tools"))) << "no panel of the Tools tab";
    // Each "⋯" is a button, collapsed, that says it opens a menu.
    for (const Node& node : list) {
        if (node.name.startsWith(QLatin1String("More actions for"))) {
            SCOPED_TRACE(node.name.toStdString());
            EXPECT_EQ(node.role, QAccessible::Button);
            EXPECT_FALSE(node.state.expanded);
            EXPECT_TRUE(node.state.collapsed);
            EXPECT_EQ(node.description, QStringLiteral("Opens a menu"));
        }
    }

    // The menu open: its button says so, the menu is named for its tool.
    inPage(QStringLiteral("document.querySelector('[data-action=\"menu\"][data-key=\"%1\"]').click(); return {};").arg(IDE_KEY));
    const auto menuOpen = [](const QList<Node>& nodes) {
        return namesOf(nodes, QAccessible::PopupMenu).contains(QStringLiteral("Actions for Demo IDE 2026.1"));
    };
    const QList<Node> menu = engineTree(window, menuOpen);
    ASSERT_TRUE(menuOpen(menu));
    for (const Node& node : menu) {
        if (node.name == QLatin1String("More actions for Demo IDE 2026.1")) {
            EXPECT_TRUE(node.state.expanded);
            EXPECT_FALSE(node.state.collapsed);
        }
    }
    EXPECT_TRUE(namesOf(menu, QAccessible::MenuItem).contains(QStringLiteral("Skip this update")));

    // Work running: the bar says its share.
    resetPanel();
    showDbDownloading();
    const auto barShown = [](const QList<Node>& nodes) {
        return std::any_of(nodes.begin(), nodes.end(),
            [](const Node& n) { return n.role == QAccessible::ProgressBar && n.name == QStringLiteral("Demo DB: Downloading…"); });
    };
    const QList<Node> working = engineTree(window, barShown);
    QStringList bars;
    for (const Node& node : working)
        if (node.role == QAccessible::ProgressBar)
            bars << node.name + QStringLiteral(" = ") + node.value;
    // On failure: whether the page lacks the bar or only the engine's tree does.
    ASSERT_TRUE(barShown(working)) << bars.join(QStringLiteral(" | ")).toStdString() << "; in the page: "
                                   << compact(inPage(QStringLiteral(
                                                  "return { bars: [...document.querySelectorAll('[role=\"progressbar\"], progress')]"
                                                  ".map((b) => (b.getAttribute('aria-label') || b.id) + ' = ' + "
                                                  "(b.getAttribute('aria-valuetext') || b.getAttribute('aria-valuenow'))) };")))
                                          .toStdString();
    for (const Node& node : working) {
        if (node.role == QAccessible::ProgressBar && node.name == QStringLiteral("Demo DB: Downloading…")) {
            EXPECT_EQ(node.value, QStringLiteral("45 %"));
        }
        // A bar with a share, the header's total as well, reads it as its
        // range (My CLI's work has none to show).
        if (node.role == QAccessible::ProgressBar && !node.name.startsWith(QLatin1String("My CLI"))) {
            EXPECT_EQ(node.range, (QList<double> { 0, 45, 100 })) << node.name.toStdString();
        }
    }
    EXPECT_TRUE(namesOf(working, QAccessible::Button).contains(QStringLiteral("Cancel Demo DB")));
}

// While a sheet is open, what is behind it is out of reach: not in the
// engine's accessibility tree, focusable by no means, and acting on nothing
// however it is reached: a script's click, a checkbox's change, real keys,
// the window's shortcuts. A stray key lands on the sheet's title, never on
// its default button. Once the sheet is answered, all of it is back.
TEST_F(PageAccessibility, ASheetHidesAndLocksWhatIsBehindIt)
{
    inPage(QStringLiteral("document.querySelector('[data-action=\"screen\"][data-arg=\"settings\"]').click(); return {};"));
    ASSERT_TRUE(waitInPage(QStringLiteral("return !!document.querySelector('[data-action=\"set-autostart\"]');")));
    signal(QStringLiteral("settingsChanged"), QJsonObject { { "autostart", true }, { "privacy_policy", QJsonObject() } });
    ASSERT_TRUE(waitInPage(QStringLiteral("return document.activeElement?.dataset.action === 'privacy-accept';")));
    queries->methods.clear();

    // Every control behind, and the regions themselves, asked for the focus
    // by script as assistive technology asks: none takes it.
    const QString behind = QStringLiteral(R"(
        const regions = ['header', 'tabs', 'notice', 'screen'].map((n) => document.getElementById(`region-${n}`));
        const controls = regions.flatMap((r) => [r, ...r.querySelectorAll('a[href], button, input, select, textarea, iframe, [tabindex], [data-blocked]')]);
        const took = [];
        const record = (event) => took.push(event.target);
        window.addEventListener('focusin', record, true);
        const start = document.activeElement;
        for (const control of controls) control.focus();
        start?.focus();
        window.removeEventListener('focusin', record, true);
        return { hidden: regions.map((r) => r.getAttribute('aria-hidden')), controls: controls.length,
                 reachable: took.filter((e) => regions.some((r) => r.contains(e))).map((e) => e.outerHTML.slice(0, 80)),
                 prompt: document.getElementById('region-prompt').getAttribute('aria-hidden') };)");
    const QJsonObject hidden = inPage(behind);
    EXPECT_EQ(hidden.value(QStringLiteral("hidden")).toArray(), (QJsonArray { "true", "true", "true", "true" }))
        << compact(hidden).toStdString();
    EXPECT_GT(hidden.value(QStringLiteral("controls")).toInt(), 10);
    EXPECT_EQ(hidden.value(QStringLiteral("reachable")).toArray(), QJsonArray()) << compact(hidden).toStdString();
    EXPECT_TRUE(hidden.value(QStringLiteral("prompt")).isNull());

    // The engine's tree: the sheet's controls and title are all a screen
    // reader can focus (the document aside; the agreement's link, once
    // read, is its frame); nothing behind is there.
    const auto sheetShown = [](const QList<Node>& nodes) { return namesOf(nodes, QAccessible::Button).contains(QStringLiteral("Accept")); };
    const QList<Node> tree = engineTree(inputWidget()->window(), sheetShown);
    ASSERT_TRUE(sheetShown(tree));
    QStringList focusable;
    for (const Node& node : tree)
        if (node.state.focusable && node.role != QAccessible::WebDocument && node.name != QLatin1String("Read the user agreement"))
            focusable << node.name;
    EXPECT_EQ(focusable, (QStringList { "Before you start", "Send anonymous usage statistics", "Decline and quit", "Accept" }))
        << focusable.join(QStringLiteral(" | ")).toStdString();
    for (const char* name : { "Settings", "Check for updates", "Tools", "Projects" })
        EXPECT_FALSE(std::any_of(tree.begin(), tree.end(), [&](const Node& n) { return n.name == QLatin1String(name); })) << name;

    // Stray keys from outside the sheet: the first lands on its title, none answers it.
    inPage(QStringLiteral("document.activeElement.blur(); return {};"));
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([this] { return focused() == QStringLiteral("H2::"); })) << focused().toStdString();
    press(Qt::Key_Return);
    press(Qt::Key_Space);
    EXPECT_EQ(focused(), QStringLiteral("H2::"));

    // Clicks and a change behind the sheet, as assistive technology or a script makes them.
    const QJsonObject refused = inPage(QStringLiteral(R"(
        const box = document.querySelector('[data-action="set-autostart"]');
        box.click();
        document.querySelector('[data-action="screen"][data-arg="tools"]').click();
        document.querySelector('[data-action="refresh"]').click();
        return { checked: box.checked };)"));
    EXPECT_TRUE(refused.value(QStringLiteral("checked")).toBool()) << "the box behind the sheet stayed changed";
    // Real keys: Tab never leaves the sheet; the window's shortcuts do nothing behind it.
    for (int i = 0; i < 6; ++i) {
        press(Qt::Key_Tab);
        EXPECT_TRUE(waitInPage(QStringLiteral("return !!document.activeElement?.closest('#region-prompt');")))
            << "Tab " << i + 1 << " left the sheet";
    }
    press(Qt::Key_R, Qt::ControlModifier);
    press(Qt::Key_Comma, Qt::ControlModifier);
    QTest::qWait(300);
    EXPECT_TRUE(inPage(QStringLiteral("return { ok: !!document.getElementById('panel-settings') && !!document.querySelector('.sheet') };"))
                    .value(QStringLiteral("ok"))
                    .toBool());
    EXPECT_EQ(queries->methods, QStringList()) << queries->methods.join(QLatin1Char(' ')).toStdString();

    // Answered: the page is whole again, the first tab back in the Tab order.
    signal(QStringLiteral("settingsChanged"),
        QJsonObject { { "autostart", true }, { "privacy_policy", QJsonObject { { "eua_accepted_version", "1" } } } });
    ASSERT_TRUE(waitInPage(QStringLiteral("return !document.querySelector('.sheet');")));
    const QJsonObject back = inPage(behind);
    EXPECT_EQ(back.value(QStringLiteral("hidden")).toArray(),
        (QJsonArray { QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null }));
    EXPECT_GT(back.value(QStringLiteral("reachable")).toArray().size(), 10) << compact(back).toStdString();
    // Each control as it was: the first tab in the Tab order, a box enabled,
    // a button that was disabled before the sheet still disabled, the
    // screen's heading and the screen focusable by the page again.
    EXPECT_EQ(inPage(QStringLiteral("return { t: document.getElementById('tab-tools').tabIndex, s: "
                                    "document.querySelector('[data-action=\"set-autostart\"]').tabIndex, "
                                    "enabled: !document.querySelector('[data-action=\"set-autostart\"]').disabled, "
                                    "disabled: document.querySelector('[data-action=\"submit-statistics\"]').disabled, "
                                    "heading: document.querySelector('[data-screen-heading]').getAttribute('tabindex'), "
                                    "screen: document.getElementById('region-screen').getAttribute('tabindex') };")),
        (QJsonObject { { "t", 0 }, { "s", 0 }, { "enabled", true }, { "disabled", true }, { "heading", "-1" }, { "screen", "-1" } }));
}

// An alert is made once per failure and names its tool: the list drawn
// again, another tool at work, the details opened and closed make no new
// one. Retry puts the row at work at once, and its own failure is the
// second alert.
TEST_F(PageAccessibility, AnAlertComesOncePerFailureAndNamesItsTool)
{
    inPage(QStringLiteral(R"(
        window.alertsMade = 0;
        const count = (node) => node.nodeType === 1 ? (node.matches('[role="alert"]') ? 1 : 0) + node.querySelectorAll('[role="alert"]').length : 0;
        new MutationObserver((records) => records.forEach((r) => {
            r.addedNodes.forEach((n) => { window.alertsMade += count(n); });
            if (r.type === 'attributes' && r.target.getAttribute('role') === 'alert') window.alertsMade += 1;
        })).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['role'] });
        return {};)"));
    const QJsonObject model = fixtureModelObject();
    const auto fail = [&](const QString& id) {
        signal(QStringLiteral("refreshApplicationsList"), withDbWorking(model, id));
        waitInPage(QStringLiteral("return document.querySelector('[data-row=\"new-demo-db\"]')?.classList.contains('working');"));
        signal(QStringLiteral("totalProgress"),
            QJsonObject { { "type", "HIDDEN" }, { "current", 0 }, { "all", 0 },
                { "subprogress",
                    QJsonArray { QJsonObject {
                        { "id", id }, { "type", "INDETERMINATE" }, { "error", "Download failed: Connection refused" } } } } });
        signal(QStringLiteral("refreshApplicationsList"), model);
        return waitInPage(QStringLiteral("return !!document.querySelector('[data-row=\"new-demo-db\"] [role=\"alert\"]');"));
    };
    const QString facts = QStringLiteral(R"(
        const row = document.querySelector('[data-row="new-demo-db"]');
        return { made: window.alertsMade, text: row.querySelector('[role="alert"]')?.textContent ?? '',
                 details: row.querySelector('[data-action="row-details"]')?.getAttribute('aria-label') ?? '',
                 working: row.classList.contains('working') };)");
    ASSERT_TRUE(fail(QStringLiteral("p-20")));
    QJsonObject seen = inPage(facts);
    EXPECT_EQ(seen.value(QStringLiteral("made")).toInt(), 1);
    EXPECT_EQ(seen.value(QStringLiteral("text")).toString(),
        QStringLiteral("Demo DB: Could not reach the download server (connection refused). Check the connection, then try again."));
    EXPECT_EQ(seen.value(QStringLiteral("details")).toString(), QStringLiteral("Details for Demo DB"));

    // Another tool at work and the list in another order; the details opened and closed.
    QJsonObject busy = model;
    QJsonArray local = model.value(QStringLiteral("local")).toArray();
    QJsonObject ide = local.at(0).toObject();
    ide.insert(QStringLiteral("progress"),
        QJsonObject { { "working", true }, { "progress_id", "p-21" }, { "workitem", "Updating…" }, { "cancelable", true } });
    busy.insert(QStringLiteral("local"), QJsonArray { local.at(1), ide });
    signal(QStringLiteral("refreshApplicationsList"), busy);
    ASSERT_TRUE(waitInPage(QStringLiteral("return document.querySelector('[data-row]')?.dataset.row === 'local-demo-cli-ch-0';")));
    for (const char* label : { "Hide details for Demo DB", "Details for Demo DB" }) {
        inPage(QStringLiteral("document.querySelector('[data-action=\"row-details\"]').click(); return {};"));
        EXPECT_TRUE(waitInPage(
            QStringLiteral("return document.querySelector('[data-action=\"row-details\"]')?.getAttribute('aria-label') === '%1';")
                .arg(QLatin1String(label))))
            << label;
    }
    EXPECT_EQ(inPage(facts).value(QStringLiteral("made")).toInt(), 1) << "an alert was made again";

    // Retry: at work from the next frame on, before any model shows the work.
    queries->answers.insert(QStringLiteral("installApplication"), "p-22");
    inPage(QStringLiteral("document.querySelector('[data-action=\"retry-install\"]').click(); return {};"));
    seen = inPage(facts);
    EXPECT_TRUE(seen.value(QStringLiteral("working")).toBool()) << compact(seen).toStdString();
    EXPECT_EQ(seen.value(QStringLiteral("text")).toString(), QString());
    ASSERT_TRUE(fail(QStringLiteral("p-22")));
    EXPECT_EQ(inPage(facts).value(QStringLiteral("made")).toInt(), 2);
}

// The settings by the keyboard alone: Ctrl+, opens them with the focus on
// their heading, Escape goes back to where the user was; the settings
// button opens and closes them; on the settings, Tab reaches the tabs.
TEST_F(PageAccessibility, TheSettingsOpenAndCloseByTheKeyboardAlone)
{
    const auto focusBecomes = [this](const QString& expected) { return waitUntil([&] { return focused() == expected; }, 20000); };
    const auto shown = [this](const char* panel) {
        return waitInPage(QStringLiteral("return !!document.getElementById('%1');").arg(QLatin1String(panel)));
    };
    inPage(QStringLiteral("document.querySelector('[data-action=\"primary\"][data-key=\"%1\"]').focus(); return {};").arg(IDE_KEY));
    press(Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(shown("panel-settings"));
    EXPECT_TRUE(focusBecomes(QStringLiteral("H2::"))) << focused().toStdString();
    EXPECT_EQ(
        inPage(QStringLiteral("return { t: document.activeElement.textContent };")).value("t").toString(), QStringLiteral("Settings"));
    press(Qt::Key_Tab);
    EXPECT_TRUE(focusBecomes(QStringLiteral("set-autostart::"))) << focused().toStdString();
    press(Qt::Key_Escape);
    ASSERT_TRUE(shown("panel-tools"));
    EXPECT_TRUE(focusBecomes(QStringLiteral("primary:%1:").arg(IDE_KEY))) << focused().toStdString();

    // The settings button opens the settings and keeps the focus; pressed again, back.
    inPage(QStringLiteral("document.querySelector('[data-action=\"screen\"][data-arg=\"settings\"]').focus(); return {};"));
    press(Qt::Key_Return);
    ASSERT_TRUE(shown("panel-settings"));
    EXPECT_TRUE(focusBecomes(QStringLiteral("screen::settings"))) << focused().toStdString();
    press(Qt::Key_Return);
    ASSERT_TRUE(shown("panel-tools"));
    // From the settings button, Tab goes on to the tabs: the first is in the Tab order.
    press(Qt::Key_Return);
    ASSERT_TRUE(shown("panel-settings"));
    press(Qt::Key_Tab);
    EXPECT_TRUE(focusBecomes(QStringLiteral("screen::tools"))) << focused().toStdString();
    press(Qt::Key_Return);
    ASSERT_TRUE(shown("panel-tools"));
    // On the list, Escape hides the window.
    queries->methods.clear();
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("hideWindow")); }));
}

// Tab past the page's last control goes round to its first, and Shift+Tab
// back: no stop on the document itself.
TEST_F(PageAccessibility, TabGoesRoundThePageAndNeverToTheDocument)
{
    inPage(QStringLiteral("document.querySelector('[data-action=\"purge\"]').focus(); return {};"));
    press(Qt::Key_Tab);
    EXPECT_TRUE(waitUntil([this] { return focused() == QStringLiteral("refresh::"); })) << focused().toStdString();
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([this] { return focused() == QStringLiteral("purge::"); })) << focused().toStdString();
}

// An install started by the keyboard keeps the focus on its row while it
// runs, and then on the row of the tool it installed, never on another
// tool's; from the row's Install or from its menu.
TEST_F(PageAccessibility, AfterAnInstallTheFocusIsOnTheInstalledRow)
{
    const QJsonObject model = fixtureModelObject();
    const QJsonObject db = model.value(QStringLiteral("remote")).toArray().at(0).toObject();
    QJsonObject installed = model.value(QStringLiteral("local")).toArray().at(0).toObject();
    installed.insert(QStringLiteral("key"), QStringLiteral("local-demo-db-ch-0"));
    installed.insert(QStringLiteral("feed_item"), db.value(QStringLiteral("feed_item")));
    installed.remove(QStringLiteral("default_update"));
    QJsonObject done = model;
    done.insert(
        QStringLiteral("local"), QJsonArray { model.value("local").toArray().at(0), model.value("local").toArray().at(1), installed });
    done.insert(QStringLiteral("remote"), QJsonArray());
    done.insert(QStringLiteral("remote_other"), QJsonArray { model.value("remote_other").toArray().at(0), db });
    const struct {
        const char* name;
        std::function<void()> start;
    } ways[] = {
        { "Install",
            [&] {
                inPage(
                    QStringLiteral("document.querySelector('[data-action=\"primary\"][data-key=\"%1\"]').focus(); return {};").arg(DB_KEY));
                press(Qt::Key_Return);
            } },
        { "the menu's Install 3.1 (Beta)",
            [&] {
                inPage(QStringLiteral("document.querySelector('[data-action=\"menu\"][data-key=\"%1\"]').focus(); return {};").arg(DB_KEY));
                press(Qt::Key_Return);
                waitUntil([&] { return focused() == QStringLiteral("install:%1:0").arg(DB_KEY); });
                press(Qt::Key_Return);
            } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        resetPanel();
        queries->answers.insert(QStringLiteral("installApplication"), "p-30");
        way.start();
        ASSERT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("installApplication")); }));
        EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("primary:%1:").arg(DB_KEY); })) << focused().toStdString();
        signal(QStringLiteral("refreshApplicationsList"), withDbWorking(model, QStringLiteral("p-30")));
        ASSERT_TRUE(waitInPage(QStringLiteral(
            "return document.querySelector('[data-row=\"new-demo-db\"] [data-action=\"primary\"]')?.textContent === 'Cancel';")));
        EXPECT_EQ(focused(), QStringLiteral("primary:%1:").arg(DB_KEY));
        signal(QStringLiteral("refreshApplicationsList"), done);
        EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("primary:local-demo-db-ch-0:"); })) << focused().toStdString();
    }
}

// What of the page does not fit a narrow window: a region that scrolls
// sideways, a control or text outside the window, a text cut short.
const QString REFLOW_PROBLEMS = QStringLiteral(R"(
    const problems = [];
    const width = document.documentElement.clientWidth;
    const describe = (e) => `${e.tagName.toLowerCase()}${e.dataset.action ? `[${e.dataset.action}]` : ''}${e.className ? `.${String(e.className).split(' ')[0]}` : ''} "${(e.getAttribute('aria-label') || e.textContent).trim().slice(0, 40)}"`;
    for (const region of [...document.querySelectorAll('#region-header, #region-tabs, #region-notice, #region-screen, .sheet, .menu')]) {
        if (region.scrollWidth > region.clientWidth + 1) problems.push(`${region.id || region.className} scrolls sideways by ${region.scrollWidth - region.clientWidth} px`);
    }
    const texts = 'button, h1, h2, h3, legend, label, p, li, .name, .meta, .description, .badge, .row-error, .row-retry, .stage, .time-left, .update-note, .row-note, .notice span, .eta';
    for (const e of document.querySelectorAll(texts)) {
        if (e.closest('.sr-only') || !e.getClientRects().length) continue;
        const box = e.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        if (box.left < -0.5 || box.right > width + 0.5) problems.push(`${describe(e)} is outside the window (${Math.round(box.left)}..${Math.round(box.right)} of ${width})`);
        const style = getComputedStyle(e);
        if (style.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1) problems.push(`${describe(e)} is cut (${e.scrollWidth} px in ${e.clientWidth})`);
        if (style.overflowY !== 'visible' && e.scrollHeight > e.clientHeight + 1) problems.push(`${describe(e)} is cut below (${e.scrollHeight} px in ${e.clientHeight})`);
    }
    return { width, problems };)");

// At twice the text size (the window's page zoom at 200 %, about 220 CSS px
// wide) every screen reflows: rows put their buttons under their text, the
// header wraps, menus and sheets stay in the window, nothing scrolls
// sideways and no name or control is cut. The screens look as their
// references.
TEST_F(PageAccessibility, AtTwiceTheTextEveryNameAndControlIsWholeAndInTheWindow)
{
    const QJsonObject model = fixtureModelObject();
    const QJsonObject db = model.value(QStringLiteral("remote")).toArray().at(0).toObject();
    const auto click = [this](const QString& selector) {
        inPage(QStringLiteral("document.querySelector(%1)?.click(); return {};")
                   .arg(QString::fromUtf8(QJsonDocument(QJsonArray { selector }).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    };
    // The list with a failed install (its details open) and another tool's work in the header.
    const auto busyList = [&] {
        signal(QStringLiteral("refreshApplicationsList"), withDbWorking(model, QStringLiteral("p-40")));
        waitInPage(QStringLiteral("return document.querySelector('[data-row=\"new-demo-db\"]')?.classList.contains('working');"));
        signal(QStringLiteral("totalProgress"),
            QJsonObject { { "type", "NORMAL" }, { "current", 30 }, { "all", 100 }, { "cancelable", true }, { "time", 840000 },
                { "subprogress",
                    QJsonArray {
                        QJsonObject { { "id", "p-40" }, { "type", "INDETERMINATE" }, { "error", "Download failed: Connection refused" } },
                        QJsonObject { { "id", "p-7" }, { "name", "Demo CLI 1.4 downloading…" }, { "type", "NORMAL" }, { "current", 30 },
                            { "all", 100 }, { "time", 840000 } } } } });
        signal(QStringLiteral("refreshApplicationsList"), model);
        waitInPage(QStringLiteral("return !!document.querySelector('[data-action=\"row-details\"]');"));
        click(QStringLiteral("[data-action=\"row-details\"]"));
    };
    const struct Screen {
        const char* name;
        std::function<void()> open;
        QString shownWhen;
        // The reference image's name, for the screens kept as one.
        const char* reference;
    } screens[] = {
        { "list at work with a failure",
            [&] {
                busyList();
                inPage(QStringLiteral("document.querySelector('[data-row=\"new-demo-db\"]').scrollIntoView({ block: 'end' }); return {};"));
            },
            "!!document.querySelector('.row-details') && !!document.querySelector('.total')", "zoom-list" },
        { "its end",
            [&] {
                busyList();
                inPage(QStringLiteral("document.getElementById('region-screen').scrollTo(0, 1e6); return {};"));
            },
            "!!document.querySelector('.row-details')", nullptr },
        { "an installed tool's menu",
            [&] {
                click(QStringLiteral("[data-action=\"menu\"][data-key=\"%1\"]").arg(IDE_KEY));
                inPage(QStringLiteral("document.querySelector('.menu')?.scrollIntoView({ block: 'end' }); return {};"));
            },
            "!!document.querySelector('.menu')", nullptr },
        { "an available tool's menu",
            [&] {
                click(QStringLiteral("[data-action=\"menu\"][data-key=\"%1\"]").arg(DB_KEY));
                inPage(QStringLiteral("document.querySelector('.menu')?.scrollIntoView({ block: 'end' }); return {};"));
            },
            "!!document.querySelector('.menu')", "zoom-menu" },
        { "settings", [&] { click(QStringLiteral("[data-action=\"screen\"][data-arg=\"settings\"]")); },
            "!!document.getElementById('panel-settings')", "zoom-settings" },
        { "per-tool settings", [&] { chooseFromMenu(IDE_KEY, QStringLiteral("tool-settings")); },
            "!!document.querySelector('[data-form=\"ide\"]')", nullptr },
        { "projects", [&] { click(QStringLiteral("[data-action=\"screen\"][data-arg=\"projects\"]")); },
            "!!document.getElementById('panel-projects')", nullptr },
        { "consent sheet",
            [&] {
                signal(QStringLiteral("settingsChanged"), QJsonObject { { "autostart", true }, { "privacy_policy", QJsonObject() } });
            },
            "!!document.querySelector('[data-action=\"privacy-accept\"]')", nullptr },
        { "agreement sheet",
            [&] {
                signal(QStringLiteral("askToAcceptLicenseAgreement"), QJsonObject { { "tool", db }, { "item", db.value("stable") } });
            },
            "!!document.querySelector('[data-action=\"agreement-accept\"]')", nullptr },
        { "uninstall sheet",
            [&] {
                QJsonObject deep = model;
                QJsonArray local = model.value(QStringLiteral("local")).toArray();
                QJsonObject ide = local.at(0).toObject();
                ide.insert(QStringLiteral("display_path"), QStringLiteral("~/.local/share/Halvorn/Ambrel/apps/demo-ide/ch-0/261.2300.15"));
                local.replace(0, ide);
                deep.insert(QStringLiteral("local"), local);
                signal(QStringLiteral("refreshApplicationsList"), deep);
                waitInPage(QStringLiteral("return document.querySelectorAll('[data-row]').length === 4;"));
                click(QStringLiteral("[data-action=\"menu\"][data-key=\"%1\"]").arg(IDE_KEY));
                waitInPage(QStringLiteral("return !!document.querySelector('.menu');"));
                click(QStringLiteral("[data-action=\"uninstall\"]"));
            },
            "!!document.querySelector('[data-action=\"uninstall-confirm\"]')", "zoom-uninstall" },
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        resetPanel();
        showAt(2.0);
        screen.open();
        ASSERT_TRUE(waitInPage(QStringLiteral("return %1;").arg(screen.shownWhen)));
        const QJsonObject reflow = inPage(REFLOW_PROBLEMS);
        EXPECT_NEAR(reflow.value(QStringLiteral("width")).toInt(), 220, 12);
        QStringList problems;
        for (const QJsonValue& problem : reflow.value(QStringLiteral("problems")).toArray())
            problems << problem.toString();
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        if (screen.reference)
            compareWithReference(settledImage(), QString::fromLatin1(screen.reference));
    }
    resetPanel();
}

// At three times the text size (about 147 x 233 CSS px) the header and the
// tabs scroll away with the list: on the last row, reached as the keyboard
// reaches it, the list has the whole window, the header's running work
// included.
TEST_F(PageAccessibility, AtThreeTimesTheTextTheHeaderScrollsAwayForTheList)
{
    const struct {
        const char* name;
        std::function<void()> open;
    } states[] = {
        { "the list", [] {} },
        { "the list with work in the header",
            [&] {
                showDbDownloading();
                waitInPage(QStringLiteral("return !!document.querySelector('.total');"));
            } },
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        resetPanel();
        showAt(3.0);
        state.open();
        const QJsonObject seen = inPage(QStringLiteral(R"(
            const last = [...document.querySelectorAll('[data-row] [data-action="primary"]')].pop();
            document.activeElement?.blur();
            last.focus();
            const rect = (id) => document.getElementById(id).getBoundingClientRect();
            const list = rect('region-screen');
            const row = last.getBoundingClientRect();
            return { height: innerHeight, header: Math.round(rect('region-header').bottom), tabs: Math.round(rect('region-tabs').bottom),
                     list: Math.round(Math.min(innerHeight, list.bottom) - Math.max(0, list.top)), rowShown: row.top >= 0 && row.bottom <= innerHeight };)"));
        EXPECT_NEAR(seen.value(QStringLiteral("height")).toInt(), 233, 3) << compact(seen).toStdString();
        EXPECT_LE(seen.value(QStringLiteral("tabs")).toInt(), 0) << compact(seen).toStdString();
        EXPECT_GE(seen.value(QStringLiteral("list")).toInt(), seen.value(QStringLiteral("height")).toInt() - 1)
            << compact(seen).toStdString();
        EXPECT_TRUE(seen.value(QStringLiteral("rowShown")).toBool()) << compact(seen).toStdString();
    }
    resetPanel();
}

// The pointer's move as the page's view receives it: the X pointer itself is
// shared by every test on the display (and at scale 2 the screen is shorter
// than the window), so it is not moved.
void movePointer(QWidget* input, QPoint position)
{
    QMouseEvent move(QEvent::MouseMove, position, input->mapToGlobal(position), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(input, &move);
}

// Under the pointer a filled button keeps its kind and its text stays
// readable (4.5:1 with the hover's brightening): a working row's Cancel
// stays the danger colour, an installed row's Update the accent.
TEST_F(PageAccessibility, AFilledButtonUnderThePointerKeepsItsColourAndContrast)
{
    signal(QStringLiteral("refreshApplicationsList"), withDbWorking(fixtureModelObject(), QStringLiteral("p-8")));
    const struct {
        const char* name;
        QString selector;
    } buttons[] = {
        { "Cancel", QStringLiteral("[data-row=\"%1\"] [data-action=\"primary\"]").arg(DB_KEY) },
        { "Update", QStringLiteral("[data-row=\"%1\"] [data-action=\"primary\"]").arg(IDE_KEY) },
    };
    QWidget* input = inputWidget();
    ASSERT_NE(input, nullptr);
    for (const auto& button : buttons) {
        SCOPED_TRACE(button.name);
        const QString find
            = QStringLiteral("const b = document.querySelector(%1);")
                  .arg(QString::fromUtf8(QJsonDocument(QJsonArray { button.selector }).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
        ASSERT_TRUE(waitInPage(QStringLiteral("%1 return !!b && b.textContent === '%2';").arg(find, QLatin1String(button.name))))
            << compact(inPage(find + QStringLiteral("return { button: b?.outerHTML ?? 'none' };"))).toStdString();
        const QJsonObject resting = inPage(find + QStringLiteral(R"(const r = b.getBoundingClientRect();
            return { x: r.x + r.width / 2, y: r.y + r.height / 2, fill: getComputedStyle(b).backgroundColor };)"));
        movePointer(input, QPoint(int(resting.value(QStringLiteral("x")).toDouble()), int(resting.value(QStringLiteral("y")).toDouble())));
        ASSERT_TRUE(waitInPage(find + QStringLiteral("return b.matches(':hover');")));
        const QJsonObject hovered = inPage(find + QStringLiteral(R"(
            const style = getComputedStyle(b);
            const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
            const k = Number((style.filter.match(/brightness\(([\d.]+)\)/) ?? [0, 1])[1]);
            const lum = (c) => c.map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; })
                .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
            const [a, z] = [lum(rgb(style.color).map((v) => Math.min(255, v * k))), lum(rgb(style.backgroundColor).map((v) => Math.min(255, v * k)))];
            return { fill: style.backgroundColor, ratio: (Math.max(a, z) + 0.05) / (Math.min(a, z) + 0.05) };)"));
        EXPECT_EQ(
            hovered.value(QStringLiteral("fill")).toString().toStdString(), resting.value(QStringLiteral("fill")).toString().toStdString());
        EXPECT_GE(hovered.value(QStringLiteral("ratio")).toDouble(), 4.5) << compact(hovered).toStdString();
    }
    movePointer(input, QPoint(5, 690));
}

} // namespace
