// Windows: libraries loaded by name come from the program's folder and the system's alone,
// Windows Error Reporting leaves the heap, where the key lives, out of its crash reports, and the
// user's other processes may see and end this one but not read or change its memory.

#include "process_guard.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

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

// The process's own DACL, protected: the user gets desktop_rights alone (and, as its owner, no
// more: an OWNER RIGHTS entry stands in for what an owner may otherwise always do), SYSTEM all.
// Any step that fails leaves the process as Windows made it, which still works.
void keep_memory_from_other_processes()
{
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0)
        return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    ::CloseHandle(token);
    wchar_t *user = nullptr;
    if (!read || ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid,
                                          &user) == 0)
        return;
    wchar_t rights[16];
    std::swprintf(rights, std::size(rights), L"0x%lx", desktop_rights);
    const auto sddl = std::wstring(L"D:P(A;;") + rights + L";;;" + user + L")(A;;" + rights +
                      L";;;S-1-3-4)(A;;GA;;;SY)";
    ::LocalFree(user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &descriptor, nullptr) == 0)
        return;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) != 0)
        ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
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
    keep_memory_from_other_processes();
}
