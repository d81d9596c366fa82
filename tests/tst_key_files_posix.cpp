// What a press does that only POSIX systems have: file and folder modes under any umask, folder
// owners and who else may change a folder, folders named in bytes that are no text or renamed while
// a box is up or deeper than PATH_MAX, a FAT file system, and OpenSSL's command line reading the
// keys.

#include "durable_file.h"
#include "folder_rule.h"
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
#include <sys/mount.h>
#include <sys/resource.h>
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
    // `options` are FUSE's own, after fusefat's read-write one ("uid=N" shows another owner).
    explicit fat_mount(const QString &mount_point, const QString &options = {});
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

fat_mount::fat_mount(const QString &mount_point, const QString &options) : point(mount_point)
{
    const auto image = mount_point + QStringLiteral(".img");
    failure = run_tool(QStringLiteral("mkfs.vfat"),
                       {QStringLiteral("-C"), image, QStringLiteral("4096")});
    if (failure.isEmpty())
        failure =
            run_tool(QStringLiteral("fusefat"),
                     {QStringLiteral("-o"),
                      QStringLiteral("rw+") + (options.isEmpty() ? QString() : u',' + options),
                      image, mount_point});
    // fusefat answers 0 also where it could not mount.
    if (failure.isEmpty() &&
        identity_of(QFile::encodeName(mount_point).constData()).device ==
            identity_of(QFile::encodeName(mount_point + QStringLiteral("/..")).constData())
                .device) {
        failure = QStringLiteral("fusefat mounted nothing on ") + mount_point;
    }
}

fat_mount::~fat_mount()
{
    // fusefat's dependency may be met by FUSE 2 or 3.
    if (failure.isEmpty() &&
        !run_tool(QStringLiteral("fusermount"), {QStringLiteral("-u"), point}).isEmpty())
        run_tool(QStringLiteral("fusermount3"), {QStringLiteral("-u"), point});
}

// Gives `folder` an access control list as `setfacl -m ENTRIES` would, by the extended attribute
// Linux keeps it in, so that no program need run (none starts under qemu): the owner, group and
// others of its mode, the entries ENTRIES names, separated by commas ("u:ID:rwx" or "g:ID:rw-" for
// a named user or group, "g::rwx" for the owning group's own right, all with "d:" before them for
// the list new entries take), and a mask that lets the group's and the entries' rights through.
bool set_acl(const QString &folder, const QString &entries)
{
    struct stat info {
    };
    const auto native = QFile::encodeName(folder);
    if (::stat(native.constData(), &info) != 0)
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
    bool for_new_entries = false;
    auto owning_group = mode(3);
    std::vector<std::array<std::uint32_t, 3>> named;
    for (const auto &entry : entries.split(u',')) {
        auto parts = entry.split(u':');
        if (parts.value(0) == QStringLiteral("d")) {
            for_new_entries = true;
            parts.removeFirst();
        }
        if (parts.size() != 3)
            return false;
        if (parts[0] == QStringLiteral("g") && parts[1].isEmpty())
            owning_group = rights(parts[2]);
        else
            named.push_back({parts[0] == QStringLiteral("u") ? 0x02u : 0x08u, rights(parts[2]),
                             parts[1].toUInt()});
    }
    std::uint32_t mask = owning_group;
    for (const auto &entry : named)
        mask |= entry[1];
    // The tags in the order the kernel wants them: owner, named users, group, named groups,
    // mask, others.
    auto sorted = named;
    sorted.push_back({0x01, mode(6), none});
    sorted.push_back({0x04, owning_group, none});
    sorted.push_back({0x10, mask, none});
    sorted.push_back({0x20, mode(0), none});
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a[0] < b[0]; });
    QByteArray value(4, '\0');
    value[0] = 2; // the version, little-endian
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
constexpr int root_group = 3; // root's group, which has no member but root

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

// A temporary folder every account may search, for sandboxes that rows open to others: the
// temporary folder that TMPDIR names may be the user's alone (pam_tmpdir, per-user temporary
// folders), and would shield everything in it.
QString folder_others_can_reach()
{
    for (const char *folder : {"/tmp", "/var/tmp"}) {
        struct stat info {
        };
        if (::stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IXOTH) != 0)
            return QString::fromLatin1(folder);
    }
    return QDir::tempPath();
}

} // namespace

class tst_key_files_posix : public QObject
{
    Q_OBJECT

private slots:
    void init() { box.emplace(folder_others_can_reach()); }
    void cleanup() { box.reset(); }

