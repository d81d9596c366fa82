// Faults from outside the program: a write cut short, a kill at any moment, a failing disk, and
// the order in which a press puts its files on disk. Each runs the real window in a child process
// over an earlier pair.

#include "key_check.h"
#include "key_files.h"
#include "press.h"
#include "skip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <locale.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>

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

// The file a name stands for now: a file replaced under its name has a new one.
ino_t inode_of(const QString &path)
{
    struct stat info {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// How the helper prints the error box for `reason`, and the success box.
QString error_line(const QString &reason)
{
    return error_title + u'\t' + QString(error_prefix).replace(u'\n', QStringLiteral("\\n")) +
           reason + u'\n';
}

const QString success_line = success_title + u'\t' + success_text + u'\n';

// The lines the program itself wrote on standard error, without the toolkit's notes.
QStringList own_error_lines(QProcess &helper)
{
    const auto lines = QString::fromUtf8(helper.readAllStandardError()).split(u'\n');
    return lines.filter(QRegularExpression(QStringLiteral("^rsa-keygen: ")));
}

// What the helper printed of its first press, up to its "--".
QString first_press_output(QProcess &helper)
{
    QByteArray output;
    while (!output.endsWith("--\n") && helper.waitForReadyRead(60'000))
        output += helper.readAllStandardOutput();
    return QString::fromUtf8(output);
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
    void failing_disk_data();
    void failing_disk();
    void each_file_is_on_disk_before_the_next_step();
    void two_windows_in_one_folder_save_one_pair();
    void a_file_changed_meanwhile_is_no_success_data();
    void a_file_changed_meanwhile_is_no_success();
    void a_file_swapped_between_the_read_backs_is_no_success();
    void folder_lock_data();
    void folder_lock();
    void reasons_in_the_desktops_language_data();
    void reasons_in_the_desktops_language();

private:
    std::map<QString, QString> failing(const QString &call, int error, int nth,
                                       const std::map<QString, QString> &more = {}) const;
    std::unique_ptr<QProcess> start_helper(const QStringList &arguments,
                                           const std::map<QString, QString> &environment = {},
                                           const QString &program = QStringLiteral(PRESS_HELPER));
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

std::unique_ptr<QProcess> tst_faults::start_helper(const QStringList &arguments,
                                                   const std::map<QString, QString> &environment,
                                                   const QString &program)
{
    auto helper = std::make_unique<QProcess>();
    helper->setWorkingDirectory(dir->path());
    auto child_environment = QProcessEnvironment::systemEnvironment();
    child_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The system's reasons in English, whatever the desktop running the tests speaks.
    for (const auto *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        child_environment.remove(QString::fromLatin1(name));
    child_environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (const auto &[name, value] : environment)
        child_environment.insert(name, value);
    helper->setProcessEnvironment(child_environment);
    helper->setProcessChannelMode(QProcess::SeparateChannels);
    helper->start(program, arguments);
    return helper;
}

// The environment that preloads the fault library, failing the `nth` call `call` in RSA-Key with
// `error`, or meeting it as `more` says (FAIL_DELAY_MS, FAIL_OVERWRITE).
std::map<QString, QString> tst_faults::failing(const QString &call, int error, int nth,
                                               const std::map<QString, QString> &more) const
{
    auto asan_options = qEnvironmentVariable("ASAN_OPTIONS");
    // The sanitizer runtime wants to come first; the preloaded library does not use it.
    asan_options += QStringLiteral(":verify_asan_link_order=0");
    std::map<QString, QString> environment{
        {QStringLiteral("LD_PRELOAD"), QStringLiteral(FAIL_CALL_LIBRARY)},
        {QStringLiteral("ASAN_OPTIONS"), asan_options},
        {QStringLiteral("FAIL_CALL"), call},
        {QStringLiteral("FAIL_ERRNO"), QString::number(error)},
        {QStringLiteral("FAIL_NTH"), QString::number(nth)},
        {QStringLiteral("FAIL_UNDER"),
         QFileInfo(dir->path()).canonicalFilePath() + QStringLiteral("/RSA-Key")}};
    for (const auto &[name, value] : more)
        environment.insert_or_assign(name, value);
    return environment;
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
        << true << error_line(QStringLiteral("private_key.pem: File too large"));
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

void tst_faults::failing_disk_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");

    // In the key folder each of these calls comes once per file, the private key's first.
    const auto add_row = [](const char *call, const QString &error_name, const QString &file,
                            const QString &reason) {
        static const std::map<QString, int> errors{{QStringLiteral("EACCES"), EACCES},
                                                   {QStringLiteral("ENOSPC"), ENOSPC},
                                                   {QStringLiteral("EIO"), EIO},
                                                   {QStringLiteral("EROFS"), EROFS}};
        QVERIFY2(errors.contains(error_name), qPrintable(error_name));
        QTest::addRow("%s: %s %s", qPrintable(file), call, qPrintable(error_name))
            << QString::fromLatin1(call) << errors.at(error_name)
            << static_cast<int>(key_file_names.indexOf(file)) + 1 << file << reason;
    };

    // The rows every system shares, each step as the fault library names what fails.
    const QStringList steps{QStringLiteral("create"), QStringLiteral("write"),
                            QStringLiteral("sync"), QStringLiteral("move")};
    QFile shared(QStringLiteral(FAILING_DISK_ROWS));
    QVERIFY2(shared.open(QIODevice::ReadOnly), qPrintable(shared.errorString()));
    while (!shared.atEnd()) {
        const auto line = QString::fromUtf8(shared.readLine()).chopped(1);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto columns = line.split(u'\t');
        QCOMPARE(columns.size(), 5);
        QVERIFY2(steps.contains(columns[0]), qPrintable(line));
        add_row(qPrintable(columns[0]), columns[1], columns[2], columns[3]);
    }

    // What only Linux has: the unnamed file's link to its temporary name, and the sync of the
    // folder after each move.
    for (const auto &file : key_file_names) {
        add_row("link", QStringLiteral("EIO"), file, QStringLiteral("Input/output error"));
        add_row("link", QStringLiteral("EROFS"), file, QStringLiteral("Read-only file system"));
        add_row("folder-sync", QStringLiteral("EIO"), file, QStringLiteral("Input/output error"));
    }
    // A new RSA-Key's name is synced in the folder holding it before any key is made.
    QTest::addRow("RSA-Key: folder-sync EIO")
        << QStringLiteral("folder-sync") << EIO << 1 << QStringLiteral("RSA-Key")
        << QStringLiteral("Input/output error");
}

void tst_faults::failing_disk()
{
    QFETCH(QString, call);
    QFETCH(int, error);
    QFETCH(int, nth);
    QFETCH(QString, file);
    QFETCH(QString, reason);

    const auto folder = dir->filePath(QStringLiteral("RSA-Key"));
    const bool folder_row = file == QStringLiteral("RSA-Key");
    if (folder_row)
        QVERIFY(QDir(folder).removeRecursively());
    std::map<QString, QString> in_start_folder;
    if (folder_row)
        in_start_folder[QStringLiteral("FAIL_UNDER")] = QFileInfo(dir->path()).canonicalFilePath();
    const auto helper = start_helper({QStringLiteral("once"), QStringLiteral("--again")},
                                     failing(call, error, nth, in_start_folder));

    // Never 成功: the error box with the file and the system's reason, or for the folder no box.
    const auto first = first_press_output(*helper);
    if (folder_row) {
        QCOMPARE(first, QStringLiteral("--\n"));
        QVERIFY(!QFileInfo::exists(folder));
    } else {
        QCOMPARE(first, error_line(file + QStringLiteral(": ") + reason) + QStringLiteral("--\n"));
        QCOMPARE(folder_entries(folder), key_file_names);
        // A failure once the new file had its name leaves that file whole in its place; any
        // earlier failure leaves the earlier file as it was.
        const bool named = call == QStringLiteral("folder-sync");
        const bool private_failed = file == key_file_names[0];
        const bool new_private = !private_failed || named;
        const bool new_public = !private_failed && named;
        const auto private_bytes = file_bytes(dir->filePath(private_pem));
        const auto public_bytes = file_bytes(dir->filePath(public_pem));
        QCOMPARE(private_bytes != earlier_private, new_private);
        QCOMPARE(public_bytes != earlier_public, new_public);
        QCOMPARE(read_private_key(dir->filePath(private_pem)).bits, 2048u);
        QCOMPARE(read_public_key(dir->filePath(public_pem)).bits, 2048u);
        if (new_public)
            QVERIFY(!verify_pair(dir->path()).isEmpty());
    }

    // The same window saves the next pair once the disk answers again.
    helper->write("\n");
    helper->closeWriteChannel();
    QVERIFY(helper->waitForFinished(60'000));
    QCOMPARE(helper->exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper->exitCode(), 0);
    QCOMPARE(QString::fromUtf8(helper->readAllStandardOutput()), success_line);
    QCOMPARE(own_error_lines(*helper),
             folder_row ? QStringList{QStringLiteral("rsa-keygen: RSA-Key: ") + reason}
                        : QStringList{});
    QCOMPARE(folder_entries(folder), key_file_names);
    QVERIFY(!verify_pair(dir->path()).isEmpty());
}

void tst_faults::each_file_is_on_disk_before_the_next_step()
{
    const auto strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QVERIFY2(!strace.isEmpty(), "strace is not installed");
    // One log per thread (-ff), so that no other thread's calls split the lines of the press.
    const auto log = dir->filePath(QStringLiteral("trace"));
    // LeakSanitizer cannot run under a tracer; the other tests run it.
    const auto asan_options =
        qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0");
    const auto helper = start_helper(
        {QStringLiteral("-ff"), QStringLiteral("-y"), QStringLiteral("-o"), log,
         QStringLiteral("-e"), QStringLiteral("trace=write,fdatasync,fsync,renameat,renameat2"),
         QStringLiteral(PRESS_HELPER), QStringLiteral("once")},
        {{QStringLiteral("ASAN_OPTIONS"), asan_options}}, strace);
    QVERIFY(helper->waitForFinished(60'000));
    QVERIFY2(helper->exitCode() == 0, helper->readAllStandardError().constData());
    QCOMPARE(QString::fromUtf8(helper->readAllStandardOutput()), success_line);

    QStringList trace;
    for (const auto &name : QDir(dir->path()).entryList({QStringLiteral("trace.*")})) {
        const auto text = QString::fromUtf8(file_bytes(dir->filePath(name)));
        if (text.contains(QStringLiteral("BEGIN PRIVATE KEY")))
            trace = text.split(u'\n');
    }
    QVERIFY(!trace.isEmpty());

    // Each call as a step of the press: which file it serves, told by the descriptor it uses.
    const QRegularExpression key_write(
        QStringLiteral(R"(^write\(\d+<([^>]*)>.*"-----BEGIN (PRIVATE|PUBLIC) KEY)"));
    // A file's data and a folder's names go to the disk by fdatasync or fsync, whichever is used.
    const QRegularExpression data_sync(QStringLiteral(R"(^f(?:data)?sync\(\d+<([^>]*)>.*\) = 0$)"));
    const QRegularExpression rename(
        QStringLiteral(R"(^renameat2?\(.*, "(private|public)_key\.pem"(, \w+)?\) = 0$)"));
    const QRegularExpression folder_sync(
        QStringLiteral(R"(^f(?:data)?sync\(\d+<[^>]*/RSA-Key>\) = 0$)"));
    const QRegularExpression box(QStringLiteral(R"(^write\(1<)"));
    std::map<QString, QString> file_of;
    QStringList steps;
    for (const auto &line : trace) {
        if (const auto m = key_write.match(line); m.hasMatch()) {
            file_of[m.captured(1)] = m.captured(2).toLower();
            steps << QStringLiteral("write ") + m.captured(2).toLower();
        } else if (const auto d = data_sync.match(line);
                   d.hasMatch() && file_of.contains(d.captured(1))) {
            steps << QStringLiteral("data sync ") + file_of[d.captured(1)];
        } else if (const auto r = rename.match(line); r.hasMatch()) {
            steps << QStringLiteral("name ") + r.captured(1);
        } else if (folder_sync.match(line).hasMatch()) {
            steps << QStringLiteral("folder sync");
        } else if (box.match(line).hasMatch()) {
            steps << QStringLiteral("box");
        }
    }
    const QStringList expected{
        QStringLiteral("write private"), QStringLiteral("data sync private"),
        QStringLiteral("name private"),  QStringLiteral("folder sync"),
        QStringLiteral("write public"),  QStringLiteral("data sync public"),
        QStringLiteral("name public"),   QStringLiteral("folder sync"),
        QStringLiteral("box"),
    };
    QCOMPARE(steps, expected);
}

void tst_faults::two_windows_in_one_folder_save_one_pair()
{
    // The first window's disk is slow with its public key: its sync takes seconds, as a USB
    // stick's or a network share's can.
    const auto private_path = dir->filePath(private_pem);
    const auto earlier_inode = inode_of(private_path);
    const auto first =
        start_helper({QStringLiteral("once")},
                     failing(QStringLiteral("sync"), 0, 2,
                             {{QStringLiteral("FAIL_DELAY_MS"), QStringLiteral("5000")}}));

    // The second window is pressed once the first's private key has its name.
    QTRY_VERIFY_WITH_TIMEOUT(inode_of(private_path) != earlier_inode, 60'000);
    const auto first_private = file_bytes(private_path);
    const auto second = start_helper({QStringLiteral("once"), QStringLiteral("--press-action")});
    QTRY_VERIFY_WITH_TIMEOUT(second->canReadLine(), 60'000);
    QVERIFY(second->readLine().startsWith("press action\t"));
    QVERIFY2(file_bytes(dir->filePath(public_pem)) == earlier_public,
             "the first press had saved its pair before the second began: nothing was at once");

    QVERIFY(first->waitForFinished(60'000));
    QVERIFY(second->waitForFinished(60'000));
    QCOMPARE(QString::fromUtf8(first->readAllStandardOutput()), success_line);
    QCOMPARE(QString::fromUtf8(second->readAllStandardOutput()), success_line);
    // One whole pair, the second press's: it waited for the first to finish, then saved its own.
    QCOMPARE(folder_entries(dir->filePath(QStringLiteral("RSA-Key"))), key_file_names);
    QVERIFY(!verify_pair(dir->path()).isEmpty());
    QVERIFY(file_bytes(private_path) != first_private);
}

void tst_faults::a_file_changed_meanwhile_is_no_success_data()
{
    QTest::addColumn<QString>("file");

    for (const auto &file : key_file_names)
        QTest::addRow("%s", qPrintable(file)) << file;
}

void tst_faults::a_file_changed_meanwhile_is_no_success()
{
    QFETCH(QString, file);

    // Another program, one that takes no lock, writes the file just after it got its name.
    const auto helper = start_helper(
        {QStringLiteral("once")},
        failing(QStringLiteral("move"), 0, static_cast<int>(key_file_names.indexOf(file)) + 1,
                {{QStringLiteral("FAIL_OVERWRITE"), QStringLiteral("another program's text\n")}}));
    QVERIFY(helper->waitForFinished(60'000));
    QCOMPARE(helper->exitCode(), 0);
    QCOMPARE(QString::fromUtf8(helper->readAllStandardOutput()),
             error_line(file + QStringLiteral(": ") + QString::fromUtf8(changed_file_reason)));
    QCOMPARE(file_bytes(dir->filePath(QStringLiteral("RSA-Key/") + file)),
             QByteArray("another program's text\n"));
}

void tst_faults::a_file_swapped_between_the_read_backs_is_no_success()
{
    // Another program moves its own private key over ours after ours was read back and found
    // whole, as the public key is opened to be read back: each half was right when it was read,
    // but the two were never there together.
    const auto helper = start_helper(
        {QStringLiteral("once")},
        failing(QStringLiteral("read"), 0, 2,
                {{QStringLiteral("FAIL_REPLACE"), private_pem.section(u'/', -1)},
                 {QStringLiteral("FAIL_OVERWRITE"), QStringLiteral("another program's key\n")}}));
    QVERIFY(helper->waitForFinished(60'000));
    QCOMPARE(helper->exitCode(), 0);
    QCOMPARE(
        QString::fromUtf8(helper->readAllStandardOutput()),
        error_line(QStringLiteral("private_key.pem: ") + QString::fromUtf8(changed_file_reason)));
    QCOMPARE(file_bytes(dir->filePath(private_pem)), QByteArray("another program's key\n"));
}

void tst_faults::folder_lock_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("expected_output");

    // A file system that keeps no locks: the press goes on without one, guarded by its read-back.
    QTest::addRow("no locks: ENOLCK") << ENOLCK << success_line;
    QTest::addRow("no locks: EOPNOTSUPP") << EOPNOTSUPP << success_line;
    // NFS's flock takes an exclusive lock only on a file open for writing, which no folder is.
    QTest::addRow("locks on written files alone (NFS): EBADF") << EBADF << success_line;
    // Any other failure of the lock is told, and nothing is written unguarded.
    QTest::addRow("ENOMEM") << ENOMEM
                            << error_line(QStringLiteral("RSA-Key: Cannot allocate memory"));
}

void tst_faults::folder_lock()
{
    QFETCH(int, error);
    QFETCH(QString, expected_output);

    const auto helper =
        start_helper({QStringLiteral("once")}, failing(QStringLiteral("lock"), error, 1));
    QVERIFY(helper->waitForFinished(60'000));
    QCOMPARE(helper->exitCode(), 0);
    QCOMPARE(QString::fromUtf8(helper->readAllStandardOutput()), expected_output);
    if (expected_output == success_line) {
        QVERIFY(!verify_pair(dir->path()).isEmpty());
        QVERIFY(file_bytes(dir->filePath(private_pem)) != earlier_private);
    } else {
        verify_earlier_pair_untouched();
    }
}

void tst_faults::reasons_in_the_desktops_language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("press_action");

    // The system's reason comes from the C library's translations, the name of the button's
    // action from Qt's.
    QTest::addRow("Japanese desktop")
        << QStringLiteral("ja_JP.UTF-8") << QStringLiteral("ディレクトリです")
        << QStringLiteral("押す");
    QTest::addRow("C locale") << QStringLiteral("C") << QStringLiteral("Is a directory")
                              << QStringLiteral("Press");
}

void tst_faults::reasons_in_the_desktops_language()
{
    QFETCH(QString, lang);
    QFETCH(QString, reason);
    QFETCH(QString, press_action);

    // As on a Japanese desktop, the locale is the system's (scripts/install-locale makes it).
    const locale_t desktop_locale = ::newlocale(LC_ALL_MASK, qPrintable(lang), nullptr);
    if (desktop_locale != nullptr)
        ::freelocale(desktop_locale);
    SKIP_UNLESS(desktop_locale != nullptr,
                "no such locale here: localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 makes it");

    // A folder where the private key should go: the rename over it fails.
    QVERIFY(QFile::remove(dir->filePath(private_pem)));
    QVERIFY(QDir(dir->path()).mkpath(private_pem));
    const auto helper = start_helper({QStringLiteral("once"), QStringLiteral("--press-action")},
                                     {{QStringLiteral("LANG"), lang}});
    QVERIFY(helper->waitForFinished(60'000));
    QVERIFY2(helper->exitCode() == 0, helper->readAllStandardError().constData());
    QCOMPARE(QString::fromUtf8(helper->readAllStandardOutput()),
             QStringLiteral("press action\t") + press_action + u'\n' +
                 error_line(QStringLiteral("private_key.pem: ") + reason));
    QCOMPARE(file_bytes(dir->filePath(public_pem)), earlier_public);
}

QTEST_MAIN(tst_faults)
#include "tst_faults.moc"
