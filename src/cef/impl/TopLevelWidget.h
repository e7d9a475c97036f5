#pragma once

#include <QWidget>

#include <functional>

class QKeyEvent;

namespace cefimpl {

// The top-level widget of a views window: fixed size, closing asks the
// window's delegate, keys the page left unhandled go to the browser.
class TopLevelWidget : public QWidget {
    Q_OBJECT
public:
    using CloseHook = std::function<bool()>;
    using KeyHook = std::function<bool(QKeyEvent*)>;
    TopLevelWidget();
    void setCloseHook(CloseHook hook) { m_closeHook = std::move(hook); }
    void setKeyHook(KeyHook hook) { m_keyHook = std::move(hook); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    CloseHook m_closeHook;
    KeyHook m_keyHook;
};

} // namespace cefimpl