    void key_files_modes_are_the_programs_whatever_was_there_data();
    void key_files_modes_are_the_programs_whatever_was_there();
    void new_folder_is_owner_only_data();
    void new_folder_is_owner_only();
    void folders_others_can_change_are_refused_data();
    void folders_others_can_change_are_refused();
    void a_group_that_lists_another_member_is_not_the_users_data();
    void a_group_that_lists_another_member_is_not_the_users();
    void a_link_in_the_key_folders_place_data();
    void a_link_in_the_key_folders_place();
    void a_folder_that_cannot_be_walked_is_named();
    void fuse_mounts_as_their_options_let_others_in_data();
    void fuse_mounts_as_their_options_let_others_in();
    void presses_in_namespaces_of_their_own_data();
    void presses_in_namespaces_of_their_own();
    void way_back_holds_data();
    void way_back_holds();
    void openssl_accepts_the_keys();
    void press_saves_in_any_folder_data();
    void press_saves_in_any_folder();

private:
    std::optional<sandbox> box;
};

void tst_key_files_posix::key_files_modes_are_the_programs_whatever_was_there_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("folder_mode");  // RSA-Key's, given before the press
    QTest::addColumn<bool>("team_folder"); // RSA-Key's group one with another member
    QTest::addColumn<bool>("team_press");  // the press in that group, as after newgrp
    QTest::addColumn<int>("public_mode");

    QTest::addRow("umask 000, which would leave both files open to all")
        << 0 << 0700 << false << false << 0644;
    QTest::addRow("umask 277, which takes the owner's write bit")
        << 0277 << 0700 << false << false << 0400;
    // Where every user has a group of their own, umask 002 is the usual one: the group bits of
    // a new file then go to whatever group it gets, a team's in its setgid folder or after newgrp.
    QTest::addRow("umask 002 in a setgid 2750 team folder")
        << 002 << 02750 << true << false << 0644;
    QTest::addRow("umask 002, a team as the press's own group")
        << 002 << 0755 << false << true << 0644;
}

