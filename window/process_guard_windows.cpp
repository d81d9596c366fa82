// Windows: libraries loaded by name come from the program's folder and the system's alone,
// Windows Error Reporting leaves the heap, where the key lives, out of its crash reports, and the
// user's other processes may see and end this one but not read or change its memory, nor take
// over one of its threads.

#include "process_guard.h"

#include <atomic>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

// MinGW's werapi.h does not build (it uses names it never declares); what the program needs of it,
// as the Windows SDK declares it. kernel32 exports the function.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);
constexpr DWORD WER_FAULT_REPORTING_FLAG_NOHEAP = 1;

namespace
{

// What a desktop needs of a program it shows: to name it, wait for it and end it. Reading or
// writing its memory, a thread or a handle of its, or its rights is left to no one but the system.
constexpr DWORD desktop_rights =
    PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE;

// What the user's other processes may do with one of this process's threads: wait for it and ask
// its times and priority. Its context (the registers, and so the code it runs), suspending it and
// its token are left to the system.
constexpr DWORD thread_rights = THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

// The user this process runs as, in SDDL's form, or nothing where the token cannot be read.
std::wstring user_sid()
{
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0)
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    ::CloseHandle(token);
    wchar_t *text = nullptr;
    if (!read || ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid,
                                          &text) == 0)
        return {};
    std::wstring sid = text;
    ::LocalFree(text);
    return sid;
}

// A protected DACL in which the user gets `rights` alone (and, as the object's owner, no more: an
// OWNER RIGHTS entry stands in for what an owner may otherwise always do), SYSTEM all; nullptr
// where any step fails, which leaves the object as Windows made it, and which still works. The
// caller frees it with LocalFree.
PSECURITY_DESCRIPTOR closed_security(DWORD rights)
{
    const auto user = user_sid();
    if (user.empty())
        return nullptr;
    wchar_t mask[16];
    std::swprintf(mask, std::size(mask), L"0x%lx", rights);
    const auto sddl = std::wstring(L"D:P(A;;") + mask + L";;;" + user + L")(A;;" + mask +
                      L";;;S-1-3-4)(A;;GA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &descriptor, nullptr) == 0)
        return nullptr;
    return descriptor;
}

void close_object(HANDLE object, PSECURITY_DESCRIPTOR security)
{
    ::SetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, security);
}

// What every thread of the process gets, made once by guard_process and kept for the process's
// life, since each thread started later takes it as it starts.
std::atomic<PSECURITY_DESCRIPTOR> thread_security{nullptr};

// Called by the loader in each new thread, before the thread's own code: the thread closes itself
// (its pseudo handle has every right on it), so that none of the user's other processes that
// opens it from then on may take it over.
void NTAPI close_starting_thread(PVOID /*module*/, DWORD reason, PVOID /*reserved*/)
{
    if (reason != DLL_THREAD_ATTACH)
        return;
    if (const PSECURITY_DESCRIPTOR security = thread_security.load())
        close_object(::GetCurrentThread(), security);
}

} // namespace

// Among the program's thread callbacks, which the C runtime's own bracket (.CRT$XLA to .CRT$XLZ)
// hands to the loader.
extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK rsa_keygen_close_starting_thread = close_starting_thread;

void guard_process()
{
    // The program's folder, System32 and nothing else for every load by name, and for what a
    // loaded library loads: not the working folder, where a planted UxTheme.dll would run inside
    // the key generator, and not PATH. As PuTTY (after CVE-2016-6167) and 7-Zip do.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // The heap holds the private key during a press; a crash report must not carry it off.
    ::WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP);
    // The key is in this process's memory: the user's other processes, which Windows otherwise
    // lets read it, get what a desktop needs and no more, as KeePassXC does.
    if (const PSECURITY_DESCRIPTOR security = closed_security(desktop_rights)) {
        close_object(::GetCurrentProcess(), security);
        ::LocalFree(security);
    }
    // A thread's context is as good as its memory: whoever may set it runs code here. Each thread
    // started from now on closes itself as it starts; those already there are closed here.
    if (thread_security.load() == nullptr)
        thread_security = closed_security(thread_rights);
    guard_threads();
}

void guard_threads()
{
    // Each thread as it is now; one already closed lets no one, this process included, change
    // its rights again, and is passed over.
    const PSECURITY_DESCRIPTOR security = thread_security.load();
    if (security == nullptr)
        return;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    const DWORD process = ::GetCurrentProcessId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more != 0;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process)
            continue;
        if (const HANDLE thread = ::OpenThread(WRITE_DAC, FALSE, entry.th32ThreadID)) {
            close_object(thread, security);
            ::CloseHandle(thread);
        }
    }
    ::CloseHandle(snapshot);
}
