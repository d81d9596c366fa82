// What a press does that only POSIX systems have: file modes under any umask, folders named in
// bytes that are no text, a FAT file system, and OpenSSL's command line reading the keys.

#include "key_check.h"
#include "press.h"
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

mode_t file_mode(const QString &path)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// A FAT file system in an image file, as on a USB stick, mounted through FUSE while it lives.
struct fat_mount {
    explicit fat_mount(const QString &mount_point);
    ~fat_mount();
    fat_mount(const fat_mount &) = delete;
    fat_mount &operator=(const fat_mount &) = delete;

    QString point;
    QString failure;
};

QString run_tool(const QString &tool, const QStringList &arguments)
{
    const auto program =
        QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                              QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (program.isEmpty())
        return tool + QStringLiteral(" is not installed");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
    return {};
}

fat_mount::fat_mount(const QString &mount_point) : point(mount_point)
{
    const auto image = mount_point + QStringLiteral(".img");
    failure = run_tool(QStringLiteral("mkfs.vfat"),
                       {QStringLiteral("-C"), image, QStringLiteral("4096")});
    if (failure.isEmpty())
        failure = run_tool(QStringLiteral("fusefat"),
                           {QStringLiteral("-o"), QStringLiteral("rw+"), image, mount_point});
}

fat_mount::~fat_mount()
{
    // fusefat's dependency may be met by FUSE 2 or 3.
    if (failure.isEmpty() &&
        !run_tool(QStringLiteral("fusermount"), {QStringLiteral("-u"), point}).isEmpty())
        run_tool(QStringLiteral("fusermount3"), {QStringLiteral("-u"), point});
}

} // namespace

class tst_key_files_posix : public QObject
{
    Q_OBJECT

private slots:
    void init() { box.emplace(); }
    void cleanup() { box.reset(); }

    void private_key_is_owner_only_whatever_was_there_data();
    void private_key_is_owner_only_whatever_was_there();
    void openssl_accepts_the_keys();
    void press_saves_in_any_folder_data();
    void press_saves_in_any_folder();

private:
    std::optional<sandbox> box;
};

void tst_key_files_posix::private_key_is_owner_only_whatever_was_there_data()
{
    QTest::addColumn<int>("umask");
    QTest::addRow("umask 000, which would leave a file open to all") << 0;
    QTest::addRow("umask 277, which takes the owner's write bit") << 0277;
}

void tst_key_files_posix::private_key_is_owner_only_whatever_was_there()
{
    QFETCH(int, umask);
    QVERIFY(QDir(box->dir.path()).mkdir(QStringLiteral("RSA-Key")));
    write_file(box->path(private_pem), "earlier private key\n");
    write_file(box->path(public_pem), "earlier public key\n");
    QVERIFY(::chmod(QFile::encodeName(box->path(private_pem)).constData(), 0644) == 0);

    const mode_t saved_umask = ::umask(static_cast<mode_t>(umask));
    const auto boxes = press(box->generate_button);
    ::umask(saved_umask);

    QVERIFY(is_success(boxes, *box));
    QVERIFY(!verify_pair(*box).isEmpty());
    QCOMPARE(file_mode(box->path(private_pem)), mode_t{0600});
    // The public key is the umask's to decide.
    QCOMPARE(file_mode(box->path(public_pem)), static_cast<mode_t>(0666 & ~umask));
}

void tst_key_files_posix::openssl_accepts_the_keys()
{
    QVERIFY(is_success(press(box->generate_button), *box));
    const auto openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    QVERIFY2(!openssl.isEmpty(), "openssl is not installed");

    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.start(openssl, arguments);
        if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return QByteArray("failed: ") + process.readAllStandardError();
        return process.readAllStandardOutput();
    };
    const auto check = run({QStringLiteral("pkey"), QStringLiteral("-in"), box->path(private_pem),
                            QStringLiteral("-check"), QStringLiteral("-noout")});
    QVERIFY2(check.contains("Key is valid"), check.constData());
    // OpenSSL's own derivation of the public half matches the public file byte for byte.
    const auto derived = run({QStringLiteral("pkey"), QStringLiteral("-in"), box->path(private_pem),
                              QStringLiteral("-pubout")});
    QCOMPARE(derived, file_bytes(box->path(public_pem)));
}

void tst_key_files_posix::press_saves_in_any_folder_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<bool>("on_fat");

    // 鍵 in Shift_JIS, as unzip leaves a folder from an archive made on Japanese Windows: bytes
    // that are no UTF-8 text.
    QTest::addRow("named in Shift_JIS bytes") << QByteArray("\x8c\xae") << false;
    // No O_TMPFILE and no file modes there.
    QTest::addRow("on a FAT file system") << QByteArray("usb") << true;
}

void tst_key_files_posix::press_saves_in_any_folder()
{
    QFETCH(QByteArray, folder);
    QFETCH(bool, on_fat);

    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    // Qt cannot name such a folder to remove it; the bytes can.
    const auto remove_folder = qScopeGuard([&] {
        std::error_code ignored;
        std::filesystem::remove_all(
            QFile::encodeName(box->dir.path()).toStdString() + '/' + folder.toStdString(), ignored);
    });
    std::optional<fat_mount> fat;
    if (on_fat) {
        fat.emplace(box->path(QString::fromLatin1(folder)));
        QVERIFY2(fat->failure.isEmpty(), qPrintable(fat->failure));
    }
    // Entered by its bytes; everything below is named relative to it.
    QVERIFY(::chdir(folder.constData()) == 0);
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });

    presses_replace_the_pair_here(*box);
}

QTEST_MAIN(tst_key_files_posix)
#include "tst_key_files_posix.moc"
