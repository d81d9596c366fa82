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

// The icon and its timer, found again by name for the next message.
constexpr QLatin1String tray_name{"folder_failure_notice"};
constexpr QLatin1String timer_name{"hide_later"};

} // namespace

// A message from the program's icon in the notification area, which Windows 10 and later show as
// a notification in the Action Center. The icon is there only for the message: it goes once the
// message is clicked or has had its time. One icon serves every message: a later one replaces the
// message it shows and starts its time anew.
void notify_desktop(const QString &summary, const QString &body)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    auto *application = QCoreApplication::instance();
    auto *tray = application->findChild<QSystemTrayIcon *>(tray_name, Qt::FindDirectChildrenOnly);
    if (tray == nullptr) {
        tray =
            new QSystemTrayIcon(QIcon(QStringLiteral(":/jp.rsakeygen.RsaKeygen.png")), application);
        tray->setObjectName(tray_name);
        tray->setToolTip(QStringLiteral("RSA鍵生成ツール"));
        auto *hide_later = new QTimer(tray);
        hide_later->setObjectName(timer_name);
        hide_later->setSingleShot(true);
        QObject::connect(hide_later, &QTimer::timeout, tray, &QSystemTrayIcon::hide);
        QObject::connect(tray, &QSystemTrayIcon::messageClicked, tray, &QSystemTrayIcon::hide);
    }
    tray->show();
    tray->showMessage(summary, body, QSystemTrayIcon::Warning, message_ms);
    tray->findChild<QTimer *>(timer_name)->start(icon_ms);
}
