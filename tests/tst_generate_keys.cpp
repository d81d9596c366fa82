// The button's whole road: folder, key files and the box the user sees.

#include "key_check.h"
#include "key_files.h"
#include "press.h"
#include "sandbox.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <gmp.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

void write_file(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(contents), contents.size());
}

mode_t file_mode(const QString &path)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

QByteArray verify_pair(const sandbox &box)
{
    return verify_pair(box.dir.path());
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

bool is_success(const std::vector<seen_box> &boxes, const sandbox &box)
{
    return boxes.size() == 1 && boxes[0].title == success_title && boxes[0].text == success_text &&
           boxes[0].icon == QMessageBox::Information && boxes[0].parent == box.window.get();
}

} // namespace

class tst_generate_keys : public QObject
{
    Q_OBJECT

private slots:
    void init() { box.emplace(); }
    void cleanup() { box.reset(); }

    void first_press_saves_a_matching_pair();
    void later_presses_replace_the_pair_in_the_same_folder();
    void private_key_is_owner_only_whatever_was_there_data();
    void private_key_is_owner_only_whatever_was_there();
    void failures_data();
    void failures();
    void error_text_is_only_the_latest_reason();
    void presses_while_busy_are_ignored();
    void openssl_accepts_the_keys();
    void twenty_pairs_share_no_factor();
    void press_saves_in_any_folder_data();
    void press_saves_in_any_folder();
    void create_dir_enters_the_folder_data();
    void create_dir_enters_the_folder();

private:
    std::optional<sandbox> box;
};

void tst_generate_keys::first_press_saves_a_matching_pair()
{
    const auto boxes = press(box->generate_button);

    QVERIFY(is_success(boxes, *box));
    QCOMPARE(folder_entries(box->path(QStringLiteral("RSA-Key"))), key_file_names);
    QVERIFY(!verify_pair(*box).isEmpty());
    QCOMPARE(QDir::currentPath(), box->dir.path());

    // The files are exactly GnuTLS's PEM export: no added bytes, no line-ending translation.
    const auto private_bytes = file_bytes(box->path(private_pem));
    const auto public_bytes = file_bytes(box->path(public_pem));
    QVERIFY(private_bytes.startsWith("-----BEGIN PRIVATE KEY-----\n"));
    QVERIFY(private_bytes.endsWith("-----END PRIVATE KEY-----\n"));
    QVERIFY(public_bytes.startsWith("-----BEGIN PUBLIC KEY-----\n"));
    QVERIFY(public_bytes.endsWith("-----END PUBLIC KEY-----\n"));
    QCOMPARE(private_bytes, reexport_private_key(box->path(private_pem)));
    QCOMPARE(public_bytes, reexport_public_key(box->path(public_pem)));
}

void tst_generate_keys::later_presses_replace_the_pair_in_the_same_folder()
{
    QVERIFY(is_success(press(box->generate_button), *box));
    const auto first = verify_pair(*box);
    QVERIFY(is_success(press(box->generate_button), *box));
    const auto second = verify_pair(*box);

    QVERIFY(!first.isEmpty());
    QVERIFY(!second.isEmpty());
    QVERIFY(first != second);
    // No nested RSA-Key, no temporary file left beside the keys.
    QCOMPARE(folder_entries(box->dir.path()), QStringList{QStringLiteral("RSA-Key")});
    QCOMPARE(folder_entries(box->path(QStringLiteral("RSA-Key"))), key_file_names);
}

void tst_generate_keys::private_key_is_owner_only_whatever_was_there_data()
{
    QTest::addColumn<int>("umask");
    QTest::addRow("umask 000, which would leave a file open to all") << 0;
    QTest::addRow("umask 277, which takes the owner's write bit") << 0277;
}

void tst_generate_keys::private_key_is_owner_only_whatever_was_there()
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

