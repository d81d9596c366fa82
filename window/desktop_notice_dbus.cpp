#include "desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// org.freedesktop.Notifications.Notify, sent without waiting for an answer: the press must not
// wait on the desktop, and a missing service changes nothing else.
void notify_desktop(const QString &summary, const QString &body)
{
    auto notify = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("Notify"));
    notify << QStringLiteral("RSA鍵生成ツール")        // app_name
           << 0U                                       // replaces_id: a new notification
           << QStringLiteral("jp.rsakeygen.RsaKeygen") // app_icon
           << summary << body << QStringList()         // no actions
           << QVariantMap{{QStringLiteral("desktop-entry"),
                           QStringLiteral("jp.rsakeygen.RsaKeygen")}}
           << -1; // expire as the server likes
    QDBusConnection::sessionBus().send(notify);
}
