// What the program guards itself against from its start on Windows: a library loaded by name comes
// from the program's folder or the system's, never from the working folder or PATH, where anyone
// who can write there could plant one; and the user's other processes may see and end it, not
// read its memory. A test program of its own: the guard holds for the rest
// of the process.

#include "process_guard.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>
#include <windows.h>
// After windows.h, which it builds on.
#include <aclapi.h>
#include <tlhelp32.h>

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
    void other_processes_may_see_and_end_it_alone();
    void its_threads_are_closed_to_other_processes();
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

void tst_process_guard_windows::other_processes_may_see_and_end_it_alone()
{
    guard_process();

    // The process's DACL as any other process would be judged by it: granting nothing that reads
    // or changes memory, threads, handles or the rights themselves to anyone but SYSTEM. (That it
    // is protected, Windows keeps; Wine does not keep the flag.)
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    QCOMPARE(::GetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, &dacl, nullptr, &descriptor),
             DWORD{ERROR_SUCCESS});
    const auto free_descriptor = qScopeGuard([&] { ::LocalFree(descriptor); });
    QVERIFY(dacl != nullptr);
    constexpr ACCESS_MASK desktop_rights =
        PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE;
    int entries_for_others = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        QVERIFY(::GetAce(dacl, i, &ace) != 0);
        QCOMPARE(static_cast<ACE_HEADER *>(ace)->AceType, BYTE{ACCESS_ALLOWED_ACE_TYPE});
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        if (::IsWellKnownSid(&allowed->SidStart, WinLocalSystemSid) != 0)
            continue;
        QVERIFY2((allowed->Mask & ~desktop_rights) == 0,
                 qPrintable(QString::number(allowed->Mask, 16)));
        ++entries_for_others;
    }
    // The user, and whoever owns the process.
    QCOMPARE(entries_for_others, 2);
}

void tst_process_guard_windows::its_threads_are_closed_to_other_processes()
{
    guard_process();
    // A thread started after the guard, as Qt and Windows start them, closed as it starts: no
    // press comes between. Its own code runs after the loader's thread callbacks, so once it
    // runs it is closed; before that it is a thread Windows has made and not yet started, which
    // the test would otherwise catch whenever the machine is busy.
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread later([&started, &done] {
        started = true;
        while (!done)
            ::Sleep(10);
    });
    const auto join = qScopeGuard([&] {
        done = true;
        later.join();
    });
    while (!started)
        ::Sleep(1);

    // Every thread of the process as another process of the user's would open it: the access
    // check is the token's against the thread's DACL, whichever process asks.
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    QVERIFY(snapshot != INVALID_HANDLE_VALUE);
    const auto close_snapshot = qScopeGuard([&] { ::CloseHandle(snapshot); });
    std::vector<DWORD> threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more != 0;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
            threads.push_back(entry.th32ThreadID);
    }
    QVERIFY(threads.size() >= 2);
    for (const DWORD id : threads) {
        // Its context, which runs code in the process, and its suspension, which holds it still
        // for that: neither. (Nor its rights, on Windows, where the OWNER RIGHTS entry takes them
        // from the owner; Wine still grants the owner WRITE_DAC.)
        for (const DWORD rights :
             {DWORD{THREAD_GET_CONTEXT}, DWORD{THREAD_SET_CONTEXT}, DWORD{THREAD_SUSPEND_RESUME}}) {
            const HANDLE thread = ::OpenThread(rights, FALSE, id);
            if (thread != nullptr)
                ::CloseHandle(thread);
            QVERIFY2(
                thread == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED,
                qPrintable(QStringLiteral("thread %1 opened for 0x%2").arg(id).arg(rights, 0, 16)));
        }
        // A wait is still granted.
        const HANDLE waitable = ::OpenThread(SYNCHRONIZE, FALSE, id);
        QVERIFY(waitable != nullptr);
        ::CloseHandle(waitable);
    }
}

QTEST_GUILESS_MAIN(tst_process_guard_windows)
#include "tst_process_guard_windows.moc"
