// Faults from outside the program: a write cut short, a kill at any moment. Each runs the real
// window in a child process over an earlier pair, which must come out whole.

#include "key_check.h"
#include "key_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <optional>

namespace
{

// How the atomic writer names a finished file just before it moves it into place.
const QRegularExpression temporary_name(QStringLiteral(R"(^(private|public)_key\.pem\.\w{6}$)"));

// A file as a reader that opens it now would find it: a whole PEM text, or not.
bool looks_whole(const QString &path, const char *end_marker)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto text = file.readAll();
    return text.startsWith("-----BEGIN ") && text.endsWith(end_marker);
}

} // namespace

class tst_faults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void write_cut_short_data();
    void write_cut_short();
    void killed_at_any_moment();

private:
    std::unique_ptr<QProcess> start_helper(const QStringList &arguments);
    void verify_earlier_pair_untouched();

    std::optional<QTemporaryDir> dir;
    QString start_dir;
    QByteArray earlier_private;
    QByteArray earlier_public;
};

void tst_faults::init()
{
    dir.emplace();
    QVERIFY(dir->isValid());
    start_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
    create_dir();
    save_key_pair();
    QVERIFY(QDir::setCurrent(dir->path()));
    earlier_private = file_bytes(dir->filePath(private_pem));
    earlier_public = file_bytes(dir->filePath(public_pem));
}

void tst_faults::cleanup()
{
    QDir::setCurrent(start_dir);
    dir.reset();
}

std::unique_ptr<QProcess> tst_faults::start_helper(const QStringList &arguments)
{
    auto helper = std::make_unique<QProcess>();
    helper->setWorkingDirectory(dir->path());
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    helper->setProcessEnvironment(environment);
    helper->setProcessChannelMode(QProcess::SeparateChannels);
    helper->start(QStringLiteral(PRESS_HELPER), arguments);
    return helper;
}

void tst_faults::verify_earlier_pair_untouched()
{
    QCOMPARE(folder_entries(dir->filePath(QStringLiteral("RSA-Key"))), key_file_names);
    QCOMPARE(file_bytes(dir->filePath(private_pem)), earlier_private);
    QCOMPARE(file_bytes(dir->filePath(public_pem)), earlier_public);
    QCOMPARE(read_private_key(dir->filePath(private_pem)).bits, 2048u);
}

void tst_faults::write_cut_short_data()
{
    QTest::addColumn<bool>("ignore_sigxfsz");
    QTest::addColumn<QString>("expected_output");

    // The limit is smaller than a private key, which is about 1.7 kB.
    QTest::addRow("SIGXFSZ kills the writer part-way") << false << QString();
    QTest::addRow("EFBIG is reported in the error box")
        << true
        << QStringLiteral("エラー\t鍵の生成中にエラーが発生しました:\\nprivate_key.pem: File too "
                          "large\n");
}

void tst_faults::write_cut_short()
{
    QFETCH(bool, ignore_sigxfsz);
    QFETCH(QString, expected_output);

    QStringList arguments{QStringLiteral("once"), QStringLiteral("--fsize-limit"),
                          QStringLiteral("1000")};
    if (ignore_sigxfsz)
        arguments << QStringLiteral("--ignore-sigxfsz");
    const auto helper = start_helper(arguments);
    QVERIFY(helper->waitForFinished(60'000));

    if (ignore_sigxfsz) {
        QCOMPARE(helper->exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper->exitCode(), 0);
        QCOMPARE(QString::fromUtf8(helper->readAllStandardOutput()), expected_output);
    } else {
        QCOMPARE(helper->exitStatus(), QProcess::CrashExit);
        QCOMPARE(helper->exitCode(), SIGXFSZ);
    }
    verify_earlier_pair_untouched();
}

void tst_faults::killed_at_any_moment()
{
    const auto folder = dir->filePath(QStringLiteral("RSA-Key"));
    int rounds_that_wrote = 0;
    for (int round = 0; round < 20; ++round) {
        const auto helper = start_helper({QStringLiteral("forever")});
        QVERIFY(helper->waitForReadyRead(60'000));
        const auto ready = helper->readLine().trimmed().split(' ');
        QCOMPARE(ready.value(0), QByteArray("ready"));
        const auto pid = static_cast<pid_t>(ready.value(1).toLong());

        // Until the kill, a reader must never find a torn key file.
        const auto delay = QRandomGenerator::global()->bounded(300);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < delay) {
            QVERIFY(looks_whole(dir->filePath(private_pem), "-----END PRIVATE KEY-----\n"));
            QVERIFY(looks_whole(dir->filePath(public_pem), "-----END PUBLIC KEY-----\n"));
        }
        QVERIFY(::kill(pid, SIGKILL) == 0);
        QVERIFY(helper->waitForFinished(60'000));
        QCOMPARE(helper->exitStatus(), QProcess::CrashExit);

        // A kill in the microseconds between naming the finished file and moving it over the key
        // leaves that name behind, holding the whole new key. Nothing else may stand beside them.
        for (const auto &name : folder_entries(folder)) {
            if (key_file_names.contains(name))
                continue;
            QVERIFY2(temporary_name.match(name).hasMatch(), qPrintable(name));
            const auto path = folder + u'/' + name;
            if (name.startsWith(QStringLiteral("private"))) {
                QCOMPARE(read_private_key(path).bits, 2048u);
                QCOMPARE(QFile::permissions(path),
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                             QFileDevice::WriteUser);
            } else {
                QCOMPARE(read_public_key(path).bits, 2048u);
            }
            QVERIFY(QFile::remove(path));
            qInfo("round %d: killed between naming and moving %s", round, qPrintable(name));
        }
        // Each file is a whole key; a kill between the two files may leave the new private key
        // beside the earlier public one.
        QCOMPARE(folder_entries(folder), key_file_names);
        QCOMPARE(read_private_key(dir->filePath(private_pem)).bits, 2048u);
        QCOMPARE(read_public_key(dir->filePath(public_pem)).bits, 2048u);
        if (file_bytes(dir->filePath(private_pem)) != earlier_private)
            ++rounds_that_wrote;
        earlier_private = file_bytes(dir->filePath(private_pem));
    }
    // Some kills came after the child had written: the rounds were not all spent starting up.
    QVERIFY(rounds_that_wrote > 0);
}

QTEST_MAIN(tst_faults)
#include "tst_faults.moc"