void tst_generate_keys::failures_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<bool>("blocker_is_folder");
    QTest::addColumn<bool>("error_box");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("private_written");

    // A regular file where the folder should be: no box at all, a line on standard error.
    QTest::addRow("regular file named RSA-Key")
        << QStringLiteral("RSA-Key") << false << false << QStringLiteral("RSA-Key") << false;
    QTest::addRow("folder at private_key.pem")
        << private_pem << true << true << QStringLiteral("private_key.pem") << false;
    QTest::addRow("folder at public_key.pem")
        << public_pem << true << true << QStringLiteral("public_key.pem") << true;
}

void tst_generate_keys::failures()
{
    QFETCH(QString, blocker);
    QFETCH(bool, blocker_is_folder);
    QFETCH(bool, error_box);
    QFETCH(QString, reason);
    QFETCH(bool, private_written);

    const QByteArray earlier_public = "earlier public key\n";
    if (blocker_is_folder) {
        QVERIFY(QDir(box->dir.path()).mkpath(blocker));
        if (blocker != public_pem)
            write_file(box->path(public_pem), earlier_public);
    } else {
        write_file(box->path(blocker), "not a folder\n");
    }

    std::vector<seen_box> boxes;
    const auto errors = capture_stderr([&] { boxes = press(box->generate_button); });
    QCOMPARE(QDir::currentPath(), box->dir.path());

    if (error_box) {
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].title, error_title);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].parent, box->window.get());
        QVERIFY2(boxes[0].text.startsWith(error_prefix), qPrintable(boxes[0].text));
        const auto failure_text = boxes[0].text.mid(error_prefix.size());
        QVERIFY2(failure_text.contains(reason), qPrintable(failure_text));
        QVERIFY2(!failure_text.contains(u'\n'), qPrintable(failure_text));
        QVERIFY(errors.isEmpty());
    } else {
        QVERIFY(boxes.empty());
        QVERIFY2(errors.contains(reason.toUtf8()), errors.constData());
        QCOMPARE(errors.count('\n'), 1);
        QVERIFY(!QFileInfo::exists(box->path(private_pem)));
    }

    if (private_written) {
        QVERIFY(read_private_key(box->path(private_pem)).bits == 2048);
    } else if (blocker != public_pem && blocker_is_folder) {
        QCOMPARE(file_bytes(box->path(public_pem)), earlier_public);
    }

    // The button works again once the way is clear.
    QVERIFY(blocker_is_folder ? QDir(box->path(blocker)).removeRecursively()
                              : QFile::remove(box->path(blocker)));
    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(!verify_pair(*box).isEmpty());
}

void tst_generate_keys::error_text_is_only_the_latest_reason()
{
    QVERIFY(QDir(box->dir.path()).mkpath(private_pem));
    const auto first = press(box->generate_button);
    QCOMPARE(first.size(), std::size_t{1});
    QVERIFY(first[0].text.contains(QStringLiteral("private_key.pem")));

    QVERIFY(QDir(box->path(private_pem)).removeRecursively());
    QVERIFY(QDir(box->dir.path()).mkpath(public_pem));
    const auto second = press(box->generate_button);
    QCOMPARE(second.size(), std::size_t{1});
    QCOMPARE(second[0].title, error_title);
    QVERIFY(second[0].text.startsWith(error_prefix));
    const auto failure_text = second[0].text.mid(error_prefix.size());
    QVERIFY2(failure_text.contains(QStringLiteral("public_key.pem")), qPrintable(failure_text));
    QVERIFY2(!failure_text.contains(QStringLiteral("private_key.pem")), qPrintable(failure_text));
}

void tst_generate_keys::presses_while_busy_are_ignored()
{
    // Clicks queued while the pair is made reach the button only once the box is up.
    for (int i = 0; i < 2; ++i) {
        const QPointF centre = box->generate_button->rect().center();
        const auto global = box->generate_button->mapToGlobal(centre);
        QCoreApplication::postEvent(box->generate_button,
                                    new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                    Qt::LeftButton, Qt::LeftButton, {}));
        QCoreApplication::postEvent(box->generate_button,
                                    new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                    Qt::LeftButton, Qt::NoButton, {}));
    }
    QByteArray key_while_shown;
    const auto boxes = press(box->generate_button, [&] {
        QTest::mouseClick(box->generate_button, Qt::LeftButton);
        box->generate_button->click();
        key_while_shown = file_bytes(box->path(private_pem));
    });
    QCoreApplication::processEvents();

    QVERIFY(is_success(boxes, *box));
    QCOMPARE(file_bytes(box->path(private_pem)), key_while_shown);
    QVERIFY(box->generate_button->isEnabled());
}

