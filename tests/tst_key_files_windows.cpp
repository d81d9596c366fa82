// What only Windows has: the private key's and the key folder's DACLs, read back as Windows'
// OpenSSH and any other program would see them, folders that others may change refused, and
// Qt's own texts from the translations that the program's folder carries.

#include "durable_file.h"
#include "folder_rule.h"
#include "key_check.h"
#include "key_files.h"
#include "main_window.h"
#include "open_folder_windows.h"
#include "press.h"
#include "sandbox.h"
#include "skip.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QStringList>
#include <QTest>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace
{

const QString system_sid = QStringLiteral("S-1-5-18");
const QString administrators_sid = QStringLiteral("S-1-5-32-544");
// Who must never read a private key.
const QStringList open_to_others{QStringLiteral("S-1-1-0"),      // Everyone
                                 QStringLiteral("S-1-5-32-545"), // Users
                                 QStringLiteral("S-1-5-11")};    // Authenticated Users

struct local_free {
    void operator()(void *memory) const noexcept { ::LocalFree(memory); }
};

QString sid_text(PSID sid)
{
    wchar_t *text = nullptr;
    if (::ConvertSidToStringSidW(sid, &text) == 0)
        return QStringLiteral("(unreadable SID)");
    const std::unique_ptr<void, local_free> owned{text};
    return QString::fromWCharArray(text);
}

QString current_user_sid()
{
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0)
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    ::CloseHandle(token);
    return read ? sid_text(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid) : QString();
}

// Whom the DACL of `path` allows anything, as SIDs; a failure to read it, or a missing DACL
// (which lets everyone in), comes back as its text.
struct dacl_reading {
    QStringList allowed;
    QList<ACCESS_MASK> rights; // what each of `allowed` may do
    QString failure;
};

dacl_reading read_dacl(const QString &path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const auto native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD error =
        ::GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return {{}, {}, QStringLiteral("GetNamedSecurityInfoW failed: %1").arg(error)};
    const std::unique_ptr<void, local_free> owned{descriptor};
    if (dacl == nullptr)
        return {{}, {}, QStringLiteral("no DACL, which lets everyone in")};
    dacl_reading reading;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (::GetAce(dacl, i, &ace) == 0)
            return {{}, {}, QStringLiteral("GetAce failed")};
        if (static_cast<ACE_HEADER *>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            reading.allowed << sid_text(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart);
            reading.rights << static_cast<ACCESS_ALLOWED_ACE *>(ace)->Mask;
        }
    }
    return reading;
}

// Rights that change a file or folder, or its rights.
constexpr ACCESS_MASK changing_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE |
                                        FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                                        GENERIC_WRITE | GENERIC_ALL;

bool is_trusted(const QString &sid, const QString &user)
{
    return sid == user || sid == system_sid || sid == administrators_sid;
}

// Gives `path` the DACL written in SDDL, as an administrator or a careless script would.
QString set_dacl(const QString &path, const QString &sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.toStdWString().c_str(), SDDL_REVISION_1, &descriptor, nullptr) == 0)
        return QStringLiteral("bad SDDL %1").arg(sddl);
    const std::unique_ptr<void, local_free> owned{descriptor};
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    auto native = QDir::toNativeSeparators(path).toStdWString();
    // A protected DACL ("D:P") inherits nothing from the folder above.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (sddl.startsWith(QStringLiteral("D:P")) ? PROTECTED_DACL_SECURITY_INFORMATION : 0);
    const DWORD error = ::SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT, what, nullptr,
                                                nullptr, dacl, nullptr);
    return error == ERROR_SUCCESS ? QString()
                                  : QStringLiteral("SetNamedSecurityInfoW: %1").arg(error);
}

// Where a folder failure is refused for a folder of `folder`'s, and why.
QByteArray refusal_line(const QString &folder, const char *reason)
{
    return QByteArray("rsa-keygen: RSA-Key: ") +
           QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(folder)))
               .toUtf8() +
           ": " + reason + '\n';
}

} // namespace

class tst_key_files_windows : public QObject
{
    Q_OBJECT

private slots:
    void init() { box.emplace(); }
    void cleanup() { box.reset(); }