void tst_key_files_posix::key_files_modes_are_the_programs_whatever_was_there()
{
    QFETCH(int, umask);
    QFETCH(int, folder_mode);
    QFETCH(bool, team_folder);
    QFETCH(bool, team_press);
    QFETCH(int, public_mode);

    // nogroup is the group of nobody, and no one else's.
    const struct group *team = ::getgrnam("nogroup");
    SKIP_UNLESS((!team_folder && !team_press) || (::geteuid() == 0 && team != nullptr),
                "needs root and the group nogroup, which another user (nobody) is in");
    QVERIFY(QDir(box->dir.path()).mkdir(QStringLiteral("RSA-Key")));
    const auto folder = QFile::encodeName(box->path(QStringLiteral("RSA-Key")));
    if (team_folder)
        QVERIFY(::chown(folder.constData(), static_cast<uid_t>(-1), team->gr_gid) == 0);
    QVERIFY(::chmod(folder.constData(), static_cast<mode_t>(folder_mode)) == 0);
    write_file(box->path(private_pem), "earlier private key\n");
    write_file(box->path(public_pem), "earlier public key\n");
    QVERIFY(::chmod(QFile::encodeName(box->path(private_pem)).constData(), 0666) == 0);
    QVERIFY(::chmod(QFile::encodeName(box->path(public_pem)).constData(), 0666) == 0);

    const gid_t own_group = ::getegid();
    const mode_t saved_umask = ::umask(static_cast<mode_t>(umask));
    if (team_press)
        QVERIFY(::setegid(team->gr_gid) == 0);
    const auto boxes = press(box->generate_button);
    if (team_press && ::setegid(own_group) != 0)
        qWarning("could not take the group back");
    ::umask(saved_umask);

    QVERIFY(is_success(boxes, *box));
    QVERIFY(!verify_pair(*box).isEmpty());
    QCOMPARE(file_mode(box->path(private_pem)), mode_t{0600});
    // Read by anyone the folder lets in, as ssh-keygen leaves a .pub, but written by no one else:
    // the umask may take read away, never give write.
    QCOMPARE(file_mode(box->path(public_pem)), static_cast<mode_t>(public_mode));
    if (team_folder || team_press) {
        struct stat info {
        };
        QVERIFY(::stat(QFile::encodeName(box->path(public_pem)).constData(), &info) == 0);
        QCOMPARE(info.st_gid, team->gr_gid);
    }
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
    QTest::addColumn<QString>("acl");    // ACL entries given after the mode, as setfacl -m's:
                                         // %other stands for another user, %user for the user
    QTest::addColumn<bool>("shielded");  // the sandbox above it all closed to others (0700), or
                                         // open to them (0755), so that they can reach the folder
    QTest::addColumn<int>("press_group"); // the press's own group: left, or one with another member

    const auto others = QString::fromUtf8(others_folder_reason);
    const auto changeable = QString::fromUtf8(changeable_folder_reason);
    const auto row = [](const char *name) { return &QTest::newRow(name); };
    // Anyone could rename their own pair over the keys after 成功.
    *row("RSA-Key another user's")
        << 0 << 0755 << other_user << any_group << others << QString() << false << any_group;
    *row("RSA-Key 0777") << 0 << 0777 << the_user << any_group << changeable << QString() << false
                         << any_group;
    *row("RSA-Key 2775, a group with another member")
        << 0 << 02775 << the_user << shared_group << changeable << QString() << false << any_group;
    // Anyone could rename RSA-Key away and put their own in its place.
    *row("a 0777 folder above, not sticky")
        << 1 << 0777 << the_user << any_group << changeable << QString() << false << any_group;
    *row("a 0777 folder two levels above")
        << 2 << 0777 << the_user << any_group << changeable << QString() << false << any_group;
    *row("group write above, a group with another member")
        << 1 << 0770 << the_user << shared_group << changeable << QString() << false << any_group;
    *row("a folder above another user's")
        << 2 << 0755 << other_user << any_group << others << QString() << false << any_group;
    // Others may rename only what is theirs in a sticky folder, as in /tmp.
    *row("a sticky 1777 folder above")
        << 1 << 01777 << the_user << any_group << QString() << QString() << false << any_group;
    *row("group write, the user's own group")
        << 1 << 0770 << the_user << private_group << QString() << QString() << false << any_group;
    *row("RSA-Key 0775, the user's own group")
        << 0 << 0775 << the_user << private_group << QString() << QString() << false << any_group;
    // Root is no other account: root's group, whose only member is root, gives no one else write.
    *row("group write above, root's group")
        << 1 << 0775 << the_user << root_group << QString() << QString() << false << any_group;
    // What an access control list gives counts as the mode's bits would; the mask it sets shows
    // as group write in the mode, which the user's own group may have.
    *row("an ACL entry giving another user write on RSA-Key")
        << 0 << 0700 << the_user << private_group << changeable << QStringLiteral("u:%other:rwx")
        << false << any_group;
    *row("an ACL entry giving another user write on a folder above")
        << 1 << 0755 << the_user << private_group << changeable << QStringLiteral("u:%other:rwx")
        << false << any_group;
    *row("an ACL entry giving another group write on a folder above")
        << 2 << 0755 << the_user << private_group << changeable << QStringLiteral("g:%other:rwx")
        << false << any_group;
    *row("an ACL entry naming only the user")
        << 0 << 0700 << the_user << private_group << QString() << QStringLiteral("u:%user:rwx")
        << false << any_group;
    *row("an ACL entry giving root write on a folder above")
        << 1 << 0755 << the_user << private_group << QString() << QStringLiteral("u:0:rwx") << false
        << any_group;
    // The mode's group bits are the list's mask, not the owning group's right: a team folder's
    // member given write by name, the team itself none (group::---).
    *row("an ACL entry for the user, the owning group with no right under the mask")
        << 1 << 0700 << the_user << shared_group << QString()
        << QStringLiteral("u:%user:rwx,g::---") << false << any_group;
    *row("an ACL giving the owning group write, a group with another member")
        << 1 << 0700 << the_user << shared_group << changeable
        << QStringLiteral("u:%user:rwx,g::rwx") << false << any_group;
    // A default list is what new files get: another user could write the public key in place.
    *row("a default ACL on RSA-Key giving another user write")
        << 0 << 0700 << the_user << any_group << changeable << QStringLiteral("d:u:%other:rw")
        << false << any_group;
    // The owning group of a new file is the press's own group, unless the folder is setgid.
    *row("a default ACL's group write, the press in a group with another member")
        << 0 << 0755 << the_user << private_group << changeable << QStringLiteral("d:g::rwx")
        << false << shared_group;
    *row("a default ACL's group write in a setgid RSA-Key of the user's own group")
        << 0 << 02755 << the_user << private_group << QString() << QStringLiteral("d:g::rwx")
        << false << shared_group;
    // Below a folder no other account may enter, no one else can reach a name to change it.
    *row("a 0777 folder below a 0700 one")
        << 1 << 0777 << the_user << any_group << QString() << QString() << true << any_group;
    *row("another user's folder below a 0700 one")
        << 1 << 0777 << other_user << any_group << QString() << QString() << true << any_group;
}

