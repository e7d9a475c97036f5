/*
 * Turns context menu requests and key events into calls on the client's handlers. For a menu, the
 * engine's standard entries are copied into a CefMenuModel, the handler may edit that, and a new
 * menu is built from the result. The chosen command goes to the handler first and falls back on
 * the engine's own action. Keys are translated to Windows key codes and modifier flags, and the
 * handler's answer is returned.
 */
#include "impl/BrowserImpl.h"

#include "impl/PageImpl.h"
#include "impl/TextConversion.h"
#include "impl/ViewImpl.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QWebEngineContextMenuData>

namespace cefimpl {

namespace {

    // Gives the Windows virtual key code for a Qt key, or 0 for a key not listed. The keypad flag
    // is needed because Qt uses one code for a digit, plus or minus wherever it is, while Windows
    // has separate codes for the number pad.
    int windowsKeyCode(int key, bool keypad)
    {
        // Both ranges are contiguous, so the offset carries over: F5 is 0x70 + 4 = 0x74.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
            return 0x70 + (key - Qt::Key_F1);
        // Has to come before the plain digit test, which would also match: keypad 7 gives 0x67
        // here, but would give 0x37 there.
        if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9)
            return 0x60 + (key - Qt::Key_0);
        // Qt and Windows both use the ASCII code of the capital letter or digit, so A is 0x41 in
        // either.
        if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
            return key;
        switch (key) {
        case Qt::Key_Plus:
            return keypad ? 0x6B : 0xBB;
        // Equal and plus share a key on a US keyboard, and Windows names the key and not the
        // character; underscore and minus are paired below for the same reason.
        case Qt::Key_Equal:
            return 0xBB;
        case Qt::Key_Minus:
            return keypad ? 0x6D : 0xBD;
        case Qt::Key_Underscore:
            return 0xBD;
        case Qt::Key_Backspace:
            return 0x08;
        case Qt::Key_Tab:
            return 0x09;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 0x0D;
        case Qt::Key_Shift:
            return 0x10;
        case Qt::Key_Control:
            return 0x11;
        case Qt::Key_Alt:
            return 0x12;
        case Qt::Key_Escape:
            return 0x1B;
        case Qt::Key_Space:
            return 0x20;
        case Qt::Key_PageUp:
            return 0x21;
        case Qt::Key_PageDown:
            return 0x22;
        case Qt::Key_End:
            return 0x23;
        case Qt::Key_Home:
            return 0x24;
        case Qt::Key_Left:
            return 0x25;
        case Qt::Key_Up:
            return 0x26;
        case Qt::Key_Right:
            return 0x27;
        case Qt::Key_Down:
            return 0x28;
        case Qt::Key_Insert:
            return 0x2D;
        case Qt::Key_Delete:
            return 0x2E;
        default:
            return 0;
        }
    }

    class ContextMenuParamsImpl : public CefContextMenuParams {
    public:
        // Copies the values out of the engine's data, so the object stays valid if a handler keeps
        // it after the menu has closed.
        ContextMenuParamsImpl(const QPoint& pos, const QWebEngineContextMenuData& data)
            : m_pos(pos)
            , m_link(data.linkUrl().toString())
            , m_selection(data.selectedText())
            , m_editable(data.isContentEditable())
        {
        }
        int GetXCoord() override { return m_pos.x(); }
        int GetYCoord() override { return m_pos.y(); }
        CefString GetLinkUrl() override { return cefText(m_link); }
        CefString GetSelectionText() override { return cefText(m_selection); }
        bool IsEditable() override { return m_editable; }

    private:
        QPoint m_pos;
        QString m_link;
        QString m_selection;
        bool m_editable;
        IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
    };

    // Finds the command id by comparing action pointers, since the page hands out the same QAction
    // for a given web action. Returns -1 for an entry outside the table.
    int engineCommandId(QWebEnginePage* page, QAction* action)
    {
        static const std::pair<QWebEnginePage::WebAction, int> known[] = {
            { QWebEnginePage::Back, MENU_ID_BACK },
            { QWebEnginePage::Forward, MENU_ID_FORWARD },
            { QWebEnginePage::Reload, MENU_ID_RELOAD },
            { QWebEnginePage::ReloadAndBypassCache, MENU_ID_RELOAD_NOCACHE },
            { QWebEnginePage::Stop, MENU_ID_STOPLOAD },
            { QWebEnginePage::Undo, MENU_ID_UNDO },
            { QWebEnginePage::Redo, MENU_ID_REDO },
            { QWebEnginePage::Cut, MENU_ID_CUT },
            { QWebEnginePage::Copy, MENU_ID_COPY },
            { QWebEnginePage::Paste, MENU_ID_PASTE },
            { QWebEnginePage::SelectAll, MENU_ID_SELECT_ALL },
            { QWebEnginePage::ViewSource, MENU_ID_VIEW_SOURCE },
        };
        for (const auto& entry : known)
            if (page->action(entry.first) == action)
                return entry.second;
        return -1;
    }

} // namespace