    void private_key_is_for_the_user_alone_data();
    void private_key_is_for_the_user_alone();
    void new_folder_and_public_key_are_the_users_alone();
    void folders_others_can_change_are_refused_data();
    void folders_others_can_change_are_refused();
    void keys_save_in_the_users_own_folder_data();
    void keys_save_in_the_users_own_folder();
    void keys_save_past_links_and_mounts_data();
    void keys_save_past_links_and_mounts();
    void the_folder_lock_is_the_users_alone();
    void a_folder_lock_another_account_made_first_is_refused();
    void no_folder_is_swapped_in_during_a_press();
    void qt_texts_in_the_desktops_language();

private:
    std::optional<sandbox> box;
};

void tst_key_files_windows::private_key_is_for_the_user_alone_data()
{
    QTest::addColumn<bool>("earlier_key");
    QTest::addRow("first key") << false;
    // A file made as any program makes one takes the folder's rights, which may let others read.
    QTest::addRow("over a key with the folder's rights") << true;
}

void tst_key_files_windows::private_key_is_for_the_user_alone()
{
    QFETCH(bool, earlier_key);
    if (earlier_key) {
        QVERIFY(QDir(box->dir.path()).mkdir(QStringLiteral("RSA-Key")));
        write_file(box->path(private_pem), "earlier private key\n");
    }

    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(!verify_pair(*box).isEmpty());

    const auto user = current_user_sid();
    QVERIFY(!user.isEmpty());
    const auto reading = read_dacl(box->path(private_pem));
    QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
    QVERIFY2(reading.allowed.contains(user), qPrintable(reading.allowed.join(u' ')));
    for (const auto &sid : reading.allowed) {
        QVERIFY2(!open_to_others.contains(sid), qPrintable(sid));
        QVERIFY2(sid == user || sid == system_sid || sid == administrators_sid, qPrintable(sid));
    }
}

void tst_key_files_windows::new_folder_and_public_key_are_the_users_alone()
{
    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(!verify_pair(*box).isEmpty());
    const auto user = current_user_sid();
    QVERIFY(!user.isEmpty());

    // The folder is given to no one else, and hands that down to what is made inside it.
    const auto folder = read_dacl(box->path(QStringLiteral("RSA-Key")));
    QVERIFY2(folder.failure.isEmpty(), qPrintable(folder.failure));
    QVERIFY2(folder.allowed.contains(user), qPrintable(folder.allowed.join(u' ')));
    for (const auto &sid : folder.allowed)
        QVERIFY2(is_trusted(sid, user), qPrintable(sid));
    // Others may read a public key, never change it.
    const auto key = read_dacl(box->path(public_pem));
    QVERIFY2(key.failure.isEmpty(), qPrintable(key.failure));
    for (qsizetype i = 0; i < key.allowed.size(); ++i) {
        QVERIFY2(is_trusted(key.allowed[i], user) || (key.rights[i] & changing_rights) == 0,
                 qPrintable(key.allowed[i]));
    }
}