void tst_generate_keys::openssl_accepts_the_keys()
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

void tst_generate_keys::twenty_pairs_share_no_factor()
{
    std::vector<QByteArray> moduli;
    for (int i = 0; i < 20; ++i) {
        QVERIFY(is_success(press(box->generate_button), *box));
        const auto priv = read_private_key(box->path(private_pem));
        QCOMPARE(priv.bits, 2048u);
        QCOMPARE(priv.exponent, QByteArray::fromHex("010001"));
        QCOMPARE(read_public_key(box->path(public_pem)).modulus, priv.modulus);
        moduli.push_back(priv.modulus);
    }
    QCOMPARE(std::set<QByteArray>(moduli.begin(), moduli.end()).size(), moduli.size());

    // A weak random source shows as moduli with a prime in common.
    const auto to_mpz = [](mpz_t out, const QByteArray &bytes) {
        mpz_init(out);
        mpz_import(out, static_cast<size_t>(bytes.size()), 1, 1, 0, 0, bytes.constData());
    };
    for (std::size_t i = 0; i < moduli.size(); ++i) {
        for (std::size_t j = i + 1; j < moduli.size(); ++j) {
            mpz_t a, b, gcd;
            to_mpz(a, moduli[i]);
            to_mpz(b, moduli[j]);
            mpz_init(gcd);
            mpz_gcd(gcd, a, b);
            const bool coprime = mpz_cmp_ui(gcd, 1) == 0;
            mpz_clears(a, b, gcd, nullptr);
            QVERIFY2(coprime, qPrintable(QStringLiteral("pairs %1 and %2").arg(i).arg(j)));
        }
    }
}

void tst_generate_keys::press_saves_in_any_folder_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<bool>("on_fat");

    // 鍵 in Shift_JIS, as unzip leaves a folder from an archive made on Japanese Windows: bytes
    // that are no UTF-8 text.
    QTest::addRow("named in Shift_JIS bytes") << QByteArray("\x8c\xae") << false;
    QTest::addRow("named with a space and Japanese") << QByteArray("鍵 フォルダ") << false;
    // No O_TMPFILE and no file modes there.
    QTest::addRow("on a FAT file system") << QByteArray("usb") << true;
}

void tst_generate_keys::press_saves_in_any_folder()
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

    QVERIFY(is_success(press(box->generate_button), *box));
    QCOMPARE(folder_entries(QStringLiteral("RSA-Key")), key_file_names);
    QVERIFY(!verify_pair(QStringLiteral(".")).isEmpty());
    QCOMPARE(file_bytes(private_pem), reexport_private_key(private_pem));
    // A second press replaces both in place.
    const auto first_key = file_bytes(private_pem);
    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(file_bytes(private_pem) != first_key);
    QCOMPARE(folder_entries(QStringLiteral("RSA-Key")), key_file_names);
    QVERIFY(!verify_pair(QStringLiteral(".")).isEmpty());
}

void tst_generate_keys::create_dir_enters_the_folder_data()
{
    QTest::addColumn<bool>("folder_exists");
    QTest::addRow("folder missing") << false;
    QTest::addRow("folder present") << true;
}

void tst_generate_keys::create_dir_enters_the_folder()
{
    QFETCH(bool, folder_exists);
    if (folder_exists)
        QVERIFY(QDir(box->dir.path()).mkdir(QStringLiteral("RSA-Key")));

    create_dir();

    QCOMPARE(QDir::currentPath(), box->path(QStringLiteral("RSA-Key")));
    QVERIFY(folder_entries(QDir::currentPath()).isEmpty());
}

QTEST_MAIN(tst_generate_keys)
#include "tst_generate_keys.moc"
