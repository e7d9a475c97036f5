#include "TrayIconPlace.h"

#include <QApplication>
#include <QDebug>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// The toolkit's window of a tray icon on X11 (its name since Qt 5.0).
QWidget* iconWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys"))
            return widget;
    return nullptr;
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

} // namespace

std::optional<QRect> TrayIconPlace::of(const QSystemTrayIcon& icon)
{
    QWidget* window = QX11Info::isPlatformX11() ? iconWindow() : nullptr;
    if (!window) {
        // A tray that shows its icons itself (over the session bus): its
        // own answer, which is empty when it gives none.
        const QRect geometry = icon.geometry();
        return geometry.isValid() ? std::optional<QRect>(geometry) : std::nullopt;
    }
    xcb_connection_t* connection = QX11Info::connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const std::unique_ptr<xcb_query_tree_reply_t, FreeReply> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
    if (!tree)
        return std::nullopt;
    // A window whose parent is the root window is not in any tray.
    if (tree->parent == tree->root) {
        qInfo() << "The tray has not taken the icon in yet";
        return std::nullopt;
    }
    const std::unique_ptr<xcb_translate_coordinates_reply_t, FreeReply> place(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, tree->root, 0, 0), nullptr));
    if (!place)
        return std::nullopt;
    // The server counts device pixels; the window's placement, independent ones.
    const qreal ratio = window->devicePixelRatioF();
    return QRect(QPoint(qRound(place->dst_x / ratio), qRound(place->dst_y / ratio)), window->size());
}