void tst_key_files_windows::folders_others_can_change_are_refused_data()
{
    QTest::addColumn<QString>("key_folder"); // RSA-Key's DACL in SDDL
    QTest::addColumn<QString>("holder");     // the DACL of the folder holding it
    QTest::addColumn<QString>("above");      // the DACL of the folder above that
    QTest::addColumn<QString>("prepared");   // or a folder made from outside, by this variable
    QTest::addColumn<QString>("refused");    // the folder named in the refusal
    QTest::addColumn<QByteArray>("reason");

    const auto user = current_user_sid();
    const auto users_alone =
        QStringLiteral("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%1)").arg(user);
    const auto everyone_may_change =
        QStringLiteral("D:P(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;%1)").arg(user);
    QTest::addRow("RSA-Key that Everyone may change")
        << everyone_may_change << users_alone << users_alone << QString()
        << QStringLiteral("RSA-Key") << QByteArray(changeable_folder_reason);
    // Whoever may remove what a folder holds can put another RSA-Key in its place.
    QTest::addRow("the folder holding RSA-Key, where Everyone may remove entries")
        << users_alone << everyone_may_change << users_alone << QString() << QStringLiteral(".")
        << QByteArray(changeable_folder_reason);
    // Whoever may rename a folder further up can put a folder of their own in its place. (Wine
    // keeps only what the Unix mode can say, so Everyone is given all, not DELETE alone.)
    QTest::addRow("a folder two levels above, which Everyone may change")
        << users_alone << users_alone
        << QStringLiteral("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;%1)(A;;FA;;;WD)").arg(user) << QString()
        << QStringLiteral("..") << QByteArray(changeable_folder_reason);
    // Wine keeps no owner that a program sets: tests/CMakeLists.txt gives these folders to another
    // Unix user before the test runs, where it runs as root.
    QTest::addRow("RSA-Key another user owns")
        << QString() << QString() << QString() << QStringLiteral("OTHER_USERS_KEY_FOLDER")
        << QStringLiteral("RSA-Key") << QByteArray(others_folder_reason);
    QTest::addRow("a folder two levels above that another user owns")
        << QString() << QString() << QString() << QStringLiteral("OTHER_USERS_FOLDER_ABOVE")
        << QStringLiteral("..") << QByteArray(others_folder_reason);
    // RSA-Key a link to a folder of the user's own inside one that anyone may change: the way
    // the folder is named passes, its real place does not.
    QTest::addRow("RSA-Key a link into a folder others may change")
        << QString() << QString() << QString() << QStringLiteral("LINKED_KEY_FOLDER")
        << QStringLiteral("../open") << QByteArray(changeable_folder_reason);
    // A file system of its own mounted in a folder that anyone may change, as a volume mounted in
    // a folder is: the walk goes on past its root to the folders that hold it.
    QTest::addRow("a file system mounted in a folder others may change")
        << QString() << QString() << QString() << QStringLiteral("MOUNTED_IN_OPEN_FOLDER")
        << QStringLiteral("..") << QByteArray(changeable_folder_reason);
}

void tst_key_files_windows::folders_others_can_change_are_refused()
{
    QFETCH(QString, key_folder);
    QFETCH(QString, holder);
    QFETCH(QString, above);
    QFETCH(QString, prepared);
    QFETCH(QString, refused);
    QFETCH(QByteArray, reason);

    // Pressed in a folder of its own two below the sandbox, so that the sandbox's rights stay.
    auto start = box->path(QStringLiteral("outer/shared"));
    if (prepared.isEmpty()) {
        QVERIFY(QDir().mkpath(start + QStringLiteral("/RSA-Key")));
        write_file(start + QStringLiteral("/RSA-Key/private_key.pem"), "their private key\n");
        write_file(start + QStringLiteral("/RSA-Key/public_key.pem"), "their public key\n");
        for (const auto &[folder, sddl] :
             {std::pair{start + QStringLiteral("/RSA-Key"), key_folder}, std::pair{start, holder},
              std::pair{box->path(QStringLiteral("outer")), above}}) {
            const auto failure = set_dacl(folder, sddl);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
    } else {
        start = QDir::fromNativeSeparators(qEnvironmentVariable(qPrintable(prepared)));
        SKIP_UNLESS(!start.isEmpty() && QFileInfo::exists(start + QStringLiteral("/RSA-Key")),
                    "no RSA-Key of another user's: the tests make one where they run as root");
    }
    const auto keys = start + QStringLiteral("/RSA-Key");
    const auto earlier_private = file_bytes(keys + QStringLiteral("/private_key.pem"));
    const auto earlier_public = file_bytes(keys + QStringLiteral("/public_key.pem"));
    QVERIFY(QDir::setCurrent(start));
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });

    std::vector<seen_box> boxes;
    const auto errors = capture_stderr([&] { boxes = press(box->generate_button); });
    // Refused as any folder that cannot be prepared: no key, no box, the folder and why.
    QVERIFY(boxes.empty());
    QCOMPARE(errors, refusal_line(refused, reason.constData()));
    QCOMPARE(file_bytes(keys + QStringLiteral("/private_key.pem")), earlier_private);
    QCOMPARE(file_bytes(keys + QStringLiteral("/public_key.pem")), earlier_public);
    QCOMPARE(folder_entries(keys), key_file_names);
}

void tst_key_files_windows::keys_save_in_the_users_own_folder_data()
{
    QTest::addColumn<bool>("held_above");
    QTest::addRow("the profile") << false;
    // As a backup or indexing tool may hold a folder: it is checked without being held.
    QTest::addRow("the folder above held by another program for itself alone") << true;
}