void tst_key_files_posix::folders_others_can_change_are_refused()
{
    QFETCH(int, level);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(int, group);
    QFETCH(QString, reason);
    QFETCH(QString, acl);
    QFETCH(bool, shielded);
    QFETCH(int, press_group);

    const bool root = ::geteuid() == 0;
    SKIP_UNLESS(owner != other_user || root, "giving a folder to another user needs root");
    // nogroup is the group of nobody, and no one else's.
    const struct group *nogroup = ::getgrnam("nogroup");
    SKIP_UNLESS((group != shared_group && press_group != shared_group) ||
                    (root && nogroup != nullptr),
                "needs root and the group nogroup, which another user (nobody) is in");
    SKIP_UNLESS(group != private_group || user_has_private_group(),
                "the user's primary group has other members here");
    SKIP_UNLESS(group != root_group || root, "giving a folder to root's group needs root");

    // The press runs in outer/inner: level 1 is inner, level 2 outer. The sandbox above them is
    // the user's own 0700 folder, which no one else may enter, unless the row opens it to show
    // what others could do there.
    const auto native_sandbox = QFile::encodeName(box->dir.path());
    QVERIFY(::chmod(native_sandbox.constData(), shielded ? 0700 : 0755) == 0);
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
                           : group == root_group    ? 0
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
            ::chmod(native.constData(), 0700) != 0 ||
            ::chmod(native_sandbox.constData(), 0700) != 0)
            qWarning("could not give %s back", native.constData());
    });

    // The press's own group, as after newgrp: only root can take one it is not in.
    const gid_t own_group = ::getegid();
    std::vector<seen_box> boxes;
    const auto errors = capture_stderr([&] {
        if (press_group == shared_group && ::setegid(nogroup->gr_gid) != 0)
            return;
        boxes = press(box->generate_button);
        if (press_group == shared_group && ::setegid(own_group) != 0)
            qWarning("could not take the group back");
    });
    QCOMPARE(::getegid(), own_group);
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
        QCOMPARE(folder_entries(keys), key_file_names);
    } else {
        // The RSA-Key the press made is gone again.
        QVERIFY(!QFileInfo::exists(keys));
    }
    QCOMPARE(QDir::currentPath(), inner);

    // Set right, the same window saves there.
    if (!acl.isEmpty())
        remove_acls(folder);
    QVERIFY(::chown(native.constData(), ::geteuid(), static_cast<gid_t>(-1)) == 0);
    QVERIFY(::chmod(native.constData(), 0700) == 0);
    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(!verify_pair(inner).isEmpty());
}

void tst_key_files_posix::a_group_that_lists_another_member_is_not_the_users_data()
{
    QTest::addColumn<bool>("second_line"); // another line with the group's id lists them

    QTest::addRow("its own line lists another member") << false;
    // groupadd -o -g: a second name for the same id, with a list of its own.
    QTest::addRow("a second line with its id lists another member") << true;
}

void tst_key_files_posix::a_group_that_lists_another_member_is_not_the_users()
{
    QFETCH(bool, second_line);

    // The user's own group, as Debian gives it, with another user in a list of members: the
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
        if (second_line || !line.startsWith(QString::fromUtf8(own->gr_name) + u':'))
            lines << line;
        else
            lines << line + (line.endsWith(u':') ? QString() : QStringLiteral(",")) + other;
    }
    if (second_line)
        lines.insert(lines.size() - 1, QStringLiteral("team:x:%1:%2").arg(own->gr_gid).arg(other));
    const auto group_file = box->path(QStringLiteral("group"));
    write_file(group_file, lines.join(u'\n').toUtf8());

    // The press runs in inner, which the user's group may write, in a sandbox others may enter.
    QVERIFY(::chmod(QFile::encodeName(box->dir.path()).constData(), 0755) == 0);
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
    QTest::addColumn<int>("holder_mode");     // of the folder the link is in, the working directory
    QTest::addColumn<int>("link_owner");      // the user or another
    QTest::addColumn<bool>("through_theirs"); // the link leads to another account's link first
    QTest::addColumn<QString>("refused"); // what is named: the holder, the link, theirs, or nothing

    // Whoever may change the folder holding the link may point it elsewhere after the check.
    QTest::addRow("the user's link in a 0777 folder")
        << 0777 << the_user << false << QStringLiteral("holder");
    QTest::addRow("another user's link in a 0777 folder")
        << 0777 << other_user << false << QStringLiteral("holder");
    QTest::addRow("another user's link in the user's folder")
        << 0755 << other_user << false << QStringLiteral("link");
    QTest::addRow("the user's own link to their own folder")
        << 0755 << the_user << false << QString();
    // Every link on the way counts: the other account can point its own link anywhere.
    QTest::addRow("the user's link to another account's link to the user's folder")
        << 0755 << the_user << true << QStringLiteral("theirs");
}

