/*
 * Stores the application's desktop file name in two text properties of a window, over the X
 * connection Qt already holds. Each atom lookup waits for the server's reply, and the property
 * changes are flushed at the end so that they do not linger in the client's buffer.
 */
#include "platform/forms/desktop_entry.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>

namespace forms {
namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    // xcb allocates the reply with malloc and leaves it to the caller, so the atom is copied out
    // first.
    std::free(reply);
    return atom;
}

}  // namespace

void NameDesktopEntry(QWidget& window) {
    const QByteArray name = QGuiApplication::desktopFileName().toUtf8();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (name.isEmpty() || !x11) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t text = Atom(connection, "UTF8_STRING");
    for (const char* property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, Atom(connection, property), text, 8,
                            static_cast<uint32_t>(name.size()), name.constData());
    }
    xcb_flush(connection);
}

}  // namespace forms
