// What the program guards itself against from its start on Windows: a library loaded by name comes
// from the program's folder or the system's, never from the working folder or PATH, where anyone
// who can write there could plant one. A test program of its own: the guard holds for the rest
// of the process.

#include "process_guard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <windows.h>

namespace
{

// Loads `name` as a program does, by name only, and lets it go again; answers whether it loaded.
bool loads_by_name(const wchar_t *name)
{
    HMODULE library = ::LoadLibraryW(name);
    if (library == nullptr)
        return false;
    ::FreeLibrary(library);
    return true;
}

} // namespace

class tst_process_guard_windows : public QObject
{
    Q_OBJECT

private slots:
    void no_library_from_the_working_folder_or_path();
};

void tst_process_guard_windows::no_library_from_the_working_folder_or_path()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("on-path")));
    QVERIFY(QFile::copy(QStringLiteral(PLANTED_LIBRARY),
                        folder.filePath(QStringLiteral("planted_here.dll"))));
    QVERIFY(QFile::copy(QStringLiteral(PLANTED_LIBRARY),
                        folder.filePath(QStringLiteral("on-path/planted_on_path.dll"))));
    QVERIFY(QDir::setCurrent(folder.path()));
    const auto path = QDir::toNativeSeparators(folder.filePath(QStringLiteral("on-path"))) + u';' +
                      qEnvironmentVariable("PATH");
    QVERIFY(::SetEnvironmentVariableW(L"PATH", path.toStdWString().c_str()) != 0);

    // Windows' own order finds both, so the test can tell the difference.
    QVERIFY(loads_by_name(L"planted_here.dll"));
    QVERIFY(loads_by_name(L"planted_on_path.dll"));

    guard_process();

    QVERIFY(!loads_by_name(L"planted_here.dll"));
    QVERIFY(!loads_by_name(L"planted_on_path.dll"));
    // The system's own libraries still load by name.
    QVERIFY(loads_by_name(L"version.dll"));
    QDir::setCurrent(QDir::tempPath());
}

QTEST_GUILESS_MAIN(tst_process_guard_windows)
#include "tst_process_guard_windows.moc"
