#include "impl/AccessibleNameChanges.h"

#include <QAccessible>
#include <QHash>

namespace cefimpl {

namespace {
    // Names told, by object, so that each new name is told once; forgotten
    // at a bound (the page makes new objects as it draws).
    constexpr int NAMES_KEPT = 1024;

    QAccessible::UpdateHandler g_next = nullptr;
    bool g_installed = false;

    QHash<QAccessible::Id, QString>& told()
    {
        static QHash<QAccessible::Id, QString> names;
        return names;
    }

    bool isTextChange(QAccessible::Event type)
    {
        return type == QAccessible::TextUpdated || type == QAccessible::TextInserted || type == QAccessible::TextRemoved;
    }
} // namespace

void AccessibleNameChanges::install()
{
    if (g_installed)
        return;
    g_installed = true;
    g_next = QAccessible::installUpdateHandler(&AccessibleNameChanges::onEvent);
}

void AccessibleNameChanges::forward(QAccessibleEvent* event)
{
    // Qt hands an event to the desktop's bridge only while no handler is installed.
    QAccessible::installUpdateHandler(g_next);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&AccessibleNameChanges::onEvent);
}

void AccessibleNameChanges::onEvent(QAccessibleEvent* event)
{
    // The engine reports a changed name as a change of the object's text,
    // which the bridge passes on only for objects that have text of their
    // own: a control's or a progress bar's is lost. (Other objects' names,
    // a section's tooltip counting seconds, stay unsaid.)
    QAccessibleInterface* object = isTextChange(event->type()) && QAccessible::isActive() ? event->accessibleInterface() : nullptr;
    if (object && object->isValid() && !object->interface_cast(QAccessible::TextInterface)
        && (object->role() == QAccessible::ProgressBar || object->state().focusable)) {
        const QString name = object->text(QAccessible::Name);
        const QAccessible::Id id = QAccessible::uniqueId(object);
        const auto known = told().constFind(id);
        if (known == told().constEnd() || *known != name) {
            if (told().size() >= NAMES_KEPT)
                told().clear();
            told().insert(id, name);
            QAccessibleEvent renamed(object, QAccessible::NameChanged);
            forward(&renamed);
        }
    }
    forward(event);
}

} // namespace cefimpl
