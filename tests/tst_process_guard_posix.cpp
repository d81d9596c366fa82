// What the program guards itself against from its first moment on Linux, seen from outside as the
// user's other processes see it: its memory is not theirs to read, and a crash leaves no core.

#include "skip.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Who owns what /proc shows of a process: its user while it is dumpable, root once it is not.
uid_t proc_owner(qint64 pid, const char *entry)
{
    struct stat info {
    };
    const auto path = QByteArray("/proc/") + QByteArray::number(pid) + '/' + entry;
    return ::stat(path.constData(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// The program a process runs, by its command line, which /proc shows to everyone.
QByteArray running_program(qint64 pid)
{
    QFile command_line(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!command_line.open(QIODevice::ReadOnly))
        return {};
    return command_line.readAll().split('\0').value(0);
}

} // namespace

class tst_process_guard_posix : public QObject
{
    Q_OBJECT

private slots:
    void a_crash_leaves_no_core_and_memory_is_roots();
    void guarded_before_its_window_is_made();
};

void tst_process_guard_posix::a_crash_leaves_no_core_and_memory_is_roots()
{
    // As a user who is not root, with core files allowed, in a folder that user may write: as the
    // program runs at a desktop. Root is nobody (65534) for it.
    const bool root = ::geteuid() == 0;
    const auto setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    SKIP_UNLESS(!root || !setpriv.isEmpty(), "running as another user needs setpriv");
    const uid_t user = root ? 65534 : ::geteuid();
    QTemporaryDir folder;
    QTemporaryDir installed;
    QVERIFY(folder.isValid() && installed.isValid());
    for (const auto *dir : {&folder, &installed}) {
        const auto native = QFile::encodeName(dir->path());
        QVERIFY(::chown(native.constData(), user, static_cast<gid_t>(-1)) == 0);
    }
    // A copy of the program that user can reach: the build folder may be in one they cannot.
    const auto copy = installed.filePath(QStringLiteral("rsa-keygen"));
    QVERIFY(QFile::copy(QStringLiteral(RSA_KEYGEN_PROGRAM), copy));

    QStringList command{QStringLiteral("bash"), QStringLiteral("-c"),
                        QStringLiteral("ulimit -c unlimited && exec \"$0\""), copy};
    if (root)
        command =
            QStringList{setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups"), QStringLiteral("--")} +
            command;
    QProcess program;
    program.setWorkingDirectory(folder.path());
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), folder.path());
    // Under the address sanitizer, a SIGSEGV must still end the program as the system ends it.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":handle_segv=0"));
    program.setProcessEnvironment(environment);
    program.start(command.takeFirst(), command);
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    const auto pid = program.processId();

    // Once the program runs, its memory and its other entries in /proc are root's, not the user's.
    QTRY_COMPARE_WITH_TIMEOUT(running_program(pid), QFile::encodeName(copy), 10'000);
    QTRY_COMPARE_WITH_TIMEOUT(proc_owner(pid, "mem"), uid_t{0}, 10'000);
    QCOMPARE(proc_owner(pid, "environ"), uid_t{0});
    QCOMPARE(program.state(), QProcess::Running);
    // And no core of any size, though the shell allowed one, for a system that dumps processes
    // that are not dumpable (fs.suid_dumpable=2).
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const auto core_limit = QString::fromUtf8(limits.readAll())
                                .split(u'\n')
                                .filter(QStringLiteral("Max core file size"))
                                .value(0)
                                .simplified();
    QCOMPARE(core_limit, QStringLiteral("Max core file size 0 0 bytes"));

    QVERIFY(::kill(static_cast<pid_t>(pid), SIGSEGV) == 0);
    QVERIFY(program.waitForFinished(30'000));
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
    QVERIFY(pattern.open(QIODevice::ReadOnly));
    // A core handler behind a pipe (systemd-coredump, apport) keeps its dumps elsewhere.
    SKIP_UNLESS(!pattern.readAll().startsWith('|'),
                "core_pattern hands cores to a program, so no core file would be seen here");
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList());
}

void tst_process_guard_posix::guarded_before_its_window_is_made()
{
    // The guard comes before Qt loads anything of its own: the platform plugin that draws the
    // window is opened only once the process is no longer dumpable.
    const auto strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    SKIP_UNLESS(!strace.isEmpty(), "needs strace");
    // Once the process is not dumpable, only root's tracer may read the names it opens.
    SKIP_UNLESS(::geteuid() == 0, "reading the calls of a process that is not dumpable needs root");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto log = folder.filePath(QStringLiteral("trace"));
    QProcess program;
    program.setWorkingDirectory(folder.path());
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // LeakSanitizer cannot run under a tracer.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    program.setProcessEnvironment(environment);
    program.start(strace,
                  {QStringLiteral("-f"), QStringLiteral("-o"), log, QStringLiteral("-e"),
                   QStringLiteral("trace=prctl,openat"), QStringLiteral(RSA_KEYGEN_PROGRAM)});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    const auto trace = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QRegularExpression plugin(QStringLiteral(R"(openat\(.*/platforms/libq\w+\.so")"));
    QTRY_VERIFY_WITH_TIMEOUT(trace().contains(plugin), 30'000);
    program.kill();
    program.waitForFinished(30'000);
    const auto text = trace();
    const auto guarded = text.indexOf(QStringLiteral("prctl(PR_SET_DUMPABLE, SUID_DUMP_DISABLE"));
    QVERIFY2(guarded >= 0, "the process never made itself undumpable");
    QVERIFY(guarded < text.indexOf(plugin));
}

QTEST_GUILESS_MAIN(tst_process_guard_posix)
#include "tst_process_guard_posix.moc"