bool BrowserImpl::onContextMenu(const QPoint& globalPos)
{
    CefRefPtr<CefContextMenuHandler> handler = m_client->GetContextMenuHandler();
    if (!handler || !m_page || !m_view)
        return false;
    // Must live to the end of the method: engineActions points at entries of this menu, and one of
    // them may be triggered after the new menu closes.
    QScopedPointer<QMenu> standard(m_page->createStandardContextMenu());
    CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
    QMap<int, QAction*> engineActions;
    // Entries without a known id are numbered from just above the user range, so they cannot clash
    // with commands the handler adds within it. Two such entries get MENU_ID_USER_LAST + 1 and +
    // 2.
    int extraId = MENU_ID_USER_LAST + 1;
    for (QAction* action : standard->actions()) {
        if (action->isSeparator()) {
            model->AddSeparator();
            continue;
        }
        int id = engineCommandId(m_page, action);
        if (id < 0)
            id = extraId++;
        engineActions.insert(id, action);
        model->AddItem(id, cefText(action->text()));
    }
    // The menu opens at a global position, but the handler is given coordinates relative to the
    // view.
    CefRefPtr<CefContextMenuParams> params = new ContextMenuParamsImpl(m_view->mapFromGlobal(globalPos), m_page->contextMenuData());
    handler->OnBeforeContextMenu(this, m_frame.get(), params, model);
    // A handler suppresses the menu by emptying the model. True counts the request as handled.
    if (model->GetCount() == 0)
        return true;
    QMenu menu;
    // Built from the model and not from the standard menu, as the handler may have removed,
    // renamed or added entries.
    for (int i = 0; i < model->GetCount(); ++i) {
        if (model->IsSeparatorAt(i)) {
            menu.addSeparator();
            continue;
        }
        QAction* item = menu.addAction(qtText(model->GetLabelAt(i)));
        item->setData(model->GetCommandIdAt(i));
    }
    // exec runs a nested event loop in which the page can be destroyed or the browser closed, so
    // both are tested again before anything is called or triggered.
    QPointer<PageImpl> page = m_page;
    QAction* chosen = menu.exec(globalPos);
    if (chosen && !m_closed) {
        const int id = chosen->data().toInt();
        // The engine's action runs only if the handler declines the command, the page still exists
        // and the id came from the standard menu. An entry added by the handler has no action to
        // fall back on.
        if (!handler->OnContextMenuCommand(this, m_frame.get(), params, id, EVENTFLAG_NONE) && page && engineActions.contains(id))
            engineActions.value(id)->trigger();
    }
    if (!m_closed)
        handler->OnContextMenuDismissed(this, m_frame.get());
    return true;
}

bool BrowserImpl::onUnhandledKey(QKeyEvent* event)
{
    CefRefPtr<CefKeyboardHandler> handler = m_client->GetKeyboardHandler();
    if (!handler || m_closed)
        return false;
    CefKeyEvent key;
    // Any event other than a release is reported as a raw key press.
    key.type = event->type() == QEvent::KeyRelease ? KEYEVENT_KEYUP : KEYEVENT_RAWKEYDOWN;
    key.windows_key_code = windowsKeyCode(event->key(), event->modifiers() & Qt::KeypadModifier);
    key.native_key_code = static_cast<int>(event->nativeScanCode());
    const Qt::KeyboardModifiers mods = event->modifiers();
    key.modifiers = (mods & Qt::ShiftModifier ? EVENTFLAG_SHIFT_DOWN : 0) | (mods & Qt::ControlModifier ? EVENTFLAG_CONTROL_DOWN : 0)
        | (mods & Qt::AltModifier ? EVENTFLAG_ALT_DOWN : 0) | (mods & Qt::KeypadModifier ? EVENTFLAG_IS_KEY_PAD : 0);
    const QString text = event->text();
    // Takes the first UTF-16 unit of the text; keys that produce no text, such as the arrows, give
    // 0.
    key.character = text.isEmpty() ? 0 : text.at(0).unicode();
    key.unmodified_character = key.character;
    return handler->OnKeyEvent(this, key, nullptr);
}

} // namespace cefimpl
