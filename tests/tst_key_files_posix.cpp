// What a press does that only POSIX systems have: file and folder modes under any umask, folder
// owners and who else may change a folder, folders named in bytes that are no text or renamed while
// a box is up or deeper than PATH_MAX, a FAT file system, and OpenSSL's command line reading the
// keys.

#include "durable_file.h"
#include "key_check.h"
#include "press.h"
#include "sandbox.h"
#include "skip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <pwd.h>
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

// Which folder a path leads to, whatever its name is now.
struct folder_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const folder_identity &) const = default;
};

folder_identity identity_of(const char *path)
{
    struct stat info {
    };
    if (::stat(path, &info) != 0)
        return {};
    return {info.st_dev, info.st_ino};
}

// Removes `name` in `parent` and all below it, by descriptors: a tree deeper than PATH_MAX has no
// path to name it by.
void remove_tree_at(int parent, const char *name)
{
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    DIR *entries = ::fdopendir(folder);
    if (entries == nullptr) {
        ::close(folder);
        return;
    }
    while (const auto *entry = ::readdir(entries)) {
        const std::string entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..")
            remove_tree_at(folder, entry_name.c_str());
    }
    ::closedir(entries);
    ::unlinkat(parent, name, AT_REMOVEDIR);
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

// Who owns a folder of a row, and its group.
constexpr int the_user = 0;
constexpr int other_user = 1;
constexpr int any_group = 0;
constexpr int shared_group = 1;
constexpr int private_group = 2;

// Whether the user's primary group has no member but the user, as Debian makes one for each.
bool user_has_private_group()
{
    const struct passwd *account = ::getpwuid(::geteuid());
    const struct group *group = ::getgrgid(::getegid());
    if (account == nullptr || group == nullptr)
        return false;
    const std::string user = account->pw_name;
    for (char **member = group->gr_mem; *member != nullptr; ++member) {
        if (user != *member)
            return false;
    }
    const gid_t group_id = group->gr_gid;
    const uid_t user_id = ::geteuid();
    bool alone = true;
    ::setpwent();
    while (const struct passwd *other = ::getpwent())
        alone = alone && (other->pw_gid != group_id || other->pw_uid == user_id);
    ::endpwent();
    return alone;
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
    void new_folder_is_owner_only_data();
    void new_folder_is_owner_only();
    void folders_others_can_change_are_refused_data();
    void folders_others_can_change_are_refused();
    void way_back_holds_data();
    void way_back_holds();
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

void tst_key_files_posix::new_folder_is_owner_only_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("existing_mode");
    QTest::addColumn<int>("expected_mode");

    QTest::addRow("new, umask 022") << 022 << -1 << 0700;
    QTest::addRow("new, umask 000, which would open it to all") << 0 << -1 << 0700;
    QTest::addRow("new, umask 277, which takes the owner's write bit") << 0277 << -1 << 0700;
    // The user may have chosen an existing folder's mode.
    QTest::addRow("existing 0755 keeps its mode") << 022 << 0755 << 0755;
    QTest::addRow("existing 0750 keeps its mode") << 0 << 0750 << 0750;
}

void tst_key_files_posix::new_folder_is_owner_only()
{
    QFETCH(int, umask);
    QFETCH(int, existing_mode);
    QFETCH(int, expected_mode);

    const auto folder = box->path(QStringLiteral("RSA-Key"));
    if (existing_mode >= 0) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(),
                        static_cast<mode_t>(existing_mode)) == 0);
    }
    const mode_t saved_umask = ::umask(static_cast<mode_t>(umask));
    const auto boxes = press(box->generate_button);
    ::umask(saved_umask);

    QVERIFY(is_success(boxes, *box));
    QVERIFY(!verify_pair(*box).isEmpty());
    QCOMPARE(file_mode(folder), static_cast<mode_t>(expected_mode));
}

void tst_key_files_posix::folders_others_can_change_are_refused_data()
{
    QTest::addColumn<int>("level");      // 0: RSA-Key itself, 1: the folder it is in, 2: above
    QTest::addColumn<int>("mode");       // given to that folder
    QTest::addColumn<int>("owner");      // who owns it: the user or another
    QTest::addColumn<int>("group");      // its group: left, one with another member, the user's own
    QTest::addColumn<QString>("reason"); // empty where the keys are saved

    const auto others = QString::fromUtf8(others_folder_reason);
    const auto changeable = QString::fromUtf8(changeable_folder_reason);
    // Anyone could rename their own pair over the keys after 成功.
    QTest::addRow("RSA-Key another user's") << 0 << 0755 << other_user << any_group << others;
    QTest::addRow("RSA-Key 0777") << 0 << 0777 << the_user << any_group << changeable;
    QTest::addRow("RSA-Key 2775, a group with another member")
        << 0 << 02775 << the_user << shared_group << changeable;
    // Anyone could rename RSA-Key away and put their own in its place.
    QTest::addRow("a 0777 folder above, not sticky")
        << 1 << 0777 << the_user << any_group << changeable;
    QTest::addRow("a 0777 folder two levels above")
        << 2 << 0777 << the_user << any_group << changeable;
    QTest::addRow("group write above, a group with another member")
        << 1 << 0770 << the_user << shared_group << changeable;
    QTest::addRow("a folder above another user's")
        << 2 << 0755 << other_user << any_group << others;
    // Others may rename only what is theirs in a sticky folder, as in /tmp.
    QTest::addRow("a sticky 1777 folder above") << 1 << 01777 << the_user << any_group << QString();
    QTest::addRow("group write, the user's own group")
        << 1 << 0770 << the_user << private_group << QString();
    QTest::addRow("RSA-Key 0775, the user's own group")
        << 0 << 0775 << the_user << private_group << QString();
}

