#include "desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace
{

const QString app_id = QStringLiteral("jp.rsakeygen.RsaKeygen");

// Inside a Flatpak sandbox the notification goes through the desktop portal, which every app
// may talk to and which names the app itself; outside it, to the notification service.
bool in_flatpak_sandbox()
{
    return QFileInfo::exists(QStringLiteral("/.flatpak-info"));
}

QDBusMessage portal_notification(const QString &summary, const QString &body)
{
    auto add = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                              QStringLiteral("/org/freedesktop/portal/desktop"),
                                              QStringLiteral("org.freedesktop.portal.Notification"),
                                              QStringLiteral("AddNotification"));
    // One id for every press: a newer notification takes the place of the one before.
    add << QStringLiteral("folder-failure")
        << QVariantMap{{QStringLiteral("title"), summary},
                       {QStringLiteral("body"), body},
                       {QStringLiteral("priority"), QStringLiteral("urgent")}};
    return add;
}

QDBusMessage freedesktop_notification(const QString &summary, const QString &body)
{
    const uchar critical = 2; // the hint "urgency"
    auto notify = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("Notify"));
    notify << QStringLiteral("RSA鍵生成ツール") // app_name
           << 0U                                // replaces_id: a new notification
           << app_id                            // app_icon
           << summary << body << QStringList()  // no actions
           << QVariantMap{{QStringLiteral("desktop-entry"), app_id},
                          {QStringLiteral("urgency"), QVariant::fromValue(critical)}}
           << -1; // expire as the server likes
    return notify;
}

} // namespace

// Sent without waiting for an answer: the press must not wait on the desktop, and a missing
// service changes nothing else. Either way it is of the most urgent kind: what it tells is a press
// that saved nothing, which the desktop then keeps on screen until the user has seen it, where a
// normal notification goes in seconds.
void notify_desktop(const QString &summary, const QString &body)
{
    QDBusConnection::sessionBus().send(in_flatpak_sandbox()
                                           ? portal_notification(summary, body)
                                           : freedesktop_notification(summary, body));
}
