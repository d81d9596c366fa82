#include "desktop_notice.h"

#include <QCoreApplication>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

namespace
{

// How long the message stays up, and the icon a while after it, so that it can be read.
constexpr int message_ms = 10'000;
constexpr int icon_ms = 15'000;

} // namespace

// A message from the program's icon in the notification area, which Windows 10 and later show as
// a notification in the Action Center. The icon is there only for the message: it goes once the
// message is clicked or has had its time.
void notify_desktop(const QString &summary, const QString &body)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    auto *tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/jp.rsakeygen.RsaKeygen.png")),
                                     QCoreApplication::instance());
    tray->setToolTip(QStringLiteral("RSA鍵生成ツール"));
    tray->show();
    tray->showMessage(summary, body, QSystemTrayIcon::Warning, message_ms);
    QObject::connect(tray, &QSystemTrayIcon::messageClicked, tray, &QObject::deleteLater);
    QTimer::singleShot(icon_ms, tray, &QObject::deleteLater);
}
