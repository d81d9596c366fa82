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
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

// Gives `folder` an access control list as `setfacl -m ENTRY` would, by the extended attribute
// Linux keeps it in, so that no program need run (none starts under qemu): the owner, group and
// others of its mode, the one ENTRY names ("u:ID:rwx", "g:ID:rw-", with "d:" before it for
// the list new entries take), and a mask that lets the group's and the entry's rights through.
bool set_acl(const QString &folder, const QString &entry)
{
    auto parts = entry.split(u':');
    const bool for_new_entries = parts.value(0) == QStringLiteral("d");
    if (for_new_entries)
        parts.removeFirst();
    struct stat info {
    };
    const auto native = QFile::encodeName(folder);
    if (parts.size() != 3 || ::stat(native.constData(), &info) != 0)
        return false;
    const auto rights = [](const QString &letters) {
        return static_cast<std::uint16_t>((letters.contains(u'r') ? 4 : 0) |
                                          (letters.contains(u'w') ? 2 : 0) |
                                          (letters.contains(u'x') ? 1 : 0));
    };
    const auto mode = [&](int shift) {
        return static_cast<std::uint16_t>((info.st_mode >> shift) & 7);
    };
    constexpr std::uint32_t none = 0xffffffff;
    const auto named = rights(parts[2]);
    const auto id = parts[1].toUInt();
    const bool user = parts[0] == QStringLiteral("u");
    // The tags in the order the kernel wants them: owner, named users, group, named groups,
    // mask, others.
    const std::vector<std::array<std::uint32_t, 3>> entries{
        {0x01, mode(6), none}, {user ? 0x02u : 0x08u, named, id},
        {0x04, mode(3), none}, {0x10, static_cast<std::uint16_t>(named | mode(3)), none},
        {0x20, mode(0), none},
    };
    QByteArray value(4, '\0');
    value[0] = 2; // the version, little-endian
    auto sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a[0] < b[0]; });
    for (const auto &[tag, granted, who] : sorted) {
        const std::uint16_t tag16 = static_cast<std::uint16_t>(tag);
        const std::uint16_t rights16 = static_cast<std::uint16_t>(granted);
        value.append(reinterpret_cast<const char *>(&tag16), sizeof tag16);
        value.append(reinterpret_cast<const char *>(&rights16), sizeof rights16);
        value.append(reinterpret_cast<const char *>(&who), sizeof who);
    }
    const char *attribute =
        for_new_entries ? "system.posix_acl_default" : "system.posix_acl_access";
    return ::setxattr(native.constData(), attribute, value.constData(),
                      static_cast<std::size_t>(value.size()), 0) == 0;
}

// Takes both of a folder's lists away again, as `setfacl -b -k` does.
void remove_acls(const QString &folder)
{
    const auto native = QFile::encodeName(folder);
    ::removexattr(native.constData(), "system.posix_acl_access");
    ::removexattr(native.constData(), "system.posix_acl_default");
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
    void a_group_that_lists_another_member_is_not_the_users();
    void a_link_in_the_key_folders_place_data();
    void a_link_in_the_key_folders_place();
    void a_folder_that_cannot_be_walked_is_named();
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
    QTest::addColumn<QString>("acl");    // an ACL entry given after the mode, as setfacl -m's:
                                         // %other stands for another user, %user for the user

    const auto others = QString::fromUtf8(others_folder_reason);
    const auto changeable = QString::fromUtf8(changeable_folder_reason);
    // Anyone could rename their own pair over the keys after 成功.
    QTest::addRow("RSA-Key another user's")
        << 0 << 0755 << other_user << any_group << others << QString();
    QTest::addRow("RSA-Key 0777") << 0 << 0777 << the_user << any_group << changeable << QString();
    QTest::addRow("RSA-Key 2775, a group with another member")
        << 0 << 02775 << the_user << shared_group << changeable << QString();
    // Anyone could rename RSA-Key away and put their own in its place.
    QTest::addRow("a 0777 folder above, not sticky")
        << 1 << 0777 << the_user << any_group << changeable << QString();
    QTest::addRow("a 0777 folder two levels above")
        << 2 << 0777 << the_user << any_group << changeable << QString();
    QTest::addRow("group write above, a group with another member")
        << 1 << 0770 << the_user << shared_group << changeable << QString();
    QTest::addRow("a folder above another user's")
        << 2 << 0755 << other_user << any_group << others << QString();
    // Others may rename only what is theirs in a sticky folder, as in /tmp.
    QTest::addRow("a sticky 1777 folder above")
        << 1 << 01777 << the_user << any_group << QString() << QString();
    QTest::addRow("group write, the user's own group")
        << 1 << 0770 << the_user << private_group << QString() << QString();
    QTest::addRow("RSA-Key 0775, the user's own group")
        << 0 << 0775 << the_user << private_group << QString() << QString();
    // What an access control list gives counts as the mode's bits would; the mask it sets shows
    // as group write in the mode, which the user's own group may have.
    QTest::addRow("an ACL entry giving another user write on RSA-Key")
        << 0 << 0700 << the_user << private_group << changeable << QStringLiteral("u:%other:rwx");
    QTest::addRow("an ACL entry giving another user write on a folder above")
        << 1 << 0755 << the_user << private_group << changeable << QStringLiteral("u:%other:rwx");
    QTest::addRow("an ACL entry giving another group write on a folder above")
        << 2 << 0755 << the_user << private_group << changeable << QStringLiteral("g:%other:rwx");
    // A default list is what new files get: another user could write the public key in place.
    QTest::addRow("a default ACL on RSA-Key giving another user write")
        << 0 << 0700 << the_user << any_group << changeable << QStringLiteral("d:u:%other:rw");
    QTest::addRow("an ACL entry naming only the user")
        << 0 << 0700 << the_user << private_group << QString() << QStringLiteral("u:%user:rwx");
}

