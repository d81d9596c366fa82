// The desktop notification of a folder that cannot be prepared, as a stand-in notification server
// on a private session bus receives it. Run under dbus-run-session.

#include "key_check.h"
#include "press.h"
#include "process_guard.h"
#include "sandbox.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace
{

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString object_path = QStringLiteral("/org/freedesktop/Notifications");

struct notification {
    QString app_name;
    uint replaces_id = 0;
    QString app_icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout = 0;
};

} // namespace

// Records what it is sent, as a notification daemon would show it.
class notification_server : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    std::vector<notification> received;

public slots:
    // Named as the D-Bus interface names them.
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expire_timeout)
    {
        received.push_back(
            {app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
        return static_cast<uint>(received.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

class tst_notifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { box.emplace(); }
    void cleanup();

    void folder_failure_notifies_the_desktop_data();
    void folder_failure_notifies_the_desktop();

private:
    void wait_for_messages_on_the_way();

    std::optional<sandbox> box;
    notification_server server;
    std::optional<QDBusConnection> server_connection;
};

void tst_notifications::initTestCase()
{
    // As the program runs: not dumpable, which the bus must not mind.
    guard_process();
    QVERIFY2(QDBusConnection::sessionBus().isConnected(),
             "no session bus: run the test under dbus-run-session");
}

void tst_notifications::cleanup()
{
    if (server_connection) {
        server_connection->unregisterObject(object_path);
        server_connection->unregisterService(service);
        QDBusConnection::disconnectFromBus(server_connection->name());
        server_connection.reset();
    }
    server.received.clear();
    box.reset();
}

// The bus keeps the order of what one connection sends; once a call made after the press has its
// answer, whatever the press sent has arrived.
void tst_notifications::wait_for_messages_on_the_way()
{
    const auto barrier = QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
        service, object_path, service, QStringLiteral("GetCapabilities")));
    QTRY_VERIFY(barrier.isFinished());
}

void tst_notifications::folder_failure_notifies_the_desktop_data()
{
    QTest::addColumn<bool>("server_on_the_bus");
    QTest::addColumn<bool>("folder_blocked");

    QTest::addRow("a file named RSA-Key, a notification server") << true << true;
    QTest::addRow("a file named RSA-Key, no notification server") << false << true;
    QTest::addRow("a press that saves, a notification server") << true << false;
}

void tst_notifications::folder_failure_notifies_the_desktop()
{
    QFETCH(bool, server_on_the_bus);
    QFETCH(bool, folder_blocked);

    if (server_on_the_bus) {
        server_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                          QStringLiteral("notification server"));
        QVERIFY(server_connection->registerObject(object_path, &server,
                                                  QDBusConnection::ExportAllSlots));
        QVERIFY(server_connection->registerService(service));
    }
    if (folder_blocked) {
        QFile blocker(box->path(QStringLiteral("RSA-Key")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    std::vector<seen_box> boxes;
    const auto errors = capture_stderr([&] { boxes = press(box->generate_button); });
    wait_for_messages_on_the_way();

    if (!folder_blocked) {
        // A saved pair has its box, and the desktop is not told.
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].title, success_title);
        QVERIFY(server.received.empty());
        return;
    }
    // No box, one line on standard error, as without a desktop.
    QVERIFY(boxes.empty());
    QCOMPARE(errors, QByteArray("rsa-keygen: RSA-Key: Not a directory\n"));
    if (server_on_the_bus) {
        QCOMPARE(server.received.size(), std::size_t{1});
        const auto &sent = server.received[0];
        QCOMPARE(sent.app_name, QStringLiteral("RSA鍵生成ツール"));
        QCOMPARE(sent.app_icon, QStringLiteral("jp.rsakeygen.RsaKeygen"));
        QCOMPARE(sent.summary, QStringLiteral("鍵を保存するフォルダを用意できませんでした"));
        QCOMPARE(sent.body, QStringLiteral("RSA-Key: Not a directory"));
        QCOMPARE(sent.replaces_id, 0U);
        QVERIFY(sent.actions.isEmpty());
        QCOMPARE(sent.hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("jp.rsakeygen.RsaKeygen"));
        // Critical (a byte, as the protocol has it): kept on screen until the user has seen it.
        const auto urgency = sent.hints.value(QStringLiteral("urgency"));
        QCOMPARE(urgency.metaType(), QMetaType::fromType<uchar>());
        QCOMPARE(urgency.value<uchar>(), uchar{2});
    }

    // The window stays usable: with the way clear, the next press saves.
    QVERIFY(QFile::remove(box->path(QStringLiteral("RSA-Key"))));
    const auto next = press(box->generate_button);
    QCOMPARE(next.size(), std::size_t{1});
    QCOMPARE(next[0].title, success_title);
    QCOMPARE(folder_entries(box->path(QStringLiteral("RSA-Key"))), key_file_names);
    wait_for_messages_on_the_way();
    QCOMPARE(server.received.size(), server_on_the_bus ? std::size_t{1} : std::size_t{0});
}

QTEST_MAIN(tst_notifications)
#include "tst_notifications.moc"