void tst_key_files_posix::folders_others_can_change_are_refused()
{
    QFETCH(int, level);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(int, group);
    QFETCH(QString, reason);

    const bool root = ::geteuid() == 0;
    SKIP_UNLESS(owner != other_user || root, "giving a folder to another user needs root");
    // nogroup is the group of nobody, and no one else's.
    const struct group *nogroup = ::getgrnam("nogroup");
    SKIP_UNLESS(group != shared_group || (root && nogroup != nullptr),
                "needs root and the group nogroup, which another user (nobody) is in");
    SKIP_UNLESS(group != private_group || user_has_private_group(),
                "the user's primary group has other members here");

    // The press runs in outer/inner: level 1 is inner, level 2 outer.
    const auto inner = box->path(QStringLiteral("outer/inner"));
    QVERIFY(QDir().mkpath(inner));
    QVERIFY(QDir::setCurrent(inner));
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });
    const QString levels[] = {inner + QStringLiteral("/RSA-Key"), inner,
                              box->path(QStringLiteral("outer"))};
    const auto folder = levels[level];
    const auto keys = levels[0];
    if (level == 0) {
        // Someone's earlier pair, which a refused press must leave as it is.
        QVERIFY(QDir().mkdir(keys));
        write_file(keys + QStringLiteral("/private_key.pem"), "their private key\n");
        write_file(keys + QStringLiteral("/public_key.pem"), "their public key\n");
    }
    const auto native = QFile::encodeName(folder);
    const gid_t group_id = group == shared_group    ? nogroup->gr_gid
                           : group == private_group ? ::getegid()
                                                    : static_cast<gid_t>(-1);
    const uid_t owner_id =
        owner == other_user ? (::geteuid() == 65534 ? 65533 : 65534) : static_cast<uid_t>(-1);
    QVERIFY(::chown(native.constData(), owner_id, group_id) == 0);
    // After chown, which clears the setgid bit.
    QVERIFY(::chmod(native.constData(), static_cast<mode_t>(mode)) == 0);
    // So that the sandbox can be removed whatever failed.
    const auto restore = qScopeGuard([&] {
        if (::chown(native.constData(), ::geteuid(), ::getegid()) != 0 ||
            ::chmod(native.constData(), 0700) != 0)
            qWarning("could not give %s back", native.constData());
    });

    std::vector<seen_box> boxes;
    const auto errors = capture_stderr([&] { boxes = press(box->generate_button); });
    if (reason.isEmpty()) {
        QVERIFY(is_success(boxes, *box));
        QCOMPARE(errors, QByteArray());
        QVERIFY(!verify_pair(inner).isEmpty());
        return;
    }

    // Refused as any folder that cannot be prepared: no key, no box, the folder and why.
    QVERIFY(boxes.empty());
    const auto shown = QFileInfo(folder).canonicalFilePath();
    QCOMPARE(QString::fromUtf8(errors),
             QStringLiteral("rsa-keygen: RSA-Key: %1: %2\n").arg(shown, reason));
    if (level == 0) {
        QCOMPARE(file_bytes(keys + QStringLiteral("/private_key.pem")),
                 QByteArray("their private key\n"));
        QCOMPARE(file_bytes(keys + QStringLiteral("/public_key.pem")),
                 QByteArray("their public key\n"));
    }
    QCOMPARE(folder_entries(keys), level == 0 ? key_file_names : QStringList());
    QCOMPARE(QDir::currentPath(), inner);

    // Set right, the same window saves there.
    QVERIFY(::chown(native.constData(), ::geteuid(), static_cast<gid_t>(-1)) == 0);
    QVERIFY(::chmod(native.constData(), 0700) == 0);
    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(!verify_pair(inner).isEmpty());
}

void tst_key_files_posix::way_back_holds_data()
{
    QTest::addColumn<bool>("renamed_while_shown");
    QTest::addColumn<int>("depth");

    QTest::addRow("start folder renamed while 成功 is up") << true << 1;
    // 18 folders of 250 bytes: about 4.5 kB below the sandbox, more than PATH_MAX (4096).
    QTest::addRow("start folder deeper than PATH_MAX") << false << 18;
}

void tst_key_files_posix::way_back_holds()
{
    QFETCH(bool, renamed_while_shown);
    QFETCH(int, depth);

    const std::string level(250, 'd');
    const auto remove_levels = qScopeGuard([&] { remove_tree_at(AT_FDCWD, level.c_str()); });
    for (int i = 0; i < depth; ++i) {
        QVERIFY(::mkdir(level.c_str(), 0700) == 0);
        QVERIFY(::chdir(level.c_str()) == 0);
    }
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });
    const auto start = identity_of(".");

    const auto moved = box->path(QStringLiteral("moved"));
    const auto rename_start = [&] {
        if (renamed_while_shown)
            QDir().rename(box->path(QString::fromStdString(level)), moved);
    };
    const auto remove_moved = qScopeGuard([&] { QDir(moved).removeRecursively(); });
    std::vector<seen_box> first;
    const auto errors = capture_stderr([&] { first = press(box->generate_button, rename_start); });

    // 成功 and nothing after it: the press came back to the folder it started in.
    QVERIFY(is_success(first, *box));
    QCOMPARE(errors, QByteArray());
    QVERIFY(identity_of(".") == start);
    QCOMPARE(QFileInfo::exists(moved), renamed_while_shown);

    // So the next press writes into the same RSA-Key, not into one inside it.
    const auto key = file_bytes(private_pem);
    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(identity_of(".") == start);
    QCOMPARE(folder_entries(QStringLiteral("RSA-Key")), key_file_names);
    QVERIFY(file_bytes(private_pem) != key);
    QVERIFY(!verify_pair(QStringLiteral(".")).isEmpty());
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
