#include "folder_failure.h"

#include "key_files.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <string>
#include <system_error>

namespace
{

// The system's description, without the context the exception adds to it.
std::string reason_of(const std::exception &failure)
{
    if (const auto *system_failure = dynamic_cast<const std::system_error *>(&failure))
        return system_failure->code().message();
    return failure.what();
}

// org.freedesktop.Notifications.Notify, sent without waiting for an answer: the press must not
// wait on the desktop, and a missing service changes nothing else.
void notify_desktop(const QString &body)
{
    auto notify = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("Notify"));
    notify << QStringLiteral("RSA鍵生成ツール")        // app_name
           << 0U                                       // replaces_id: a new notification
           << QStringLiteral("jp.rsakeygen.RsaKeygen") // app_icon
           << QStringLiteral("鍵を保存するフォルダを用意できませんでした") // summary
           << body << QStringList()                                        // no actions
           << QVariantMap{{QStringLiteral("desktop-entry"),
                           QStringLiteral("jp.rsakeygen.RsaKeygen")}}
           << -1; // expire as the server likes
    QDBusConnection::sessionBus().send(notify);
}

} // namespace

void report_folder_failure(const std::exception &failure)
{
    const auto reason = reason_of(failure);
    // One line in one write.
    std::fprintf(stderr, "rsa-keygen: %s: %s\n", key_folder_name, reason.c_str());
    notify_desktop(QString::fromUtf8(key_folder_name) + QStringLiteral(": ") +
                   QString::fromStdString(reason));
}
