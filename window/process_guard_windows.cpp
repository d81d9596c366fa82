// Windows: libraries loaded by name come from the program's folder and the system's alone,
// Windows Error Reporting leaves the heap, where the key lives, out of its crash reports, and the
// user's other processes may see and end this one but not read or change its memory, nor take
// over one of its threads.

#include "process_guard.h"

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
// OWNER RIGHTS entry stands in for what an owner may otherwise always do), SYSTEM all; passed to
// `apply`. Any step that fails leaves the object as Windows made it, which still works.
template <typename Apply> void with_closed_dacl(DWORD rights, Apply apply)
{
    const auto user = user_sid();
    if (user.empty())
        return;
    wchar_t mask[16];
    std::swprintf(mask, std::size(mask), L"0x%lx", rights);
    const auto sddl = std::wstring(L"D:P(A;;") + mask + L";;;" + user + L")(A;;" + mask +
                      L";;;S-1-3-4)(A;;GA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &descriptor, nullptr) == 0)
        return;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) != 0)
        apply(dacl);
    ::LocalFree(descriptor);
}

void set_dacl(HANDLE object, PACL dacl)
{
    ::SetSecurityInfo(object, SE_KERNEL_OBJECT,
                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, dacl, nullptr);
}

} // namespace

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
    with_closed_dacl(desktop_rights, [](PACL dacl) { set_dacl(::GetCurrentProcess(), dacl); });
    // A thread's context is as good as its memory: whoever may set it runs code here.
    guard_threads();
}

void guard_threads()
{
    // Each thread as it is now; one already closed lets no one, this process included, change
    // its rights again, and is passed over.
    with_closed_dacl(thread_rights, [](PACL dacl) {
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
                set_dacl(thread, dacl);
                ::CloseHandle(thread);
            }
        }
        ::CloseHandle(snapshot);
    });
}