void tst_key_files_posix::a_link_in_the_key_folders_place()
{
    QFETCH(int, holder_mode);
    QFETCH(int, link_owner);
    QFETCH(bool, through_theirs);
    QFETCH(QString, refused);

    const uid_t another = ::geteuid() == 65534 ? 65533 : 65534;
    SKIP_UNLESS((link_owner != other_user && !through_theirs) || ::geteuid() == 0,
                "giving a link to another user needs root");
    // Others may enter the sandbox, so that what they may change there counts.
    QVERIFY(::chmod(QFile::encodeName(box->dir.path()).constData(), 0755) == 0);
    // RSA-Key in outer/inner is a link to a folder of the user's, target, or to another
    // account's link in their own folder, theirs, that leads there.
    const auto inner = box->path(QStringLiteral("outer/inner"));
    const auto target = box->path(QStringLiteral("target"));
    const auto theirs = box->path(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(inner));
    QVERIFY(QDir().mkdir(target));
    auto leads_to = QFile::encodeName(target);
    if (through_theirs) {
        QVERIFY(QDir().mkdir(theirs));
        const auto their_link = QFile::encodeName(theirs + QStringLiteral("/link"));
        QVERIFY(::symlink(leads_to.constData(), their_link.constData()) == 0);
        QVERIFY(::lchown(their_link.constData(), another, static_cast<gid_t>(-1)) == 0);
        QVERIFY(::chown(QFile::encodeName(theirs).constData(), another, static_cast<gid_t>(-1)) ==
                0);
        leads_to = their_link;
    }
    const auto link = QFile::encodeName(inner + QStringLiteral("/RSA-Key"));
    QVERIFY(::symlink(leads_to.constData(), link.constData()) == 0);
    if (link_owner == other_user)
        QVERIFY(::lchown(link.constData(), another, static_cast<gid_t>(-1)) == 0);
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
        : refused == QStringLiteral("link")
            ? holder + QStringLiteral("/RSA-Key: ") + QString::fromUtf8(others_folder_reason)
            : QFileInfo(theirs).canonicalFilePath() + QStringLiteral(": ") +
                  QString::fromUtf8(others_folder_reason);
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

void tst_key_files_posix::fuse_mounts_as_their_options_let_others_in_data()
{
    QTest::addColumn<QString>("options"); // fusefat's -o, %other for another user, %team for a
                                          // group with another member
    QTest::addColumn<QString>("reason");  // empty where the keys are saved

    const auto changeable = QString::fromUtf8(changeable_folder_reason);
    // As sshfs shows the server's owners: every folder on the mount another account's. Mounted
    // without allow_other, the kernel lets no other account into it at all.
    QTest::addRow("the user's own, showing another account's folders")
        << QStringLiteral("uid=%other,gid=%other,umask=022") << QString();
    // As bindfs shows a team folder: no one else comes through the mount, but the folder it
    // shows can be changed behind it by whoever the folder lets.
    QTest::addRow("the user's own, showing a folder a team may change")
        << QStringLiteral("gid=%team,umask=002") << changeable;
    // Without default_permissions the kernel checks none of the modes shown: every account is
    // let in as the daemon's user.
    QTest::addRow("allow_other without default_permissions")
        << QStringLiteral("allow_other,umask=077") << changeable;
    QTest::addRow("allow_other with default_permissions")
        << QStringLiteral("allow_other,default_permissions,umask=077") << QString();
}

void tst_key_files_posix::fuse_mounts_as_their_options_let_others_in()
{
    QFETCH(QString, options);
    QFETCH(QString, reason);

    SKIP_UNLESS(::geteuid() == 0,
                "only root's FUSE mounts may show another owner (uid=) or use allow_other without "
                "user_allow_other");
    const struct group *team = ::getgrnam("nogroup");
    QVERIFY(team != nullptr);
    // Others may reach the mount, so that only the mount decides.
    QVERIFY(::chmod(QFile::encodeName(box->dir.path()).constData(), 0755) == 0);
    const auto restore =
        qScopeGuard([&] { ::chmod(QFile::encodeName(box->dir.path()).constData(), 0700); });
    QVERIFY(QDir().mkdir(box->path(QStringLiteral("remote"))));
    const uid_t another = ::geteuid() == 65534 ? 65533 : 65534;
    const fat_mount mount(box->path(QStringLiteral("remote")),
                          QString(options)
                              .replace(QStringLiteral("%other"), QString::number(another))
                              .replace(QStringLiteral("%team"), QString::number(team->gr_gid)));
    QVERIFY2(mount.failure.isEmpty(), qPrintable(mount.failure));
    QVERIFY(QDir::setCurrent(mount.point));
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });

    if (reason.isEmpty()) {
        presses_replace_the_pair_here(*box);
        return;
    }
    std::vector<seen_box> boxes;
    const auto errors = capture_stderr([&] { boxes = press(box->generate_button); });
    QVERIFY(boxes.empty());
    QCOMPARE(QString::fromUtf8(errors),
             QStringLiteral("rsa-keygen: RSA-Key: %1: %2\n")
                 .arg(QFileInfo(mount.point).canonicalFilePath(), reason));
    QVERIFY(!QFileInfo::exists(mount.point + QStringLiteral("/RSA-Key")));
}

