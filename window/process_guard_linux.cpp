// Linux: no core dump, and the process's memory is root's alone.

#include "process_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

void guard_process()
{
    // Not dumpable: a crash writes no core file (nor one that systemd-coredump or apport would
    // keep), and /proc/PID/mem and ptrace are closed to the user's other processes, as ssh-agent
    // and KeePassXC do. Neither call can fail with these arguments; were one refused, the program
    // would still work as before.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // And no core of any size, for a system that dumps non-dumpable processes as root
    // (fs.suid_dumpable=2).
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

void guard_threads() {}