void tst_key_files_posix::folders_others_can_change_are_refused()
{
    QFETCH(int, level);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(int, group);
    QFETCH(QString, reason);
    QFETCH(QString, acl);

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
    const uid_t another = ::geteuid() == 65534 ? 65533 : 65534;
    const uid_t owner_id = owner == other_user ? another : static_cast<uid_t>(-1);
    QVERIFY(::chown(native.constData(), owner_id, group_id) == 0);
    // After chown, which clears the setgid bit.
    QVERIFY(::chmod(native.constData(), static_cast<mode_t>(mode)) == 0);
    // After chmod, which would change the list's mask.
    if (!acl.isEmpty()) {
        const auto entries = QString(acl)
                                 .replace(QStringLiteral("%other"), QString::number(another))
                                 .replace(QStringLiteral("%user"), QString::number(::geteuid()));
        QVERIFY2(set_acl(folder, entries), qPrintable(entries));
    }
    // So that the sandbox can be removed whatever failed.
    const auto restore = qScopeGuard([&] {
        if (!acl.isEmpty())
            remove_acls(folder);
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
    if (!acl.isEmpty())
        remove_acls(folder);
    QVERIFY(::chown(native.constData(), ::geteuid(), static_cast<gid_t>(-1)) == 0);
    QVERIFY(::chmod(native.constData(), 0700) == 0);
    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(!verify_pair(inner).isEmpty());
}

void tst_key_files_posix::a_group_that_lists_another_member_is_not_the_users()
{
    // The user's own group, as Debian gives it, with another user in its list of members: the
    // group database says so only to a child of the test's own, in a mount namespace where
    // /etc/group is a copy that lists them.
    const auto unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    SKIP_UNLESS(::geteuid() == 0 && !unshare.isEmpty() && user_has_private_group(),
                "needs root, unshare and a group of the user's own, to show the group database "
                "another member in a mount namespace");
    const struct group *own = ::getgrgid(::getegid());
    QVERIFY(own != nullptr);
    const auto other = QString::fromUtf8(::getpwuid(65534)->pw_name);
    QStringList lines;
    for (const auto &line :
         QString::fromUtf8(file_bytes(QStringLiteral("/etc/group"))).split(u'\n')) {
        if (!line.startsWith(QString::fromUtf8(own->gr_name) + u':'))
            lines << line;
        else
            lines << line + (line.endsWith(u':') ? QString() : QStringLiteral(",")) + other;
    }
    const auto group_file = box->path(QStringLiteral("group"));
    write_file(group_file, lines.join(u'\n').toUtf8());

    // The press runs in inner, which the user's group may write.
    const auto inner = box->path(QStringLiteral("inner"));
    QVERIFY(QDir().mkdir(inner));
    QVERIFY(::chmod(QFile::encodeName(inner).constData(), 0770) == 0);
    QProcess helper;
    helper.setWorkingDirectory(inner);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    helper.setProcessEnvironment(environment);
    helper.start(unshare, {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral(R"(mount --bind "$0" /etc/group && exec "$1" once)"),
                           group_file, QStringLiteral(PRESS_HELPER)});
    QVERIFY(helper.waitForFinished(60'000));
    const auto errors = QString::fromUtf8(helper.readAllStandardError());
    QVERIFY2(helper.exitCode() == 0, qPrintable(errors));
    QCOMPARE(helper.readAllStandardOutput(), QByteArray());
    QVERIFY2(errors.contains(QStringLiteral("rsa-keygen: RSA-Key: %1: %2\n")
                                 .arg(QFileInfo(inner).canonicalFilePath(),
                                      QString::fromUtf8(changeable_folder_reason))),
             qPrintable(errors));
    QCOMPARE(folder_entries(inner + QStringLiteral("/RSA-Key")), QStringList());
}

void tst_key_files_posix::a_link_in_the_key_folders_place_data()
{
    QTest::addColumn<int>("holder_mode"); // of the folder the link is in, the working directory
    QTest::addColumn<int>("link_owner");  // the user or another
    QTest::addColumn<QString>("refused"); // what is named: the holder, the link, or nothing

    // Whoever may change the folder holding the link may point it elsewhere after the check.
    QTest::addRow("the user's link in a 0777 folder")
        << 0777 << the_user << QStringLiteral("holder");
    QTest::addRow("another user's link in a 0777 folder")
        << 0777 << other_user << QStringLiteral("holder");
    QTest::addRow("another user's link in the user's folder")
        << 0755 << other_user << QStringLiteral("link");
    QTest::addRow("the user's own link to their own folder") << 0755 << the_user << QString();
}

void tst_key_files_posix::a_link_in_the_key_folders_place()
{
    QFETCH(int, holder_mode);
    QFETCH(int, link_owner);
    QFETCH(QString, refused);

    SKIP_UNLESS(link_owner != other_user || ::geteuid() == 0,
                "giving a link to another user needs root");
    // RSA-Key in outer/inner is a link to a folder of the user's, target.
    const auto inner = box->path(QStringLiteral("outer/inner"));
    const auto target = box->path(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(inner));
    QVERIFY(QDir().mkdir(target));
    const auto link = QFile::encodeName(inner + QStringLiteral("/RSA-Key"));
    QVERIFY(::symlink(QFile::encodeName(target).constData(), link.constData()) == 0);
    if (link_owner == other_user)
        QVERIFY(::lchown(link.constData(), ::geteuid() == 65534 ? 65533 : 65534,
                         static_cast<gid_t>(-1)) == 0);
    const auto native_inner = QFile::encodeName(inner);
    QVERIFY(::chmod(native_inner.constData(), static_cast<mode_t>(holder_mode)) == 0);
    const auto restore = qScopeGuard([&] { ::chmod(native_inner.constData(), 0700); });
    QVERIFY(QDir::setCurrent(inner));
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });

    std::vector<seen_box> boxes;
    const auto errors = capture_stderr([&] { boxes = press(box->generate_button); });
    if (refused.isEmpty()) {
        QVERIFY(is_success(boxes, *box));
        QCOMPARE(folder_entries(target), key_file_names);
        QVERIFY(!verify_pair(inner).isEmpty());
        return;
    }
    QVERIFY(boxes.empty());
    const auto holder = QFileInfo(inner).canonicalFilePath();
    const auto expected =
        refused == QStringLiteral("holder")
            ? holder + QStringLiteral(": ") + QString::fromUtf8(changeable_folder_reason)
            : holder + QStringLiteral("/RSA-Key: ") + QString::fromUtf8(others_folder_reason);
    QCOMPARE(QString::fromUtf8(errors), QStringLiteral("rsa-keygen: RSA-Key: %1\n").arg(expected));
    QCOMPARE(folder_entries(target), QStringList());
}

void tst_key_files_posix::a_folder_that_cannot_be_walked_is_named()
{
    // outer can be neither read nor searched, so nothing above it can be checked; the press runs
    // in outer/inner, which it entered before.
    const auto outer = box->path(QStringLiteral("outer"));
    const auto inner = box->path(QStringLiteral("outer/inner"));
    QVERIFY(QDir().mkpath(inner + QStringLiteral("/RSA-Key")));
    // Root is refused nothing, so the press is made with another user's rights over files (its
    // file system user), which ends when the press does.
    const bool root = ::geteuid() == 0;
    for (const auto &folder : {inner, inner + QStringLiteral("/RSA-Key")})
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), root ? 0755 : 0700) == 0);
    QVERIFY(QDir::setCurrent(inner));
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });
    const auto native_outer = QFile::encodeName(outer);
    QVERIFY(::chmod(native_outer.constData(), 0) == 0);
    const auto restore = qScopeGuard([&] { ::chmod(native_outer.constData(), 0700); });

    std::vector<seen_box> boxes;
    const auto errors = capture_stderr([&] {
        if (root)
            ::setfsuid(65534);
        boxes = press(box->generate_button);
        if (root)
            ::setfsuid(0);
    });
    QVERIFY(boxes.empty());
    QCOMPARE(QString::fromUtf8(errors), QStringLiteral("rsa-keygen: RSA-Key: %1: %2\n")
                                            .arg(QFileInfo(outer).absoluteFilePath(),
                                                 QString::fromUtf8(std::strerror(EACCES))));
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