void tst_key_files_posix::presses_in_namespaces_of_their_own_data()
{
    QTest::addColumn<QString>("setting"); // what the child's namespaces hold
    QTest::addColumn<QString>("refused"); // the folder named, in the sandbox; empty where it saves
    QTest::addColumn<QString>("reason");

    const auto changeable = QString::fromUtf8(changeable_folder_reason);
    // A 0777 folder below the sandbox's 0700 one, which shields it, but bound a second time
    // where others may reach it.
    QTest::addRow("a shielded folder bound again outside the shield")
        << QStringLiteral("bound") << QStringLiteral("inner") << changeable;
    // The whole file system bound again elsewhere, as toolbox and distrobox bind the host's / at
    // /run/host: the folder's second name runs through the shield's second name, the same
    // folder.
    QTest::addRow("a shielded folder whose file system is bound again, through the same shield")
        << QStringLiteral("bound whole") << QString() << QString();
    // The other way round: a 0777 folder bound in below the shield from a file system this
    // process no longer sees mounted, as a sandbox sees the host folders it is given.
    QTest::addRow("a folder bound in below the shield from out of sight")
        << QStringLiteral("bound in") << QStringLiteral("inner") << changeable;
    // A whole file system mounted below the shield and nowhere else, as a stick under the
    // desktop's /media/USER: its 0777 root is the shield's to keep others from.
    QTest::addRow("a file system mounted below the shield alone")
        << QStringLiteral("mounted in") << QString() << QString();
    // A FUSE file system that another account's daemon serves to every account (allow_other),
    // showing every folder as the user's own (uid=, gid=): that account reads and changes what it
    // serves.
    QTest::addRow("a FUSE mount served by another account")
        << QStringLiteral("served by another") << QStringLiteral("served")
        << QString::fromUtf8(others_folder_reason);
    // A minimal chroot or sandbox: the walk reads what it needs from the folders themselves.
    QTest::addRow("without /proc") << QStringLiteral("no proc") << QString() << QString();
    // Rootless containers and sandboxes that map only the user: root's folders above the home
    // show the overflow owner.
    QTest::addRow("in a user namespace, root's folders above the home")
        << QStringLiteral("user namespace") << QString() << QString();
    QTest::addRow("in a user namespace, a folder above the home open to others")
        << QStringLiteral("user namespace, open above") << QStringLiteral(".") << changeable;
    QTest::addRow("in a user namespace, a folder below the home it does not map")
        << QStringLiteral("user namespace, unmapped below") << QStringLiteral("home/theirs")
        << QString::fromUtf8(hidden_owner_reason);
    // `unshare -r` (podman unshare, buildah unshare) as a user who is not root: the user is root
    // inside, whose home the password database says is /root, which the user cannot search.
    QTest::addRow("root in a namespace of the user's own, a folder of the user's")
        << QStringLiteral("map root, own") << QString() << QString();
    QTest::addRow("root in a namespace of the user's own, a 0777 folder outside a shield")
        << QStringLiteral("map root, open") << QStringLiteral("open") << changeable;
    // A Flatpak sandbox (/.flatpak-info) given only the downloads folder: the sandbox's own /tmp
    // goes with the program, and the keys with it.
    QTest::addRow("in a Flatpak sandbox, a folder on no host folder it was given")
        << QStringLiteral("flatpak, not given") << QStringLiteral("RSA-Key")
        << QString::fromUtf8(sandbox_only_reason);
    QTest::addRow("in a Flatpak sandbox, a host folder it was given")
        << QStringLiteral("flatpak, given") << QString() << QString();
}

