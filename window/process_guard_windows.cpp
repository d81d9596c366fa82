// Windows: libraries loaded by name come from the program's folder and the system's alone, and
// Windows Error Reporting leaves the heap, where the key lives, out of its crash reports.

#include "process_guard.h"

#include <windows.h>

// MinGW's werapi.h does not build (it uses names it never declares); what the program needs of it,
// as the Windows SDK declares it. kernel32 exports the function.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);
constexpr DWORD WER_FAULT_REPORTING_FLAG_NOHEAP = 1;

void guard_process()
{
    // The program's folder, System32 and nothing else for every load by name, and for what a
    // loaded library loads: not the working folder, where a planted UxTheme.dll would run inside
    // the key generator, and not PATH. As PuTTY (after CVE-2016-6167) and 7-Zip do.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // The heap holds the private key during a press; a crash report must not carry it off.
    ::WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP);
}