void tst_key_files_windows::keys_save_in_the_users_own_folder()
{
    QFETCH(bool, held_above);
    // %USERPROFILE%\RSA-Key, where the Start-menu entry saves: every folder up to C:\ is the
    // user's or the system's, as Windows (and Wine) make them.
    const auto profile = QDir::fromNativeSeparators(qEnvironmentVariable("USERPROFILE"));
    QVERIFY(!profile.isEmpty());
    const auto keys = profile + QStringLiteral("/RSA-Key");
    SKIP_UNLESS(!QFileInfo::exists(keys), "the profile has keys of its own here");
    owned_handle holder;
    if (held_above) {
        const auto above = QDir::toNativeSeparators(QFileInfo(profile).absolutePath());
        holder.handle = ::CreateFileW(above.toStdWString().c_str(), FILE_LIST_DIRECTORY, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        QVERIFY2(holder.valid(), qPrintable(above));
    }
    QVERIFY(QDir::setCurrent(profile));
    const auto back = qScopeGuard([&] {
        QDir::setCurrent(box->dir.path());
        QDir(keys).removeRecursively();
    });
    QVERIFY(is_success(press(box->generate_button), *box));
    QVERIFY(!verify_pair(profile).isEmpty());
}

void tst_key_files_windows::keys_save_past_links_and_mounts_data()
{
    QTest::addColumn<QString>("prepared"); // the folder, made from outside, by this variable
    QTest::addColumn<QString>("keys");     // where the pair lands, from there
    // On the prefix's drive C:, whose folders up to its root are the user's.
    QTest::addRow("RSA-Key a link to a folder of the user's own")
        << QStringLiteral("LINK_TO_USERS_FOLDER") << QStringLiteral("../keys");
    QTest::addRow("a file system mounted in a folder of the user's own")
        << QStringLiteral("MOUNTED_IN_USERS_FOLDER") << QStringLiteral("RSA-Key");
    // Walked up to the share's root, \\server\share\, and no further.
    QTest::addRow("a folder of the user's own on a network share")
        << QStringLiteral("FOLDER_ON_A_SHARE") << QStringLiteral("RSA-Key");
}

void tst_key_files_windows::keys_save_past_links_and_mounts()
{
    QFETCH(QString, prepared);
    QFETCH(QString, keys);
    const auto start = QDir::fromNativeSeparators(qEnvironmentVariable(qPrintable(prepared)));
    SKIP_UNLESS(!start.isEmpty() && QFileInfo::exists(start),
                "no such folder: the tests make one where they run as root");
    const auto landed = QDir::cleanPath(start + u'/' + keys);
    for (const auto &file : key_file_names)
        QFile::remove(landed + u'/' + file);
    QVERIFY(QDir::setCurrent(start));
    const auto back = qScopeGuard([&] { QDir::setCurrent(box->dir.path()); });
    QVERIFY(is_success(press(box->generate_button), *box));
    QCOMPARE(folder_entries(landed), key_file_names);
    QVERIFY(!verify_pair(start).isEmpty());
}

void tst_key_files_windows::the_folder_lock_is_the_users_alone()
{
    // Held as a press holds it; its mutex opened by name, as any program of the session can.
    create_dir(); // which enters the folder
    const auto folder = open_folder(".", key_folder_name);
    QVERIFY(QDir::setCurrent(box->dir.path()));
    const auto lock = lock_folder(*folder, key_folder_name);
    const auto name = folder_lock_name(*folder, key_folder_name);
    const owned_handle mutex{::OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, name.c_str())};
    QVERIFY(mutex.valid());
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    QCOMPARE(::GetSecurityInfo(mutex.handle, SE_KERNEL_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   LABEL_SECURITY_INFORMATION,
                               &owner, nullptr, &dacl, &sacl, &descriptor),
             static_cast<DWORD>(ERROR_SUCCESS));
    const local_ptr owned{descriptor};

    // The user's own, elevated or not, and for the user and SYSTEM alone.
    const auto user = current_user_sid();
    QCOMPARE(sid_text(owner), user);
    QVERIFY(dacl != nullptr);
    QStringList allowed;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        QVERIFY(::GetAce(dacl, i, &ace) != 0);
        QCOMPARE(static_cast<ACE_HEADER *>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
        allowed << sid_text(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart);
    }
    allowed.sort();
    QCOMPARE(allowed, (QStringList{system_sid, user}));
    // At the normal label, so that a copy that is not elevated may open what an elevated one
    // made.
    QVERIFY(sacl != nullptr && sacl->AceCount == 1);
    void *label = nullptr;
    QVERIFY(::GetAce(sacl, 0, &label) != 0);
    QCOMPARE(static_cast<ACE_HEADER *>(label)->AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    QCOMPARE(sid_text(&static_cast<SYSTEM_MANDATORY_LABEL_ACE *>(label)->SidStart),
             QStringLiteral("S-1-16-8192")); // medium
}

void tst_key_files_windows::a_folder_lock_another_account_made_first_is_refused()
{
    // The folder's mutex made before any press, by an account that is not the user's
    // (Administrators stand in for it) and open to everyone: whoever made it could hold it for
    // ever, and a press does not wait on it.
    create_dir(); // which enters the folder
    const auto folder = open_folder(".", key_folder_name);
    QVERIFY(QDir::setCurrent(box->dir.path()));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    QVERIFY(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"O:BAD:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr) != 0);
    const local_ptr owned{descriptor};
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const owned_handle squatted{
        ::CreateMutexW(&security, FALSE, folder_lock_name(*folder, key_folder_name).c_str())};
    SKIP_UNLESS(squatted.valid(), "this account may not make an object the Administrators own");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR read = nullptr;
    QCOMPARE(::GetSecurityInfo(squatted.handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                               &owner, nullptr, nullptr, nullptr, &read),
             static_cast<DWORD>(ERROR_SUCCESS));
    const local_ptr owned_read{read};
    QCOMPARE(sid_text(owner), administrators_sid);

    const auto boxes = press(box->generate_button);
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes.front().title, error_title);
    QCOMPARE(boxes.front().text,
             error_prefix + QStringLiteral("RSA-Key: ") + QString::fromUtf8(folder_in_use_reason));
    QCOMPARE(folder_entries(box->path(QStringLiteral("RSA-Key"))), QStringList{});
}

void tst_key_files_windows::no_folder_is_swapped_in_during_a_press()
{
    // The press names its files by the folder's path: while it waits for the folder, which
    // another thread of the test holds as another press would, RSA-Key is moved aside to put a
    // new one in its place. The press holds the folder open, and works in it, so that Windows
    // refuses the move, and the pair goes where the press checked.
    create_dir(); // which enters the folder
    const auto folder = open_folder(".", key_folder_name);
    QVERIFY(QDir::setCurrent(box->dir.path()));
    const auto keys = box->path(QStringLiteral("RSA-Key"));
    std::atomic<bool> held{false};
    std::atomic<bool> moved{false};
    std::thread holder([&] {
        auto lock = lock_folder(*folder, key_folder_name);
        held = true;
        // Long enough for the press to reach its wait, well within the wait's bound.
        ::Sleep(3'000);
        moved = QDir().rename(keys, box->path(QStringLiteral("RSA-Key.aside")));
        lock.reset();
    });
    auto join = qScopeGuard([&] { holder.join(); });
    QTRY_VERIFY(held);

    const auto boxes = press(box->generate_button);
    holder.join();
    join.dismiss();
    QVERIFY(!moved);
    QVERIFY(is_success(boxes, *box));
    QVERIFY(!verify_pair(box->dir.path()).isEmpty());
}

void tst_key_files_windows::qt_texts_in_the_desktops_language()
{
    // As on Japanese Windows (ctest runs this test in a Japanese locale), with qtbase_ja.qm in the
    // folder "translations" beside the program, as the Windows folder has it.
    QCOMPARE(QLocale::system().language(), QLocale::Japanese);
    install_qt_translations();
    auto *button = QAccessible::queryAccessibleInterface(box->generate_button);
    QVERIFY(button != nullptr && button->actionInterface() != nullptr);
    QCOMPARE(
        button->actionInterface()->localizedActionName(QAccessibleActionInterface::pressAction()),
        QStringLiteral("押す"));
}

QTEST_MAIN(tst_key_files_windows)
#include "tst_key_files_windows.moc"
