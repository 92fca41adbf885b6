/*
 * Builds one Notify method call from a notice and queues it on the session bus, returning early
 * without a connection; no reply is read, so a refused call goes unnoticed.
 */
#include "platform/desktop/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "platform/desktop/track.h"

namespace desktop {

void Notify(const Notice& notice) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/Notifications"), service, QStringLiteral("Notify"));
    const QString body = QString::fromStdString(NotificationBody(notice.body.toStdString()));
    // The Notify signature takes hints as a string-to-variant map; the values streamed below must
    // keep their order and integer widths.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), notice.desktop_entry}};
    // No replaced notification, no actions, the service's own expiry.
    call << notice.application << uint32_t{0} << notice.icon << notice.summary << body << QStringList()
         << hints << int32_t{-1};
    bus.send(call);
}

}  // namespace desktop
