// A press waits while another holds its folder, on every system, and for a bounded time: the test
// holds RSA-Key as the press of another window would, or as a program that never lets go, and the
// real window of a child process is pressed meanwhile.

#include "durable_file.h"
#include "key_check.h"
#include "key_files.h"
#include "press.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class tst_folder_lock : public QObject
{
    Q_OBJECT

private slots:
    void a_press_waits_while_its_folder_is_held_data();
    void a_press_waits_while_its_folder_is_held();
};

void tst_folder_lock::a_press_waits_while_its_folder_is_held_data()
{
    QTest::addColumn<bool>("let_go"); // the holder lets go after a few seconds, or holds on

    QTest::addRow("by another press, which lets go") << true;
    // No box for ever, the window frozen, is what the bound saves the user from.
    QTest::addRow("longer than a press waits") << false;
}

void tst_folder_lock::a_press_waits_while_its_folder_is_held()
{
    QFETCH(bool, let_go);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto start_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    create_dir();
    const auto folder = open_folder(".", key_folder_name);
    auto lock = lock_folder(*folder, key_folder_name);
    QVERIFY(QDir::setCurrent(start_dir));
    QVERIFY(lock != nullptr);

    // The helper's lines go to a file, read as they come. Under Wine, a pipe read while its
    // writer runs has lost the lines written after the first.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QFile printed_file(out.filePath(QStringLiteral("printed")));
    const auto printed = [&printed_file] {
        if (!printed_file.isOpen() && !printed_file.open(QIODevice::ReadOnly))
            return QString();
        printed_file.seek(0);
        return QString::fromUtf8(printed_file.readAll()).remove(u'\r');
    };
    QProcess helper;
    helper.setWorkingDirectory(dir.path());
    helper.setStandardOutputFile(printed_file.fileName());
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(PRESS_HELPER),
                 {QStringLiteral("once"), QStringLiteral("--press-action")});
    QTRY_VERIFY_WITH_TIMEOUT(printed().contains(u'\n'), 60'000);
    const auto press_line = printed();
    QVERIFY(press_line.startsWith(QStringLiteral("press action\t")));

    // Pressed, it waits: no file, no box, while the folder is held.
    QElapsedTimer waited;
    waited.start();
    if (!let_go) {
        // Then it gives up and says why, having written nothing.
        QTRY_VERIFY_WITH_TIMEOUT(printed().count(u'\n') == 2, 60'000);
        QVERIFY(waited.elapsed() >= std::chrono::milliseconds{folder_wait_limit}.count() - 1'000);
        QCOMPARE(folder_entries(dir.filePath(QStringLiteral("RSA-Key"))), QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 60'000);
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(printed().mid(press_line.size()),
                 error_title + u'\t' + QString(error_prefix).replace(u'\n', QStringLiteral("\\n")) +
                     QStringLiteral("RSA-Key: ") + QString::fromUtf8(folder_in_use_reason) + u'\n');
        return;
    }
    QTest::qWait(3'000);
    QCOMPARE(printed(), press_line);
    QCOMPARE(folder_entries(dir.filePath(QStringLiteral("RSA-Key"))), QStringList{});

    // Let go, the waiting press saves its pair and says so.
    lock.reset();
    QVERIFY(helper.waitForFinished(60'000));
    QCOMPARE(helper.exitCode(), 0);
    QCOMPARE(printed().mid(press_line.size()), success_title + u'\t' + success_text + u'\n');
    QVERIFY(!verify_pair(dir.path()).isEmpty());
}

QTEST_MAIN(tst_folder_lock)
#include "tst_folder_lock.moc"