void tst_key_files_posix::presses_in_namespaces_of_their_own()
{
    QFETCH(QString, setting);
    QFETCH(QString, refused);
    QFETCH(QString, reason);

    const auto unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    SKIP_UNLESS(::geteuid() == 0 && !unshare.isEmpty(),
                "needs root and unshare, to make the child's mount and user namespaces");
    const auto sandbox_path = QFile::encodeName(box->dir.path());
    // The folder the child presses in, and what it runs.
    QString folder;
    QString program = unshare;
    QStringList command;
    std::optional<QTemporaryDir> elsewhere;
    QString mounted; // a file system the test mounted, to unmount again
    const auto unmount = qScopeGuard([&] {
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    });
    if (setting == QStringLiteral("bound")) {
        folder = box->path(QStringLiteral("inner"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        elsewhere.emplace();
        QVERIFY(::chmod(QFile::encodeName(elsewhere->path()).constData(), 0755) == 0);
        command = {QStringLiteral("--mount"),
                   QStringLiteral("sh"),
                   QStringLiteral("-c"),
                   QStringLiteral(R"(mount --bind "$0" "$1" && exec "$2" once)"),
                   folder,
                   elsewhere->path(),
                   QStringLiteral(PRESS_HELPER)};
    } else if (setting == QStringLiteral("bound whole")) {
        folder = box->path(QStringLiteral("inner"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        elsewhere.emplace();
        QVERIFY(::chmod(QFile::encodeName(elsewhere->path()).constData(), 0755) == 0);
        command = {
            QStringLiteral("--mount"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral(R"sh(mount --bind "$(stat -c %m "$0")" "$1" && exec "$2" once)sh"),
            folder,
            elsewhere->path(),
            QStringLiteral(PRESS_HELPER)};
    } else if (setting == QStringLiteral("mounted in")) {
        // Mounted where the test too can read the pair; the helper is started inside it.
        folder = box->path(QStringLiteral("inner"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::mount("none", QFile::encodeName(folder).constData(), "tmpfs", 0, "mode=0777") ==
                0);
        mounted = folder;
        program = QStringLiteral(PRESS_HELPER);
        command = {QStringLiteral("once")};
    } else if (setting == QStringLiteral("bound in")) {
        folder = box->path(QStringLiteral("inner"));
        QVERIFY(QDir().mkdir(folder));
        elsewhere.emplace();
        command = {QStringLiteral("--mount"),
                   QStringLiteral("sh"),
                   QStringLiteral("-c"),
                   QStringLiteral(R"(mount -t tmpfs none "$0" && mkdir -m 777 "$0/open" && )"
                                  R"(mount --bind "$0/open" "$1" && umount -l "$0" && )"
                                  R"(cd "$1" && exec "$2" once)"),
                   elsewhere->path(),
                   folder,
                   QStringLiteral(PRESS_HELPER)};
    } else if (setting.startsWith(QStringLiteral("flatpak"))) {
        // The child sees the same folders through a root of its own that holds /.flatpak-info,
        // as a sandbox's root holds it.
        folder = box->dir.path();
        const auto info = box->path(QStringLiteral("flatpak-info"));
        const auto given = setting.endsWith(QStringLiteral("not given"))
                               ? QStringLiteral("xdg-download;")
                               : QFileInfo(box->dir.path()).canonicalFilePath() + u';';
        write_file(info,
                   "[Application]\nname=jp.rsakeygen.RsaKeygen\nruntime=runtime/a/x86_64/1\n\n"
                   "[Context]\nshared=ipc;\nsockets=x11;wayland;\nfilesystems=" +
                       given.toUtf8() + "\n");
        program = QStringLiteral(FLATPAK_ROOT);
        command = {info, QStringLiteral(PRESS_HELPER), QStringLiteral("once")};
    } else if (setting == QStringLiteral("served by another")) {
        // nobody mounts a FAT image of its own with allow_other, which /etc/fuse.conf must let
        // users give: a copy that does, in the child's mount namespace alone, and a /dev/fuse
        // that users may open, as Debian makes it (a container's may be root's alone). The press
        // runs in the mount, which only the child sees.
        SKIP_UNLESS(QFileInfo::exists(QStringLiteral("/etc/fuse.conf")),
                    "needs /etc/fuse.conf, to let nobody mount with allow_other");
        const auto served = box->path(QStringLiteral("served"));
        QVERIFY(QDir().mkdir(served));
        const auto image = served + QStringLiteral(".img");
        QCOMPARE(run_tool(QStringLiteral("mkfs.vfat"),
                          {QStringLiteral("-C"), image, QStringLiteral("4096")}),
                 QString());
        for (const auto &path : {served, image})
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        QVERIFY(::chmod(sandbox_path.constData(), 0755) == 0);
        write_file(box->path(QStringLiteral("fuse.conf")), "user_allow_other\n");
        folder = box->dir.path();
        command = {QStringLiteral("--mount"),
                   QStringLiteral("sh"),
                   QStringLiteral("-c"),
                   QStringLiteral(
                       R"(mount --bind "$0/fuse.conf" /etc/fuse.conf && )"
                       R"(mkdir "$0/dev" && mount -t tmpfs -o mode=0755 none "$0/dev" && )"
                       R"(mknod -m 666 "$0/dev/fuse" c 10 229 && )"
                       R"(mount --bind "$0/dev/fuse" /dev/fuse && )"
                       R"(setpriv --reuid=65534 --regid=65534 --clear-groups )"
                       R"(fusefat -o rw+,allow_other,uid=$2,gid=$3 "$0/served.img" "$0/served" && )"
                       R"(mountpoint -q "$0/served" && cd "$0/served" && "$1" once; status=$?; )"
                       R"(cd / && umount "$0/served"; exit $status)"),
                   folder,
                   QStringLiteral(PRESS_HELPER),
                   QString::number(::geteuid()),
                   QString::number(::getegid())};
    } else if (setting.startsWith(QStringLiteral("map root"))) {
        // The account 65533, whose home is in the sandbox, runs unshare -r in a mount namespace
        // where the password database names it.
        const uid_t account = 65533;
        const auto home = box->path(QStringLiteral("home"));
        const auto open = box->path(QStringLiteral("open"));
        for (const auto &[made, mode] : {std::pair{home, 0700}, std::pair{open, 0777}}) {
            QVERIFY(QDir().mkdir(made));
            QVERIFY(::chown(QFile::encodeName(made).constData(), account, account) == 0);
            QVERIFY(::chmod(QFile::encodeName(made).constData(), static_cast<mode_t>(mode)) == 0);
        }
        QVERIFY(::chmod(sandbox_path.constData(), 0755) == 0);
        const auto passwd = box->path(QStringLiteral("passwd"));
        write_file(passwd, "unshared:x:65533:65533::" + QFile::encodeName(home) + ":/bin/sh\n" +
                               file_bytes(QStringLiteral("/etc/passwd")));
        folder = setting.endsWith(QStringLiteral("own")) ? home : open;
        command = {QStringLiteral("--mount"),
                   QStringLiteral("sh"),
                   QStringLiteral("-c"),
                   QStringLiteral(R"(mount --bind "$0" /etc/passwd && )"
                                  R"(exec setpriv --reuid=65533 --regid=65533 --clear-groups )"
                                  R"(unshare --user --map-root-user "$1" once)"),
                   passwd,
                   QStringLiteral(PRESS_HELPER)};
    } else if (setting == QStringLiteral("no proc")) {
        folder = box->dir.path();
        command = {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral(R"(mount -t tmpfs none /proc && exec "$0" once)"),
                   QStringLiteral(PRESS_HELPER)};
    } else {
        // The child is a user the namespace maps to the test's own (root): what root owns shows
        // as the user's, and the sandbox, given to an account it does not map, as the overflow
        // owner. Its password database names home, below the sandbox, as its home.
        const uid_t unmapped = 65532;
        const auto home = box->path(QStringLiteral("home"));
        QVERIFY(QDir().mkdir(home));
        QVERIFY(::chmod(QFile::encodeName(home).constData(), 0755) == 0);
        QVERIFY(::chown(sandbox_path.constData(), unmapped, unmapped) == 0);
        QVERIFY(::chmod(sandbox_path.constData(),
                        setting.endsWith(QStringLiteral("open above")) ? 0777 : 0755) == 0);
        folder = home;
        if (setting.endsWith(QStringLiteral("unmapped below"))) {
            folder = box->path(QStringLiteral("home/theirs"));
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(::chown(QFile::encodeName(folder).constData(), unmapped, unmapped) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        }
        const auto passwd = box->path(QStringLiteral("passwd"));
        write_file(passwd, "sandboxed:x:65533:65533::" + QFile::encodeName(home) + ":/bin/sh\n" +
                               file_bytes(QStringLiteral("/etc/passwd")));
        command = {QStringLiteral("--user"),
                   QStringLiteral("--map-root-user"),
                   QStringLiteral("--mount"),
                   QStringLiteral("sh"),
                   QStringLiteral("-c"),
                   QStringLiteral(R"(mount --bind "$0" /etc/passwd && )"
                                  R"(exec unshare --user --map-user=65533 --map-group=65533 )"
                                  R"("$1" once)"),
                   passwd,
                   QStringLiteral(PRESS_HELPER)};
    }
    const auto restore = qScopeGuard([&] {
        if (::chown(sandbox_path.constData(), ::geteuid(), ::getegid()) != 0 ||
            ::chmod(sandbox_path.constData(), 0700) != 0)
            qWarning("could not give the sandbox back");
    });

    QProcess helper;
    helper.setWorkingDirectory(folder);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    helper.setProcessEnvironment(environment);
    helper.start(program, command);
    QVERIFY(helper.waitForFinished(60'000));
    const auto output = QString::fromUtf8(helper.readAllStandardOutput());
    const auto errors = QString::fromUtf8(helper.readAllStandardError());
    QVERIFY2(helper.exitCode() == 0, qPrintable(errors));
    if (refused.isEmpty()) {
        QVERIFY2(output == success_title + u'\t' + success_text + u'\n', qPrintable(errors));
        QVERIFY(!verify_pair(folder).isEmpty());
        return;
    }
    QCOMPARE(output, QString());
    const auto named = refused == QStringLiteral("RSA-Key")
                           ? QFileInfo(folder).canonicalFilePath() + QStringLiteral("/RSA-Key")
                           : QFileInfo(box->path(refused)).canonicalFilePath();
    QVERIFY2(errors.contains(QStringLiteral("rsa-keygen: RSA-Key: %1: %2\n").arg(named, reason)),
             qPrintable(errors));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/RSA-Key")));
}

void tst_key_files_posix::way_back_holds_data()
{
    QTest::addColumn<bool>("renamed_while_shown");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("name_length"); // of each folder on the way down

    QTest::addRow("start folder renamed while 成功 is up") << true << 1 << 250;
    // 18 folders of 250 bytes: about 4.5 kB below the sandbox, more than PATH_MAX (4096).
    QTest::addRow("start folder deeper than PATH_MAX") << false << 18 << 250;
    // More folders than a desktop session's 1,024 descriptors (the soft limit systemd gives).
    QTest::addRow("start folder 1,100 levels deep") << false << 1100 << 1;
}

void tst_key_files_posix::way_back_holds()
{
    QFETCH(bool, renamed_while_shown);
    QFETCH(int, depth);
    QFETCH(int, name_length);

    const std::string level(static_cast<std::size_t>(name_length), 'd');
    const auto remove_levels = qScopeGuard([&] { remove_tree_at(AT_FDCWD, level.c_str()); });
    for (int i = 0; i < depth; ++i) {
        QVERIFY(::mkdir(level.c_str(), 0700) == 0);
        QVERIFY(::chdir(level.c_str()) == 0);
    }
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });
    const auto start = identity_of(".");
    struct rlimit descriptors {
    };
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &descriptors) == 0);
    const auto saved_limit = descriptors;
    descriptors.rlim_cur = std::min<rlim_t>(descriptors.rlim_cur, 1024);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &descriptors) == 0);
    const auto give_back_limit = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved_limit); });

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
        SKIP_UNLESS(::access("/dev/fuse", R_OK | W_OK) == 0,
                    "a FUSE file system needs /dev/fuse open to the user (a container may keep it "
                    "root's alone)");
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
