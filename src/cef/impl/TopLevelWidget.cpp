/*
 * Offers close and key events to the hooks its owner sets, and falls back to Qt's handling when a
 * key hook is missing or declines.
 */
#include "impl/TopLevelWidget.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace cefimpl {

TopLevelWidget::TopLevelWidget()
    : QWidget(nullptr)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void TopLevelWidget::closeEvent(QCloseEvent* event)
{
    // Without a hook the window closes; a hook that returns false keeps it open.
    if (m_closeHook && !m_closeHook())
        event->ignore();
    else
        event->accept();
}

void TopLevelWidget::keyPressEvent(QKeyEvent* event)
{
    if (m_keyHook && m_keyHook(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void TopLevelWidget::keyReleaseEvent(QKeyEvent* event)
{
    if (m_keyHook && m_keyHook(event))
        event->accept();
    else
        QWidget::keyReleaseEvent(event);
}

} // namespace cefimpl
