// What only Windows has: the private key's DACL, read back as Windows' OpenSSH and any other
// program would see it, and Qt's own texts from the translations that the program's folder
// carries.

#include "key_check.h"
#include "main_window.h"
#include "press.h"
#include "sandbox.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QLocale>
#include <QStringList>
#include <QTest>
#include <memory>
#include <optional>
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
        return {{}, QStringLiteral("GetNamedSecurityInfoW failed: %1").arg(error)};
    const std::unique_ptr<void, local_free> owned{descriptor};
    if (dacl == nullptr)
        return {{}, QStringLiteral("no DACL, which lets everyone in")};
    dacl_reading reading;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (::GetAce(dacl, i, &ace) == 0)
            return {{}, QStringLiteral("GetAce failed")};
        if (static_cast<ACE_HEADER *>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
            reading.allowed << sid_text(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart);
    }
    return reading;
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
